// The R package's calls into the library (include/darvolune): R's numeric matrices are
// read in place as column-major views (NA and NaN are missing), every call runs on a
// thread pool of its own, and what the library has to say comes back to R as data: the
// warnings and notes as character vectors that the R functions turn into warnings and
// messages, a request to stop (Ctrl-C) as R's interrupt. Nothing here writes to the
// console, and no worker thread ever calls R.
#include <Rcpp.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "darvolune/darvolune.hpp"

namespace {

// Carries R's arguments into the library's option structs, runs the call, and rebuilds the answer
// as R vectors, matrices and lists. The long-running entry points keep an RReporter on the stack,
// hand its address to the library and read the collected messages back once the call has returned.
// Library calls that can fail or be cancelled go through guarded, which turns the library's
// exceptions into Rcpp's. On the way out, 0-based cluster labels become 1-based, the scattered
// label becomes NA, and row-major storage is rearranged into R's column-major order.
void checkInterrupt(void*) { R_CheckUserInterrupt(); }

// Warnings and notes kept for R; Ctrl-C seen through R's own check, made on the thread
// that called (the only thread that may call R) and at most every 50 ms.
class RReporter final : public darvolune::Reporter {
public:
    // The thread that constructs the reporter becomes its owner, so it has to be built on R's own
    // thread. The clock starts here too, which puts the first look at R at least 50 ms after
    // construction.
    RReporter() : owner_(std::this_thread::get_id()), last_(std::chrono::steady_clock::now()) {}

    void warning(const std::string& message) override { warnings_.push_back(message); }
    void note(const std::string& message) override { notes_.push_back(message); }
    bool cancelled() override {
        // Once seen, an interrupt stays seen. R has already consumed it by then, so asking R a
        // second time would answer no and the call would run on.
        if (interrupted_) return true;
        // Another thread gets its answer here, before last_ or R is touched.
        if (std::this_thread::get_id() != owner_) return false;
        const auto now = std::chrono::steady_clock::now();
        // With calls 10, 30 and 60 ms after construction, the first two return here and the third
        // asks R. last_ then stands at 60, so R is not asked again before 110.
        if (now - last_ < std::chrono::milliseconds(50)) return false;
        last_ = now;
        // R_CheckUserInterrupt jumps when the user interrupted; R_ToplevelExec stops the
        // jump here, so that the library unwinds by its own exception.
        if (R_ToplevelExec(checkInterrupt, nullptr) == FALSE) interrupted_ = true;
        return interrupted_;
    }

    Rcpp::CharacterVector warnings() const { return Rcpp::wrap(warnings_); }
    Rcpp::CharacterVector notes() const { return Rcpp::wrap(notes_); }

private:
    std::thread::id owner_;
    std::chrono::steady_clock::time_point last_;
    bool interrupted_ = false;
    std::vector<std::string> warnings_;
    std::vector<std::string> notes_;
};

// Runs a library call: a Failure becomes an R error with its message, Cancelled R's
// interrupt.
template <class Call>
auto guarded(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const darvolune::Cancelled&) {
        // Thrown only after the library's frames have unwound, so their destructors have run.
        // Rcpp's export wrapper turns this type into R's interrupt condition.
        throw Rcpp::internal::InterruptedException();
    } catch (const darvolune::Failure& failure) {
        // The false leaves the R call out of the error, so the user sees the library's message
        // alone. Other exception types are not caught here and travel on to Rcpp's wrapper.
        throw Rcpp::exception(failure.what(), false);
    }
}

// Borrows x's memory without copying, so the view must not outlive x. Both strides are set because
// the library reads a stride of 0 as packed row-major, while R stores by column. In a 3 x 2 matrix
// the steps are 1 and 3, so row 1, column 1 (0-based) lies at 1 + 3 = 4.
darvolune::MatrixRef viewOf(const Rcpp::NumericMatrix& x) {
    darvolune::MatrixRef m;
    m.values = x.begin();
    m.rows = static_cast<std::size_t>(x.nrow());
    m.cols = static_cast<std::size_t>(x.ncol());
    m.rowStride = 1;
    m.colStride = static_cast<std::ptrdiff_t>(x.nrow());
    return m;
}

