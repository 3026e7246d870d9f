#include "engines/lambda_scale.hpp"

#include <cmath>

#include "metrics/distance.hpp"
#include "random/draws.hpp"

namespace darvolune {

double estimateLambdaScale(const MatrixView& data, char distanceCode, int K, RandomGenerator& rng) {
    const DistanceFunction measure = selectDistance(distanceCode);
    if (data.rows <= 0) return 0.0;
    const float n = static_cast<float>(data.rows);
    double s = 0.0;
    for (int pair = 0; pair < 10000; ++pair) {
        const int l = static_cast<int>(uniformRandom(rng) * n);
        int m = static_cast<int>(uniformRandom(rng) * n);
        if (m == l) m = static_cast<int>(uniformRandom(rng) * n);  // once only
        s += std::sqrt(measure(data.row(l), data.maskRow(l), data.row(m), data.maskRow(m)));
    }
    return (s * 0.0001) / std::pow(static_cast<double>(K), 1.0 / static_cast<double>(data.cols));
}

double seededLambdaScale(const MatrixView& data, int K, RandomGenerator& rng) {
    seedRandom(rng, kLambdaScaleSeed);
    return estimateLambdaScale(data, 'e', K, rng);
}

}  // namespace darvolune
