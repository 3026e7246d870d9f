// darvolune._core: the library's calls for the Python package (darvolune/*.py holds the
// estimators). Every call checks and views its numpy array as it is (any strides, no
// copy for float64), releases the interpreter lock while the library computes, and asks
// the interpreter for pending signals between iterations, so that Ctrl-C raises
// KeyboardInterrupt from the call. Warnings come back in the result, for the caller to
// issue as Python warnings.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "darvolune/darvolune.hpp"

namespace py = pybind11;
namespace dv = darvolune;

namespace {

// A value of the matrix that is infinite, at (row, col).
struct InfiniteValue {
    std::size_t row;
    std::size_t col;
    double value;
};

// The reporter of one call made from Python. Warnings are kept for the caller. The
// question whether to stop is asked on the calling thread, which then takes the
// interpreter lock and runs the pending signal handlers (at most every few
// milliseconds); when a handler raised (KeyboardInterrupt for Ctrl-C), the exception is
// kept to be raised again once the call has ended.
class PythonReporter final : public dv::Reporter {
public:
    PythonReporter() = default;
    PythonReporter(const PythonReporter&) = delete;
    PythonReporter& operator=(const PythonReporter&) = delete;
    ~PythonReporter() override {
        if (type_ != nullptr || value_ != nullptr || trace_ != nullptr) {
            py::gil_scoped_acquire gil;
            Py_XDECREF(type_);
            Py_XDECREF(value_);
            Py_XDECREF(trace_);
        }
    }

    void warning(const std::string& message) override { warnings_.push_back(message); }

    bool cancelled() override {
        if (interrupted_) return true;
        const auto now = std::chrono::steady_clock::now();
        if (asked_ && now - lastAsked_ < kInterval) return false;
        asked_ = true;
        lastAsked_ = now;
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
            PyErr_Fetch(&type_, &value_, &trace_);
            interrupted_ = true;
        }
        return interrupted_;
    }

    bool interrupted() const { return interrupted_; }
    // With the interpreter lock held: the kept exception becomes the pending one.
    [[noreturn]] void raise() {
        PyErr_Restore(type_, value_, trace_);
        type_ = value_ = trace_ = nullptr;
        throw py::error_already_set();
    }
    py::list warnings() const {
        py::list out;
        for (const std::string& message : warnings_) out.append(py::str(message));
        return out;
    }

private:
    static constexpr std::chrono::milliseconds kInterval{20};
    std::vector<std::string> warnings_;
    bool asked_ = false;
    bool interrupted_ = false;
    std::chrono::steady_clock::time_point lastAsked_{};
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* trace_ = nullptr;
};

// Runs the computation without the interpreter lock; a Cancelled asked for by a signal
// handler becomes that handler's exception again.
template <class Compute>
auto withoutLock(PythonReporter& reporter, Compute&& compute) {
    try {
        py::gil_scoped_release release;
        return compute();
    } catch (const dv::Cancelled&) {
        if (reporter.interrupted()) reporter.raise();
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
}

using Matrix = py::array_t<double, py::array::forcecast>;

// The array as the library's view. The caller (darvolune/_validation.py) gives a 2-D
// float64 array whose strides are whole, non-zero multiples of a double.
dv::MatrixRef viewOf(const Matrix& X, const char* what) {
    if (X.ndim() != 2) throw py::value_error(std::string(what) + " must be 2-D");
    dv::MatrixRef m;
    m.values = X.data();
    m.rows = static_cast<std::size_t>(X.shape(0));
    m.cols = static_cast<std::size_t>(X.shape(1));
    const auto size = static_cast<py::ssize_t>(sizeof(double));
    const py::ssize_t rowBytes = X.strides(0);
    const py::ssize_t colBytes = X.strides(1);
    if (rowBytes % size != 0 || colBytes % size != 0) {
        throw py::value_error(std::string(what) + ": strides that are not whole doubles");
    }
    // A stride of 0 means the default layout to the library: rows or columns of one
    // element may have any stride, so theirs is given as the default's.
    m.rowStride = m.rows > 1 ? rowBytes / size : static_cast<std::ptrdiff_t>(m.cols);
    m.colStride = m.cols > 1 ? colBytes / size : 1;
    if (m.rowStride == 0 || m.colStride == 0) {
        throw py::value_error(std::string(what) + ": a stride of 0 (a broadcast array)");
    }
    return m;
}

// Throws InfiniteValue for the first infinite value in row-major order.
void checkFinite(const dv::MatrixRef& m) {
    for (std::size_t i = 0; i < m.rows; ++i) {
        const double* row = m.values + static_cast<std::ptrdiff_t>(i) * m.rowStride;
        for (std::size_t j = 0; j < m.cols; ++j) {
            const double v = row[static_cast<std::ptrdiff_t>(j) * m.colStride];
            if (std::isinf(v)) throw InfiniteValue{i, j, v};
        }
    }
}

dv::Method methodOf(const std::string& name) {
    if (name == "kmeans") return dv::Method::KMeans;
    if (name == "kmedians") return dv::Method::KMedians;
    if (name == "penalized") return dv::Method::Penalized;
    if (name == "weighted") return dv::Method::Weighted;
    throw py::value_error("unknown method " + name);
}

template <class T>
py::array_t<T> arrayOf(const std::vector<T>& values, std::vector<py::ssize_t> shape) {
    py::array_t<T> out(shape);
    if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(T));
    return out;
}