// The codes 0 to 3 are an agreement with the R functions and are independent of the enum's own
// values, so the two sides must be changed together.
darvolune::Method methodOf(int method) {
    switch (method) {
        case 0:
            return darvolune::Method::KMeans;
        case 1:
            return darvolune::Method::KMedians;
        case 2:
            return darvolune::Method::Penalized;
        case 3:
            return darvolune::Method::Weighted;
    }
    // Reached by any other code, an integer NA included. Rcpp::stop throws, so no library call is
    // made with an undefined method.
    Rcpp::stop("unknown method code %d", method);
}

long iterationLimit(double maxIterations) {
    // The first test is written as a negation so that NaN and NA are refused: a comparison with
    // NaN is false, and the ! makes it true.
    if (!(maxIterations >= 1.0) || maxIterations > 1e15) Rcpp::stop("max_iterations must be a number from 1 to 1e15");
    // Drops the fraction, so 2.7 gives a limit of 2.
    return static_cast<long>(maxIterations);
}

// The engines' measure: the squared differences over the columns present in both rows,
// their mean times the number of columns; 0 with no column in common.
double distanceToCentre(const Rcpp::NumericMatrix& x, int i, const std::vector<double>& centres, int k,
                        std::size_t cols) {
    double sum = 0.0;
    double present = 0.0;
    double total = 0.0;
    for (std::size_t j = 0; j < cols; ++j) {
        const double a = x(i, static_cast<int>(j));
        const double c = centres[static_cast<std::size_t>(k) * cols + j];
        // A column counts only when both sides have a value. For the row (1, NA, 3) and the centre
        // (2, 5, 5) the sum is 1 + 4 = 5 over 2 of 3 columns, and the result is 5 / 2 * 3 = 7.5.
        if (std::isfinite(a) && std::isfinite(c)) {
            const double t = a - c;
            sum += t * t;
            present += 1.0;
        }
        total += 1.0;
    }
    // The test for 0 prevents 0 / 0, whose NaN would spoil the whole cluster's withinss.
    return present == 0.0 ? 0.0 : sum / present * total;
}

}  // namespace

// [[Rcpp::export(.dv_version)]]
std::string dvVersion() { return darvolune::version(); }

// [[Rcpp::export(.dv_default_threads)]]
int dvDefaultThreads() { return darvolune::defaultThreadCount(); }

