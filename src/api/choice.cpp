/*
 * Picks one cell of the K-by-lambda grid from an estimation's mean scores. The first search goes
 * from the last K down and stops at the first one with a usable cell reaching minScore. If none
 * does, the second takes the best usable mean of the whole grid and leaves reached alone.
 */
#include "darvolune/darvolune.hpp"

namespace darvolune {

EstimationChoice chooseKAndLambda(const Estimation& e, double minScore) {
    EstimationChoice choice;
    const std::size_t grid = e.lambdas.size();
    auto usable = [&](std::size_t k, std::size_t t) {
        const int count = e.scatteredCount(k, t);
        return count != 1 && count != 2 && count >= 0;
    };
    for (std::size_t k = 0; k < e.Ks.size(); ++k) {
        for (std::size_t t = 0; t < grid; ++t) {
            const int count = e.scatteredCount(k, t);
            if (count == 1 || count == 2) ++choice.skipped;
        }
    }
    for (std::size_t k = e.Ks.size(); k-- > 0 && !choice.found;) {
        for (std::size_t t = 0; t < grid; ++t) {
            // The negated >= also rejects a NaN mean.
            if (!usable(k, t) || !(e.mean(k, t) >= minScore)) continue;
            // On equal means the later lambda wins: 0.9 at t = 0 and t = 1 gives t = 1.
            if (!choice.found || e.mean(k, t) >= e.mean(k, choice.t)) {
                choice.found = true;
                choice.reached = true;
                choice.k = k;
                choice.t = t;
            }
        }
    }
    if (choice.found) return choice;
    for (std::size_t k = 0; k < e.Ks.size(); ++k) {
        for (std::size_t t = 0; t < grid; ++t) {
            if (!usable(k, t)) continue;
            if (!choice.found || e.mean(k, t) >= e.mean(choice.k, choice.t)) {
                choice.found = true;
                choice.k = k;
                choice.t = t;
            }
        }
    }
    return choice;
}

}  // namespace darvolune
