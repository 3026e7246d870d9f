#pragma once
// The choice of K and lambda from an estimation (estimate --choose, --then-cluster).
#include <cstddef>

#include "darvolune/darvolune.hpp"

namespace darvolune::cli {

struct Choice {
    bool found = false;     // false: no cell could be chosen
    std::size_t k = 0;      // index into Estimation::Ks
    std::size_t t = 0;      // index into Estimation::lambdas
    bool reached = false;   // some K reached the minimum score
    int skipped = 0;        // cells left aside: 1 or 2 genes scattered on the whole matrix
};

// The largest K for which some lambda reaches a mean score of at least minScore; for that
// K the lambda of the highest mean score, ties to the larger lambda (the later one of the
// grid). When no K reaches it, the highest-scoring cell (ties to the larger K, then the
// larger lambda). Cells whose whole-matrix clustering leaves 1 or 2 genes scattered
// (a group of at most two genes scores 0, so they would only mislead) and cells that could
// not be clustered (count NA) are never chosen.
Choice chooseKAndLambda(const Estimation& e, double minScore);

}  // namespace darvolune::cli