// [[Rcpp::export(.dv_cluster)]]
Rcpp::List dvCluster(Rcpp::NumericMatrix x, int k, int method, double lambda, int nstart, int seed, Rcpp::List prior,
                     double alpha, double tau, int threads, double maxIterations) {
    // options holds a bare pointer to this object, so it must live until the library call is over.
    // The messages are read from it at the very end.
    RReporter reporter;
    darvolune::ClusterOptions options;
    options.method = methodOf(method);
    options.K = k;
    options.EMnum = nstart;
    options.seed = seed;
    options.lambda = lambda;
    options.alpha = alpha;
    options.tau = tau;
    // Each list element becomes one group. The row numbers pass unchanged and the library expects
    // them 0-based, which is how dvPriorRows returns them.
    for (R_xlen_t q = 0; q < prior.size(); ++q) options.priorGroups.push_back(Rcpp::as<std::vector<int>>(prior[q]));
    options.maxIterations = iterationLimit(maxIterations);
    options.threads = threads;
    options.reporter = &reporter;
    const darvolune::Clustering result = guarded([&] { return darvolune::cluster(viewOf(x), options); });

    const int rows = x.nrow();
    const std::size_t cols = result.cols;
    Rcpp::IntegerVector labels(rows);
    // Sized after the call, when a k that the library refuses has already ended in an error.
    Rcpp::NumericVector withinss(k);
    for (int i = 0; i < rows; ++i) {
        const int label = result.labels[static_cast<std::size_t>(i)];
        labels[i] = label == darvolune::kScatteredLabel ? NA_INTEGER : label + 1;
        // Scattered rows belong to no cluster and add nothing. The measure is the squared distance
        // for each method, KMedians included.
        if (label != darvolune::kScatteredLabel) withinss[label] += distanceToCentre(x, i, result.centres, label, cols);
    }
    Rcpp::NumericMatrix centres(k, static_cast<int>(cols));
    for (int c = 0; c < k; ++c) {
        for (std::size_t j = 0; j < cols; ++j) {
            const double value = result.centre(c, j);
            // An undefined centre value arrives as NaN and is handed over as NA, which R tells
            // apart from NaN.
            centres(c, static_cast<int>(j)) = std::isfinite(value) ? value : NA_REAL;
        }
    }
    Rcpp::IntegerVector sizes(result.sizes.begin(), result.sizes.end());
    // For KMeans and KMedians the library leaves the scale NaN, shown as NA, and the penalty
    // infinite. The infinity goes to R as Inf, and dvPredict can take it back as it is.
    return Rcpp::List::create(
        Rcpp::Named("cluster") = labels, Rcpp::Named("centers") = centres, Rcpp::Named("size") = sizes,
        Rcpp::Named("withinss") = withinss, Rcpp::Named("error") = result.error,
        Rcpp::Named("nfound") = result.ifound, Rcpp::Named("starts_at_limit") = result.startsAtLimit,
        Rcpp::Named("lambda_scale") = std::isfinite(result.lambdaScale) ? result.lambdaScale : NA_REAL,
        Rcpp::Named("penalty") = result.penalty, Rcpp::Named("warnings") = reporter.warnings());
}

// [[Rcpp::export(.dv_predict)]]
Rcpp::IntegerVector dvPredict(Rcpp::NumericMatrix x, Rcpp::NumericMatrix centres, int method, double penalty) {
    // Rebuilds just the parts of a Clustering that predict reads: method, K, cols, penalty and
    // centres. The other fields keep their defaults.
    darvolune::Clustering model;
    model.method = methodOf(method);
    model.K = centres.nrow();
    model.cols = static_cast<std::size_t>(centres.ncol());
    model.penalty = penalty;
    model.centres.resize(static_cast<std::size_t>(model.K) * model.cols);
    for (int c = 0; c < model.K; ++c) {
        for (std::size_t j = 0; j < model.cols; ++j) {
            // Goes from R's column-major matrix to row-major storage. With 3 columns, the first
            // value of the second centre (c = 1, j = 0) lands at index 3. An NA stays a NaN here,
            // and predict treats it as undefined.
            model.centres[static_cast<std::size_t>(c) * model.cols + j] = centres(c, static_cast<int>(j));
        }
    }
    const std::vector<int> labels = guarded([&] { return darvolune::predict(viewOf(x), model); });
    Rcpp::IntegerVector out(x.nrow());
    for (int i = 0; i < x.nrow(); ++i) {
        const int label = labels[static_cast<std::size_t>(i)];
        out[i] = label == darvolune::kScatteredLabel ? NA_INTEGER : label + 1;
    }
    return out;
}

// [[Rcpp::export(.dv_prior_rows)]]
Rcpp::List dvPriorRows(Rcpp::List groups, Rcpp::CharacterVector identifiers) {
    std::vector<std::vector<std::string>> names;
    for (R_xlen_t q = 0; q < groups.size(); ++q) names.push_back(Rcpp::as<std::vector<std::string>>(groups[q]));
    std::vector<std::string> unmatched;
    // The conversion of the identifiers happens inside the lambda, so the temporary vector lives
    // for the whole lookup.
    const std::vector<std::vector<int>> rows = guarded(
        [&] { return darvolune::priorGroupRows(names, Rcpp::as<std::vector<std::string>>(identifiers), &unmatched); });
    Rcpp::List out(static_cast<R_xlen_t>(rows.size()));
    // The rows stay 0-based on purpose: this list is in the form that dvCluster takes as prior. A
    // group without a match becomes an empty vector, so positions still agree with groups.
    for (std::size_t q = 0; q < rows.size(); ++q) out[static_cast<R_xlen_t>(q)] = Rcpp::wrap(rows[q]);
    return Rcpp::List::create(Rcpp::Named("rows") = out, Rcpp::Named("unmatched") = Rcpp::wrap(unmatched));
}

