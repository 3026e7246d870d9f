#pragma once
// Darvolune's public C++ interface: clustering the rows of a numeric matrix with missing
// values by K-means, K-medians (per-dimension medians), penalized K-means (rows far from
// every centre are left "scattered") and penalized and weighted K-means, the
// cross-validated estimation of K and lambda, and the reading of the program's data files.
//
//     #include <darvolune/darvolune.hpp>
//
//     darvolune::Dataset data = darvolune::readDataMatrix("genes.txt");
//     darvolune::ClusterOptions options;
//     options.method = darvolune::Method::Penalized;
//     options.K = 3;
//     darvolune::Clustering result = darvolune::cluster(data.matrix(), options);
//
// Every result is a pure function of the data and the options, bit for bit the same on
// every thread count, and the same as the darvolune program's for the same data, K,
// method, parameters and seed (`darvolune 1 ...`): the same labels (the program's clustID,
// with the scattered group K here labelled kScatteredLabel), error and ifound.
//
// Errors: every function throws Failure (darvolune/failure.hpp) with a message for a
// person; Cancelled, derived from it, when the Reporter asked the call to stop. No
// function writes to standard output or standard error: warnings, and the note on how a
// data file was read, go to the Reporter given in the options (if any).
//
// Threads: each call runs on a ThreadPool (darvolune/thread_pool.hpp), the caller's when
// one is given, otherwise one of its own for the call's duration. The functions may be
// called from several threads at once on different data; one ThreadPool serves one call
// at a time.
//
// Link with darvolune::core (find_package(darvolune)); the library needs no libpng.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "darvolune/export.hpp"
#include "darvolune/failure.hpp"
#include "darvolune/reporter.hpp"
#include "darvolune/thread_pool.hpp"

namespace darvolune {

// The library's version, as `darvolune --version` prints it ("1.0.0").
DARVOLUNE_API const char* version();

// ---------------------------------------------------------------------------------------
// Matrices

// A read-only view of a matrix of doubles owned by the caller: rows x cols values, the
// value of row i and column j at values[i * rowStride + j * colStride] (strides in
// elements, not bytes; 0 means the contiguous row-major default, rowStride = cols and
// colStride = 1). A row stride larger than cols skips the padding at the ends of rows;
// rowStride = 1 with colStride = rows reads a column-major matrix (R, Fortran).
//
// Missing values: a value that is not finite (NaN, or an infinity, as a data file's cell
// that does not read as a finite number) is missing. When `present` is given, a cell whose
// flag present[i * presentRowStride + j * presentColStride] is 0 is missing too, whatever
// its value (0 strides: row-major default, as above).
//
// Every call copies the view into the library's own contiguous layout first, so the
// caller's memory is read once and may change after the call returns.
struct MatrixRef {
    const double* values = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::ptrdiff_t rowStride = 0;
    std::ptrdiff_t colStride = 0;
    const std::uint8_t* present = nullptr;  // optional: 0 = missing, anything else = present
    std::ptrdiff_t presentRowStride = 0;
    std::ptrdiff_t presentColStride = 0;