py::dict clusterMatrix(const Matrix& X, const std::string& method, int K, int EMnum, int seed, double lambda,
                       double alpha, double tau, std::vector<std::vector<int>> priorGroups, int threads,
                       long maxIterations) {
    const dv::MatrixRef matrix = viewOf(X, "X");
    PythonReporter reporter;
    dv::ClusterOptions options;
    options.method = methodOf(method);
    options.K = K;
    options.EMnum = EMnum;
    options.seed = seed;
    options.lambda = lambda;
    options.alpha = alpha;
    options.tau = tau;
    options.priorGroups = std::move(priorGroups);
    options.threads = threads;
    options.maxIterations = maxIterations;
    options.reporter = &reporter;
    const dv::Clustering result = withoutLock(reporter, [&] {
        checkFinite(matrix);
        return dv::cluster(matrix, options);
    });
    py::dict out;
    out["labels"] = arrayOf(result.labels, {static_cast<py::ssize_t>(result.labels.size())});
    out["centres"] = arrayOf(result.centres, {static_cast<py::ssize_t>(result.K), static_cast<py::ssize_t>(result.cols)});
    out["sizes"] = arrayOf(std::vector<long long>(result.sizes.begin(), result.sizes.end()),
                           {static_cast<py::ssize_t>(result.sizes.size())});
    out["scattered"] = result.scattered;
    out["error"] = result.error;
    out["ifound"] = result.ifound;
    out["starts_at_limit"] = result.startsAtLimit;
    out["lambda_scale"] = result.lambdaScale;
    out["penalty"] = result.penalty;
    out["seed"] = result.seed;
    out["warnings"] = reporter.warnings();
    return out;
}

py::array_t<int> predictRows(const Matrix& X, const py::array_t<double, py::array::forcecast>& centres,
                             const std::string& method, double penalty) {
    const dv::MatrixRef rows = viewOf(X, "X");
    if (centres.ndim() != 2) throw py::value_error("the centres must be 2-D");
    dv::Clustering model;
    model.method = methodOf(method);
    model.K = static_cast<int>(centres.shape(0));
    model.cols = static_cast<std::size_t>(centres.shape(1));
    model.penalty = penalty;
    model.centres.resize(static_cast<std::size_t>(model.K) * model.cols);
    const auto c = centres.unchecked<2>();
    for (int k = 0; k < model.K; ++k) {
        for (std::size_t j = 0; j < model.cols; ++j) {
            model.centres[static_cast<std::size_t>(k) * model.cols + j] = c(k, static_cast<py::ssize_t>(j));
        }
    }
    PythonReporter reporter;
    const std::vector<int> labels = withoutLock(reporter, [&] {
        checkFinite(rows);
        return dv::predict(rows, model);
    });
    return arrayOf(labels, {static_cast<py::ssize_t>(labels.size())});
}

// The library's choice of K and lambda on an estimation's grid: (found, i, t, reached,
// skipped), i and t indices into k and lambdas.
py::tuple chooseCell(const std::vector<int>& k, const std::vector<double>& lambdas,
                     const py::array_t<double, py::array::c_style | py::array::forcecast>& scoreMean,
                     const py::array_t<long long, py::array::c_style | py::array::forcecast>& nScattered,
                     double minScore) {
    const std::size_t nk = k.size();
    const std::size_t nl = lambdas.size();
    if (static_cast<std::size_t>(scoreMean.size()) != nk * nl || static_cast<std::size_t>(nScattered.size()) != nk * nl) {
        throw py::value_error("score_mean and n_scattered must be len(k) x len(lambdas)");
    }
    dv::Estimation e;
    e.Ks = k;
    e.lambdas = lambdas;
    e.meanScores.assign(scoreMean.data(), scoreMean.data() + nk * nl);
    e.sdScores.assign(nk * nl, 0.0);
    for (py::ssize_t c = 0; c < nScattered.size(); ++c) e.scatteredCounts.push_back(static_cast<int>(nScattered.data()[c]));
    const dv::EstimationChoice choice = dv::chooseKAndLambda(e, minScore);
    return py::make_tuple(choice.found, choice.k, choice.t, choice.reached, choice.skipped);
}