// The library's choice of K and lambda on a grid (K x lambda matrices of mean scores and
// scattered counts, NA for a cell that could not be clustered): 1-based row and column,
// reached and skipped; row 0 when no cell can be chosen.
// [[Rcpp::export(.dv_choose)]]
Rcpp::List dvChoose(Rcpp::IntegerVector k, Rcpp::NumericVector lambda, Rcpp::NumericMatrix score,
                    Rcpp::IntegerMatrix scattered, double minScore) {
    darvolune::Estimation e;
    e.Ks.assign(k.begin(), k.end());
    e.lambdas.assign(lambda.begin(), lambda.end());
    const int nK = score.nrow();
    const int nL = score.ncol();
    // Both matrices are read below with the indices of score, so a differing shape would misplace
    // cells or read beyond the end.
    if (nK != static_cast<int>(e.Ks.size()) || nL != static_cast<int>(e.lambdas.size()) || scattered.nrow() != nK ||
        scattered.ncol() != nL) {
        Rcpp::stop("score and scattered must be length(k) x length(lambda)");
    }
    for (int i = 0; i < nK; ++i) {
        for (int t = 0; t < nL; ++t) {
            // The cells are stored K by K with lambda running fastest, so cell (i, t) ends up at i
            // * nL + t. Swapping the loops would transpose the grid.
            e.meanScores.push_back(score(i, t));
            // R passes no deviations. A 0 per cell keeps this vector as long as the other two.
            e.sdScores.push_back(0.0);
            // The inverse of what dvEstimate does, where a negative count is shown as NA.
            e.scatteredCounts.push_back(scattered(i, t) == NA_INTEGER ? -1 : scattered(i, t));
        }
    }
    const darvolune::EstimationChoice c = darvolune::chooseKAndLambda(e, minScore);
    // The values are positions in the grid and not K or lambda themselves: with k = 2, 3, 4, row 2
    // means K = 3.
    return Rcpp::List::create(Rcpp::Named("row") = c.found ? static_cast<int>(c.k) + 1 : 0,
                              Rcpp::Named("col") = c.found ? static_cast<int>(c.t) + 1 : 0,
                              Rcpp::Named("reached") = c.reached, Rcpp::Named("skipped") = c.skipped);
}

