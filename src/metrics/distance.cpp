#include "metrics/distance.hpp"

namespace darvolune {

double euclideanDistance(std::span<const double> x, std::span<const std::uint8_t> xMask,
                         std::span<const double> y, std::span<const std::uint8_t> yMask) {
    const std::size_t n = x.size();
    if (n == 0) return 0.0;
    double sum = 0.0;
    double present = 0.0;
    double total = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        if (xMask[j] != 0 && yMask[j] != 0) {
            const double t = x[j] - y[j];
            sum += t * t;
            present += 1.0;
        }
        total += 1.0;
    }
    if (present == 0.0) return 0.0;
    return (sum / present) * total;
}

DistanceFunction selectDistance(char code) {
    switch (code) {
        case 'e':
        default:
            return &euclideanDistance;
    }
}

}  // namespace darvolune
