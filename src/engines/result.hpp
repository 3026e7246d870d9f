#pragma once
// What every engine returns: the best partition of its passes, that pass's centres and
// centre mask, its error and how many passes produced the same partition.
#include <cstdint>
#include <vector>

#include "metrics/centres.hpp"

namespace darvolune {

struct ClusteringResult {
    std::vector<std::int32_t> assignment;  // group of each object
    Centres centres;                       // one row per group
    double error = 0.0;
    int ifound = 0;  // 0 when there were fewer objects than groups (nothing else is written)
};

}  // namespace darvolune
