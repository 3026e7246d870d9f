// Reads a data file, clusters its rows with penalized K-means and prints the size of
// every cluster and the number of scattered rows.
//
//     cluster_sizes dataFile [K [lambda [seed]]]
#include <darvolune/darvolune.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

// The library prints nothing itself: its warnings come here.
class StderrReporter : public darvolune::Reporter {
public:
    void warning(const std::string& message) override { std::fprintf(stderr, "warning: %s\n", message.c_str()); }
};

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: %s dataFile [K [lambda [seed]]]\n", argv[0]);
        return 2;
    }
    try {
        StderrReporter reporter;
        darvolune::ReadFileOptions readOptions;
        readOptions.reporter = &reporter;
        const darvolune::Dataset data = darvolune::readDataMatrix(argv[1], readOptions);

        darvolune::ClusterOptions options;
        options.method = darvolune::Method::Penalized;
        options.K = argc > 2 ? std::atoi(argv[2]) : 3;
        options.lambda = argc > 3 ? std::atof(argv[3]) : 1.0;
        options.seed = argc > 4 ? std::atoi(argv[4]) : 1;
        options.EMnum = 20;
        options.reporter = &reporter;
        const darvolune::Clustering result = darvolune::cluster(data.matrix(), options);

        std::printf("%zu rows, %zu columns\n", data.rows, data.cols);
        for (int k = 0; k < result.K; ++k) std::printf("cluster %d: %zu rows\n", k, result.sizes[k]);
        std::printf("scattered: %zu rows\n", result.scattered);
        return 0;
    } catch (const darvolune::Failure& failure) {  // bad input or options, with a message for a person
        std::fprintf(stderr, "cluster_sizes: %s\n", failure.what());
        return 1;
    }
}
