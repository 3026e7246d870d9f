// The lambda grid, the parameter checks and the units of work of the estimation: what
// the parts of a sharded estimation are checked against, without the engines.
#include <cstddef>
#include <string>

#include "common/error.hpp"
#include "estimation/estimation.hpp"

namespace darvolune {

namespace {

// Both ends count, so K from 2 to 4 gives 3. An inverted range gives 0, since a negative count
// would become huge in the conversions to std::size_t below.
int numKOf(const EstimationParameters& params) {
    return params.max_k >= params.min_k ? params.max_k - params.min_k + 1 : 0;
}

}  // namespace

// Multiplying before dividing fixes the rounding; another order of operations could change the
// last bits of a grid value.
double lambdaGridValue(const EstimationParameters& params, int t) {
    const double difference = params.max_lambda - params.min_lambda;
    return static_cast<double>(t) * difference / static_cast<double>(params.int_lambda) + params.min_lambda;
}

// A max_k below min_k passes these checks and leaves zero units.
void checkEstimationParameters(const EstimationParameters& params) {
    if (params.int_lambda < 1) {
        throw Failure("int_lambda = " + std::to_string(params.int_lambda) +
                      ": the number of lambda intervals must be at least 1");
    }
    if (params.CVnum < 1) {
        throw Failure("CVnum = " + std::to_string(params.CVnum) + ": the number of repetitions must be at least 1");
    }
    if (params.min_k < 1) {
        throw Failure("min_k = " + std::to_string(params.min_k) + ": the smallest K must be at least 1");
    }
}

std::size_t estimationCellCount(const EstimationParameters& params) {
    return static_cast<std::size_t>(params.CVnum) * static_cast<std::size_t>(numKOf(params)) *
           static_cast<std::size_t>(params.int_lambda + 1);
}

std::size_t estimationUnitCount(const EstimationParameters& params) {
    return estimationCellCount(params) +
           static_cast<std::size_t>(numKOf(params)) * static_cast<std::size_t>(params.int_lambda + 1);
}

// Tasks number the cells first, then the whole-matrix runs; order must be below
// estimationUnitCount.
std::size_t estimationTaskOfUnit(const EstimationParameters& params, std::size_t order) {
    const std::size_t numK = static_cast<std::size_t>(numKOf(params));
    const std::size_t grid = static_cast<std::size_t>(params.int_lambda) + 1;
    const std::size_t cells = estimationCellCount(params);
    const std::size_t wholeRuns = numK * grid;
    // Whole-matrix runs come first, from the last task down: with 12 cells and 6 runs, orders 0 to
    // 5 give tasks 17 to 12.
    if (order < wholeRuns) return cells + (wholeRuns - 1 - order);
    // Cells by K, largest first (larger K costs more), then repetition and lambda.
    const std::size_t c = order - wholeRuns;
    const std::size_t perK = static_cast<std::size_t>(params.CVnum) * grid;
    const std::size_t k = numK - 1 - c / perK;
    const std::size_t r = (c % perK) / grid;
    const std::size_t t = c % grid;
    // With CVnum 2, 3 values of K and a grid of 2, c = 3 gives k = 2, r = 1, t = 1, so task 11.
    return (r * numK + k) * grid + t;
}

}  // namespace darvolune