    // NaN (or any value that is not finite) marks a missing value.
    static MatrixRef withNaN(const double* values, std::size_t rows, std::size_t cols, std::ptrdiff_t rowStride = 0) {
        MatrixRef m;
        m.values = values;
        m.rows = rows;
        m.cols = cols;
        m.rowStride = rowStride;
        return m;
    }
    // A separate mask of present flags, laid out as the values (its own row stride).
    static MatrixRef withMask(const double* values, const std::uint8_t* present, std::size_t rows, std::size_t cols,
                              std::ptrdiff_t rowStride = 0, std::ptrdiff_t presentRowStride = 0) {
        MatrixRef m = withNaN(values, rows, cols, rowStride);
        m.present = present;
        m.presentRowStride = presentRowStride;
        return m;
    }
};

// ---------------------------------------------------------------------------------------
// Clustering

enum class Method {
    KMeans,     // centres are means (the program's method k)
    KMedians,   // centres are per-dimension medians (K-medoids, method m)
    Penalized,  // penalized K-means: a row pays the penalty P instead when scattered (method p)
    Weighted,   // penalized and weighted K-means with prior groups of rows (method w)
};

// The label of a scattered row (Penalized and Weighted); from predict(), also the label
// of a row that shares no present column with any centre.
inline constexpr int kScatteredLabel = -1;

struct ClusterOptions {
    Method method = Method::KMeans;
    // The number of clusters: 1 to rows (KMeans, KMedians) or 1 to rows - 1 (Penalized and
    // Weighted, whose scattered group needs a row of its own). Must be set.
    int K = 0;
    int EMnum = 20;  // random starts; the best is kept (below 1: one start)
    int seed = 1;    // the seed of the random generator (the program's seed argument)
    // Penalized and Weighted: the penalty of a scattered row is P = (lambda x s) x s, s the
    // data's scale for K (Clustering::lambdaScale). At or below 0 every row is scattered
    // but the last one of each cluster (a warning says so).
    double lambda = 1.0;
    // Weighted: a row's distance to a centre counts w times, w from alpha (the weight of a
    // row close to a prior group, at least 0) and tau (how fast w returns to 1 as the row's
    // distance from the group grows), computed as the program does.
    double alpha = 0.5;
    double tau = 1.0;
    // Weighted: the prior groups as lists of row positions (0-based; priorGroupRows turns
    // identifiers into positions). A row may stand in several groups; groups may be empty.
    std::vector<std::vector<int>> priorGroups;
    // A random start ends after this many iterations with its current partition, as if it
    // had converged; Clustering::startsAtLimit counts those starts (and a warning).
    long maxIterations = 100000;
    // The threads to run on: 0 = the threads of the process's CPU affinity
    // (defaultThreadCount()). Ignored when pool is given. The result does not depend on it.
    int threads = 0;
    ThreadPool* pool = nullptr;
    // Warnings, and the question, asked between iterations on the calling thread, whether
    // to stop (then the call throws Cancelled). May be null.
    Reporter* reporter = nullptr;
};

struct Clustering {
    Method method = Method::KMeans;
    int K = 0;
    std::size_t cols = 0;
    // The cluster of every row, 0 to K - 1, or kScatteredLabel. The numbering is the
    // program's: its result file lists cluster 0 first and the scattered group (clustID K)
    // last.
    std::vector<int> labels;
    // Rows per cluster (K entries) and the scattered rows.
    std::vector<std::size_t> sizes;
    std::size_t scattered = 0;
    // K x cols centres, row-major: the mean or median of the cluster's present values per
    // column, NaN where the cluster has no present value in that column.
    std::vector<double> centres;
    // The best start's error (the program's "ifound:" line for KMeans and KMedians,
    // "error:" for Weighted) and how many of the EMnum starts found the same partition.
    double error = 0.0;
    int ifound = 0;
    int startsAtLimit = 0;  // starts that ended at maxIterations
    // Penalized and Weighted: the scale s of the data for K and the penalty
    // P = (lambda x s) x s; NaN and +infinity for KMeans and KMedians.
    double lambdaScale = 0.0;
    double penalty = 0.0;
    int seed = 0;

    double centre(int k, std::size_t j) const { return centres[static_cast<std::size_t>(k) * cols + j]; }
};

// Clusters the rows of the matrix. Throws Failure for options out of range (K, a prior
// group row, a lambda, alpha or tau that is not finite, alpha below 0) or a matrix without
// rows or columns.
DARVOLUNE_API Clustering cluster(const MatrixRef& matrix, const ClusterOptions& options);

// The cluster of each row of `rows` (cols as the model's): the nearest centre among those
// that share a present column with the row (the lowest on a tie, distances as the
// engines measure them); for Penalized and Weighted models kScatteredLabel when the
// model's penalty is smaller than that distance (Weighted: without weights, since a new
// row has none). kScatteredLabel also for a row that shares no column with any centre.
DARVOLUNE_API std::vector<int> predict(const MatrixRef& rows, const Clustering& model);

// The rows of prior groups given by their members' identifiers, found among
// `identifiers` (a Dataset's) as the program matches a prior information file: the whole
// identifier, ASCII letter case ignored; a name borne by several rows stands for the last
// of them. A name that matches no row is left out of its group and, when `unmatched` is
// given, added to it.
DARVOLUNE_API std::vector<std::vector<int>> priorGroupRows(const std::vector<std::vector<std::string>>& groups,
                                                           const std::vector<std::string>& identifiers,
                                                           std::vector<std::string>* unmatched = nullptr);

// ---------------------------------------------------------------------------------------
// The estimation of K and lambda (the program's routines 2 and 3, method p)

struct EstimateOptions {
    int minK = 2;  // the values of K tried, minK to maxK (at least 1; none when maxK < minK)
    int maxK = 5;
    // The lambda grid: lambdaIntervals + 1 points, minLambda to maxLambda in equal steps.
    double minLambda = 0.1;
    double maxLambda = 2.0;
    int lambdaIntervals = 10;  // at least 1
    int EMnum = 20;            // random starts of every penalized K-means call
    int seed = 1;
    int CVnum = 10;  // random splits into two halves (at least 1)
    long maxIterations = 100000;
    int threads = 0;  // as ClusterOptions
    ThreadPool* pool = nullptr;
    // Warnings; progress, as done of total units (the cross-validation cells, CVnum x Ks
    // x lambdas, and the whole-matrix runs, Ks x lambdas), called from one thread at a
    // time, not always the caller's, and not always in increasing order of done; and the
    // question, asked between the engines' iterations on the calling thread, whether to
    // stop (then the call throws Cancelled). May be null.
    Reporter* reporter = nullptr;
};

// The cells of the estimation report. k indexes Ks, t the lambdas, r the repetitions.
struct Estimation {
    std::vector<int> Ks;          // minK to maxK
    std::vector<double> lambdas;  // the grid
    int CVnum = 0;
    // The agreement score of every repetition: 1 when the test half's groups are kept
    // together by the training half's centres; 0 where no engine could run.
    std::vector<double> scores;  // CVnum x Ks x lambdas, [r][k][t]
    // The report's "(mean)" and "(SD)" rows: the mean over the repetitions and its
    // standard error, NaN (the report's NA) with CVnum 1.
    std::vector<double> meanScores;  // Ks x lambdas
    std::vector<double> sdScores;    // Ks x lambdas
    // The "(# of noises)" rows: the scale eta of the whole matrix per K, and the number of
    // rows scattered when the whole matrix is clustered with (K, lambda); -1 (NA) when it
    // has fewer than K + 1 rows.
    std::vector<double> eta;       // Ks
    std::vector<int> scatteredCounts;  // Ks x lambdas
    long startsAtLimit = 0;  // random starts, over all calls, that ended at maxIterations

