#pragma once
// The choice of K and lambda from an estimation (estimate --choose, --then-cluster): the
// library's (darvolune::chooseKAndLambda), as the Python and R packages make it too.
#include "darvolune/darvolune.hpp"

namespace darvolune::cli {

using Choice = EstimationChoice;
using darvolune::chooseKAndLambda;

}  // namespace darvolune::cli
