// The three pictures of a data file through the library (darvolune::plots): the heatmap
// and the cluster profiles of a penalized K-means run, and the estimation of K and lambda
// with a chosen cell ringed. The format follows each name's extension.
//
//   darvolune_pictures DATA FOLDER     writes FOLDER/heatmap.png, profiles.png, estimation.png
//
// (The README's pictures in doc/ are made by
//   build/darvolune_pictures examples/ALL_300x40.txt doc/)
#include <cstdio>
#include <string>

#include "darvolune/darvolune.hpp"
#include "darvolune/plots.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: darvolune_pictures DATA FOLDER\n");
        return 2;
    }
    const std::string dataFile = argv[1];
    const std::string folder = std::string(argv[2]) + "/";
    std::string name = dataFile.substr(dataFile.rfind('/') + 1);
    try {
        const darvolune::Dataset data = darvolune::readDataMatrix(dataFile);

        darvolune::ClusterOptions options;
        options.method = darvolune::Method::Penalized;
        options.K = 3;
        options.EMnum = 10;
        options.seed = 1;
        options.lambda = 1.0;
        const darvolune::Clustering clustering = darvolune::cluster(data.matrix(), options);
        darvolune::ClusterPlotOptions plot;
        plot.dataName = name;
        plot.lambda = options.lambda;
        darvolune::writeHeatmap(folder + "heatmap.png", data, clustering, plot);
        darvolune::writeClusterProfiles(folder + "profiles.png", data, clustering, plot);

        darvolune::EstimateOptions estimateOptions;
        estimateOptions.minK = 2;
        estimateOptions.maxK = 5;
        estimateOptions.minLambda = 0.5;
        estimateOptions.maxLambda = 3.0;
        estimateOptions.lambdaIntervals = 5;
        estimateOptions.EMnum = 5;
        estimateOptions.seed = 1;
        estimateOptions.CVnum = 5;
        const darvolune::Estimation estimation = darvolune::estimate(data.matrix(), estimateOptions);
        // A choice to mark: the largest K whose best mean score reaches 0.8, at that best
        // lambda (the larger on a tie); the best cell overall when none does.
        darvolune::EstimationPlotOptions estimatePlot;
        estimatePlot.dataName = name;
        auto bestLambda = [&](std::size_t k) {  // ties to the larger lambda
            std::size_t best = 0;
            for (std::size_t t = 0; t < estimation.lambdas.size(); ++t) {
                if (estimation.mean(k, t) >= estimation.mean(k, best)) best = t;
            }
            return best;
        };
        std::size_t chosenK = 0;
        bool reached = false;
        for (std::size_t k = estimation.Ks.size(); k-- > 0 && !reached;) {
            reached = estimation.mean(k, bestLambda(k)) >= 0.8;
            if (reached) chosenK = k;
        }
        if (!reached) {
            for (std::size_t k = 0; k < estimation.Ks.size(); ++k) {
                if (estimation.mean(k, bestLambda(k)) >= estimation.mean(chosenK, bestLambda(chosenK))) chosenK = k;
            }
        }
        if (!estimation.Ks.empty()) {
            estimatePlot.choice =
                darvolune::EstimationPlotOptions::Choice{estimation.Ks[chosenK], estimation.lambdas[bestLambda(chosenK)]};
        }
        darvolune::writeEstimationPlot(folder + "estimation.png", estimation, estimateOptions, estimatePlot);
    } catch (const darvolune::Failure& failure) {
        std::fprintf(stderr, "darvolune_pictures: %s\n", failure.what());
        return 1;
    }
    return 0;
}