    double score(std::size_t r, std::size_t k, std::size_t t) const {
        return scores[(r * Ks.size() + k) * lambdas.size() + t];
    }
    double mean(std::size_t k, std::size_t t) const { return meanScores[k * lambdas.size() + t]; }
    double sd(std::size_t k, std::size_t t) const { return sdScores[k * lambdas.size() + t]; }
    int scatteredCount(std::size_t k, std::size_t t) const { return scatteredCounts[k * lambdas.size() + t]; }
};

DARVOLUNE_API Estimation estimate(const MatrixRef& matrix, const EstimateOptions& options);

// The choice of K and lambda from an estimation, as `darvolune estimate --choose` makes
// it: the largest K for which some lambda reaches a mean score of at least minScore (the
// usual prediction-strength threshold 0.8), and for that K the lambda of the highest mean
// score, ties to the larger lambda. When no K reaches it, the highest-scoring cell, ties
// to the larger K, then the larger lambda (reached is then false). A score is 0 whenever
// a test half's group, the scattered one included, has at most two members, so cells whose
// whole-matrix clustering leaves 1 or 2 rows scattered are never chosen (skipped counts
// them), nor are cells that could not be clustered (scattered count -1). Ks and lambdas
// run upwards, as estimate() gives them.
struct EstimationChoice {
    bool found = false;    // false: no cell could be chosen
    std::size_t k = 0;     // index into Estimation::Ks
    std::size_t t = 0;     // index into Estimation::lambdas
    bool reached = false;  // some K reached minScore
    int skipped = 0;       // cells left aside with 1 or 2 rows scattered
};
DARVOLUNE_API EstimationChoice chooseKAndLambda(const Estimation& estimation, double minScore = 0.8);

// ---------------------------------------------------------------------------------------
// Data files

struct ReadFileOptions {
    // Plain tables only: whether the second column is an annotation. Detect: when the
    // first rows hold text there (the program's default); Present: --annotation;
    // Absent: --no-annotation.
    enum class Annotation { Detect, Present, Absent } annotation = Annotation::Detect;
    int threads = 0;  // as ClusterOptions; the values do not depend on it
    ThreadPool* pool = nullptr;
    // Hears, once the whole file is read, the note on how a plain table was read (its
    // format, rows and columns) and the warnings about its content (fields without a
    // number, values that are not finite, lines beyond the stated rows); null: none.
    Reporter* reporter = nullptr;
};

// A data file's contents: rows (genes) x cols (samples).
struct Dataset {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<double> values;  // rows x cols, row-major; NaN where a value is missing
    std::vector<std::string> identifiers;   // per row, as read
    std::vector<std::string> annotations;   // per row (empty without an annotation column)
    std::vector<std::string> sampleLabels;  // per column, from the header line

    MatrixRef matrix() const { return MatrixRef::withNaN(values.data(), rows, cols); }
};

// Reads a data file in any format the program reads (its own with the sizes on line 1, a
// tab- or comma-separated table, a GEO series matrix; gzip-compressed or not). Throws
// Failure naming the file and line when it cannot be read.
DARVOLUNE_API Dataset readDataMatrix(const std::string& path, const ReadFileOptions& options = {});

}  // namespace darvolune