// [[Rcpp::export(.dv_estimate)]]
Rcpp::List dvEstimate(Rcpp::NumericMatrix x, int minK, int maxK, double minLambda, double maxLambda, int intervals,
                      int nstart, int seed, int cv, int threads, double maxIterations) {
    RReporter reporter;
    darvolune::EstimateOptions options;
    options.minK = minK;
    options.maxK = maxK;
    options.minLambda = minLambda;
    options.maxLambda = maxLambda;
    options.lambdaIntervals = intervals;
    options.EMnum = nstart;
    options.seed = seed;
    options.CVnum = cv;
    options.maxIterations = iterationLimit(maxIterations);
    options.threads = threads;
    options.reporter = &reporter;
    const darvolune::Estimation e = guarded([&] { return darvolune::estimate(viewOf(x), options); });

    // The grid's size is taken from the result and not worked out again from minK, maxK and
    // intervals, so the matrices match what was computed.
    const int nK = static_cast<int>(e.Ks.size());
    const int nL = static_cast<int>(e.lambdas.size());
    Rcpp::NumericMatrix mean(nK, nL);
    Rcpp::NumericMatrix se(nK, nL);
    Rcpp::IntegerMatrix scattered(nK, nL);
    for (int k = 0; k < nK; ++k) {
        for (int t = 0; t < nL; ++t) {
            mean(k, t) = e.mean(static_cast<std::size_t>(k), static_cast<std::size_t>(t));
            const double sd = e.sd(static_cast<std::size_t>(k), static_cast<std::size_t>(t));
            se(k, t) = std::isnan(sd) ? NA_REAL : sd;
            const int count = e.scatteredCount(static_cast<std::size_t>(k), static_cast<std::size_t>(t));
            // A negative count marks a cell without a result. It must not reach R as a number.
            scattered(k, t) = count < 0 ? NA_INTEGER : count;
        }
    }
    // The scores as an array CVnum x K x lambda (R's first index fastest).
    Rcpp::NumericVector scores(static_cast<R_xlen_t>(e.scores.size()));
    for (int r = 0; r < e.CVnum; ++r) {
        for (int k = 0; k < nK; ++k) {
            for (int t = 0; t < nL; ++t) {
                // With 10 repetitions and 3 values of K, the score for r = 2, k = 1, t = 2 goes to
                // 2 + 10 * (1 + 3 * 2) = 72.
                scores[r + e.CVnum * (k + nK * t)] =
                    e.score(static_cast<std::size_t>(r), static_cast<std::size_t>(k), static_cast<std::size_t>(t));
            }
        }
    }
    // R accepts a dim only if its product equals the vector's length, so the three extents must
    // stay in step with the size of e.scores.
    scores.attr("dim") = Rcpp::IntegerVector::create(e.CVnum, nK, nL);
    // The count of starts is passed as a double because R's integers end at 2^31 - 1.
    return Rcpp::List::create(Rcpp::Named("k") = Rcpp::wrap(e.Ks), Rcpp::Named("lambda") = Rcpp::wrap(e.lambdas),
                              Rcpp::Named("score") = mean, Rcpp::Named("se") = se,
                              Rcpp::Named("scattered") = scattered, Rcpp::Named("eta") = Rcpp::wrap(e.eta),
                              Rcpp::Named("scores") = scores,
                              Rcpp::Named("starts_at_limit") = static_cast<double>(e.startsAtLimit),
                              Rcpp::Named("warnings") = reporter.warnings());
}

// [[Rcpp::export(.dv_read)]]
Rcpp::List dvRead(std::string path, int annotation, int threads) {
    RReporter reporter;
    darvolune::ReadFileOptions options;
    // 1 and 0 are firm answers from the user. Every other value, NA included, leaves the decision
    // to the reader.
    options.annotation = annotation == 1   ? darvolune::ReadFileOptions::Annotation::Present
                         : annotation == 0 ? darvolune::ReadFileOptions::Annotation::Absent
                                           : darvolune::ReadFileOptions::Annotation::Detect;
    options.threads = threads;
    options.reporter = &reporter;
    const darvolune::Dataset data = guarded([&] { return darvolune::readDataMatrix(path, options); });
    const int rows = static_cast<int>(data.rows);
    const int cols = static_cast<int>(data.cols);
    Rcpp::NumericMatrix values(rows, cols);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            // The library's values are row-major. The row is widened to size_t before multiplying,
            // so a large table does not overflow int.
            const double value = data.values[static_cast<std::size_t>(i) * data.cols + static_cast<std::size_t>(j)];
            values(i, j) = std::isnan(value) ? NA_REAL : value;
        }
    }
    // Unlike the clustering calls, this one also returns the notes collected while it ran.
    return Rcpp::List::create(Rcpp::Named("values") = values, Rcpp::Named("identifiers") = Rcpp::wrap(data.identifiers),
                              Rcpp::Named("annotations") = Rcpp::wrap(data.annotations),
                              Rcpp::Named("samples") = Rcpp::wrap(data.sampleLabels),
                              Rcpp::Named("warnings") = reporter.warnings(), Rcpp::Named("notes") = reporter.notes());
}