py::dict estimateMatrix(const Matrix& X, int minK, int maxK, double minLambda, double maxLambda, int intervals,
                        int EMnum, int seed, int CVnum, int threads, long maxIterations) {
    const dv::MatrixRef matrix = viewOf(X, "X");
    PythonReporter reporter;
    dv::EstimateOptions options;
    options.minK = minK;
    options.maxK = maxK;
    options.minLambda = minLambda;
    options.maxLambda = maxLambda;
    options.lambdaIntervals = intervals;
    options.EMnum = EMnum;
    options.seed = seed;
    options.CVnum = CVnum;
    options.threads = threads;
    options.maxIterations = maxIterations;
    options.reporter = &reporter;
    const dv::Estimation result = withoutLock(reporter, [&] {
        checkFinite(matrix);
        return dv::estimate(matrix, options);
    });
    const auto nk = static_cast<py::ssize_t>(result.Ks.size());
    const auto nl = static_cast<py::ssize_t>(result.lambdas.size());
    py::dict out;
    out["k"] = arrayOf(result.Ks, {nk});
    out["lambdas"] = arrayOf(result.lambdas, {nl});
    out["scores"] = arrayOf(result.scores, {static_cast<py::ssize_t>(result.CVnum), nk, nl});
    out["score_mean"] = arrayOf(result.meanScores, {nk, nl});
    out["score_se"] = arrayOf(result.sdScores, {nk, nl});
    out["eta"] = arrayOf(result.eta, {nk});
    out["n_scattered"] = arrayOf(result.scatteredCounts, {nk, nl});
    out["starts_at_limit"] = result.startsAtLimit;
    out["warnings"] = reporter.warnings();
    return out;
}

py::dict readMatrix(const std::string& path, const std::string& annotation, int threads) {
    dv::ReadFileOptions options;
    if (annotation == "detect") {
        options.annotation = dv::ReadFileOptions::Annotation::Detect;
    } else if (annotation == "present") {
        options.annotation = dv::ReadFileOptions::Annotation::Present;
    } else if (annotation == "absent") {
        options.annotation = dv::ReadFileOptions::Annotation::Absent;
    } else {
        throw py::value_error("annotation must be 'detect', 'present' or 'absent', not '" + annotation + "'");
    }
    options.threads = threads;
    PythonReporter reporter;
    options.reporter = &reporter;
    dv::Dataset data = withoutLock(reporter, [&] { return dv::readDataMatrix(path, options); });
    py::dict out;
    out["values"] = arrayOf(data.values, {static_cast<py::ssize_t>(data.rows), static_cast<py::ssize_t>(data.cols)});
    out["identifiers"] = data.identifiers;
    out["annotations"] = data.annotations;
    out["sample_labels"] = data.sampleLabels;
    out["warnings"] = reporter.warnings();
    return out;
}

py::tuple priorRows(const std::vector<std::vector<std::string>>& groups, const std::vector<std::string>& identifiers) {
    std::vector<std::string> unmatched;
    std::vector<std::vector<int>> rows = dv::priorGroupRows(groups, identifiers, &unmatched);
    return py::make_tuple(rows, unmatched);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "Darvolune's library: clustering with missing values (use the darvolune package)";
    static py::exception<dv::Failure> failure(m, "DarvoluneError", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const InfiniteValue& e) {
            const std::string text = std::isnan(e.value) ? "nan" : (e.value > 0 ? "inf" : "-inf");
            failure(("X[" + std::to_string(e.row) + ", " + std::to_string(e.col) + "] is " + text +
                     ": infinite values are not allowed (NaN marks a missing value)")
                        .c_str());
        } catch (const dv::Failure& e) {
            failure(e.what());
        }
    });
    m.def("version", &dv::version);
    m.def("default_thread_count", &dv::defaultThreadCount);
    m.attr("SCATTERED") = dv::kScatteredLabel;
    m.def("cluster", &clusterMatrix, py::arg("X"), py::arg("method"), py::arg("K"), py::arg("EMnum"), py::arg("seed"),
          py::arg("lambda_"), py::arg("alpha"), py::arg("tau"), py::arg("prior_groups"), py::arg("threads"),
          py::arg("max_iterations"));
    m.def("predict", &predictRows, py::arg("X"), py::arg("centres"), py::arg("method"), py::arg("penalty"));
    m.def("estimate", &estimateMatrix, py::arg("X"), py::arg("min_k"), py::arg("max_k"), py::arg("min_lambda"),
          py::arg("max_lambda"), py::arg("intervals"), py::arg("EMnum"), py::arg("seed"), py::arg("CVnum"),
          py::arg("threads"), py::arg("max_iterations"));
    m.def("choose", &chooseCell, py::arg("k"), py::arg("lambdas"), py::arg("score_mean"), py::arg("n_scattered"),
          py::arg("min_score"));
    m.def("read_matrix", &readMatrix, py::arg("path"), py::arg("annotation"), py::arg("threads"));
    m.def("prior_group_rows", &priorRows, py::arg("groups"), py::arg("identifiers"));
}
