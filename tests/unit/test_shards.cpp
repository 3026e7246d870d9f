// The estimation in shards: how the units of work are dealt, shares that together give
// the whole run bit for bit, the part's text (every value exact, any string), what the
// reading of a part refuses, and what the merge refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "common/thread_pool.hpp"
#include "estimation/estimation.hpp"
#include "estimation/shards.hpp"
#include "test_data.hpp"

namespace darvolune {
namespace {

using testdata::sameBits;

// With these values K runs over 2 to 5 and the lambda grid has int_lambda + 1 = 4 points, so there
// are 3 * 4 * 4 = 48 cells and (3 + 1) * 4 * 4 = 64 units. Edits in the tests below search for
// texts such as "parameter CVnum 3", so changing a number here can break them.
EstimationParameters smallParameters() {
    EstimationParameters p;
    p.workingDir = "out/";
    p.oldDataFileName = "genes.txt";
    p.clustMethod = 'p';
    p.min_k = 2;
    p.max_k = 5;
    p.min_lambda = 0.2;
    p.max_lambda = 2.0;
    p.int_lambda = 3;
    p.EMnum = 3;
    p.seed = 7;
    p.CVnum = 3;
    return p;
}

// Tasks below the cell count run through lambda fastest, then K, then the cross-validation index;
// the tasks after them run through lambda, then K. With smallParameters(), task 21 gives 21 / 4 =
// 5 and 5 % 4 = 1, so K = 3, and task 57 gives (57 - 48) / 4 = 2, so K = 4.
int kOfTask(const EstimationParameters& p, std::size_t task) {
    const std::size_t grid = static_cast<std::size_t>(p.int_lambda) + 1;
    const std::size_t numK = static_cast<std::size_t>(p.max_k - p.min_k + 1);
    const std::size_t cells = estimationCellCount(p);
    if (task >= cells) return p.min_k + static_cast<int>((task - cells) / grid);
    return p.min_k + static_cast<int>((task / grid) % numK);
}

// Every task is the task of exactly one unit, and every shard gets, of every K, as many
// units as any other shard give or take one.
TEST(EstimationShards, UnitsAreDealtOnceWithAMixOfK) {
    struct Grid {
        int min_k, max_k, int_lambda, CVnum;
    };
    // The first grid has 21 * 14 * 20 = 5880 units and as many K as the largest shard count, 14.
    // The second has only 2 * 1 * 2 = 4 units, so with 7 or 14 shards some shards stay empty.
    for (const Grid g : {Grid{2, 15, 19, 20}, Grid{1, 1, 1, 1}, Grid{3, 9, 4, 7}, Grid{2, 8, 6, 1}}) {
        EstimationParameters p = smallParameters();
        p.min_k = g.min_k;
        p.max_k = g.max_k;
        p.int_lambda = g.int_lambda;
        p.CVnum = g.CVnum;
        const std::size_t units = estimationUnitCount(p);
        ASSERT_EQ(units, static_cast<std::size_t>(g.CVnum + 1) * static_cast<std::size_t>(g.max_k - g.min_k + 1) *
                             static_cast<std::size_t>(g.int_lambda + 1));
        std::vector<int> seen(units, 0);
        for (std::size_t u = 0; u < units; ++u) {
            const std::size_t task = estimationTaskOfUnit(p, u);
            // Must stop the test on failure, since the task is the index into seen on the next
            // line.
            ASSERT_LT(task, units);
            ++seen[task];
        }
        for (std::size_t task = 0; task < units; ++task) ASSERT_EQ(seen[task], 1) << "task " << task;
        for (int shards : {2, 3, 7, 14}) {
            // count[shard][K]
            std::vector<std::map<int, int>> count(static_cast<std::size_t>(shards));
            for (std::size_t u = 0; u < units; ++u) {
                // Unit u belongs to shard u % shards. That rule is repeated by hand in the tests
                // below, which walk a shard's units in steps of the shard count.
                ++count[u % static_cast<std::size_t>(shards)][kOfTask(p, estimationTaskOfUnit(p, u))];
            }
            for (int K = g.min_k; K <= g.max_k; ++K) {
                int least = std::numeric_limits<int>::max();
                int most = 0;
                // Not a const reference because c[K] inserts a zero for a K the shard never got,
                // which makes least 0 as it should be.
                for (auto& c : count) {
                    least = std::min(least, c[K]);
                    most = std::max(most, c[K]);
                }
                // The largest and the smallest share of one K may lie two apart: 9 and 11 around a
                // mean of 10 pass, 9 and 12 do not.
                EXPECT_LE(most - least, 2) << "K=" << K << ", " << shards << " shards";
            }
        }
    }
}

struct Fixture {
    DataMatrix data;
    EstimationParameters params;
};

// The generator is seeded here on each call, so a test's data depends only on its arguments and
// not on which tests ran before. There are 5 columns; missing is handed on to the random matrix.
Fixture fixture(int rows, double missing, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    Fixture f{testdata::dataMatrixFrom(testdata::randomMatrix(gen, rows, 5, missing, testdata::Values::Continuous)),
              smallParameters()};
    return f;
}

// The shares of N shards, computed on different thread counts, hold together exactly
// the values of the whole run; the iteration-limit counts add up.
TEST(EstimationShards, SharesTogetherAreTheWholeRun) {
    struct Case {
        int rows;
        double missing;
        long maxIterations;
        int min_k, max_k;
    };
    // The second case allows one iteration, so that starts do end at the limit and adding up their
    // counts is tested with something other than zeros. In the third, K goes up to 9, the number
    // of rows.
    for (const Case c : {Case{60, 0.1, kDefaultMaxIterations, 2, 5}, Case{40, 0.0, 1, 1, 3},
                         Case{9, 0.2, kDefaultMaxIterations, 3, 9}}) {
        Fixture f = fixture(c.rows, c.missing, 99);
        f.params.maxIterations = c.maxIterations;
        f.params.min_k = c.min_k;
        f.params.max_k = c.max_k;
        ThreadPool three(3);
        const EstimationResults whole = computeEstimation(f.data, f.params, &three);
        if (c.maxIterations == 1) {
            ASSERT_GT(whole.startsAtLimit, 0);
        }
        // One shard is the border case: a share of 1 must equal a run without any share.
        for (int shards : {1, 2, 5}) {
            EstimationResults sum;
            // The sums start from -7 rather than from the whole run's values, so an entry that no
            // shard delivers keeps the filler and shows up in the comparison below.
            sum.scores.assign(whole.scores.size(), -7.0);
            sum.scatteredCounts.assign(whole.scatteredCounts.size(), -7);
            sum.eta.assign(whole.eta.size(), -7.0);
            long atLimit = 0;
            const std::size_t cells = estimationCellCount(f.params);
            const std::size_t grid = static_cast<std::size_t>(f.params.int_lambda) + 1;
            for (int s = 0; s < shards; ++s) {
                // The thread count changes with the shard: five shards run on 1, 2, 3, 1 and 2
                // threads, the whole run on 3. A result that depended on the number of threads
                // would differ in its bits.
                ThreadPool pool(1 + s % 3);
                const EstimationShare share{s, shards};
                const EstimationResults part = computeEstimation(f.data, f.params, &pool, nullptr, &share);
                atLimit += part.startsAtLimit;
                // Walks only the units of shard s. Nothing is read from the part at another
                // shard's entries, whose content is not checked here. With 64 units and 5 shards,
                // shards 0 to 3 have 13 units and shard 4 has 12.
                for (std::size_t u = static_cast<std::size_t>(s); u < estimationUnitCount(f.params);
                     u += static_cast<std::size_t>(shards)) {
                    const std::size_t task = estimationTaskOfUnit(f.params, u);
                    if (task < cells) {
                        // The part's vectors are indexed by the task number of the whole run, not
                        // by a position within the share.
                        sum.scores[task] = part.scores[task];
                    } else {
                        sum.scatteredCounts[task - cells] = part.scatteredCounts[task - cells];
                        // There is one eta for each K but a unit for each lambda, so several
                        // units, perhaps of different shards, write the same entry and the last
                        // one is compared. With 48 cells and a grid of 4, task 57 fills count 9
                        // and eta 2.
                        sum.eta[(task - cells) / grid] = part.eta[(task - cells) / grid];
                    }
                }
            }
            EXPECT_TRUE(sameBits(sum.scores, whole.scores)) << shards << " shards";
            EXPECT_EQ(sum.scatteredCounts, whole.scatteredCounts) << shards << " shards";
            EXPECT_TRUE(sameBits(sum.eta, whole.eta)) << shards << " shards";
            // Holds only if a start that reaches the limit is counted in a single shard; work
            // repeated in several shards must not be counted again.
            EXPECT_EQ(atLimit, whole.startsAtLimit) << shards << " shards";
        }
    }
}

TEST(EstimationShards, ANonexistentShareIsRefused) {
    Fixture f = fixture(20, 0.0, 1);
    // The index counts from 0, so 3 of 3 is one past the last share. The other two are a negative
    // index and a count of zero, which would otherwise end up as a divisor or step.
    for (const EstimationShare share : {EstimationShare{3, 3}, EstimationShare{-1, 3}, EstimationShare{0, 0}}) {
        EXPECT_THROW(computeEstimation(f.data, f.params, nullptr, nullptr, &share), Failure);
    }
}

// Made-up results of the whole estimation, special values among them.
EstimationResults madeUpResults(const EstimationParameters& params) {
    // Nothing is computed here: the values only have the shape of a real result, so the tests of
    // text and merge are quick and can hold numbers an estimation would seldom give.
    EstimationResults results;
    results.numK = params.max_k - params.min_k + 1;
    for (int t = 0; t <= params.int_lambda; ++t) results.lambdas.push_back(lambdaGridValue(params, t));
    const double specials[] = {-0.0,
                               std::numeric_limits<double>::quiet_NaN(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::denorm_min(),
                               1.0 / 3.0,
                               0.0};
    // A NaN with its sign bit set and low bits of its own. Text that said just "nan" would lose
    // them, and only a comparison of bits notices. It is built with memcpy because arithmetic
    // gives no control over these bits.
    double nanWithPayload = 0.0;
    const std::uint64_t bits = 0xfff4000000000123ULL;
    std::memcpy(&nanWithPayload, &bits, sizeof bits);
    results.scores.resize(estimationCellCount(params));
    // The six specials repeat over the cells; with 48 cells each appears 8 times, so they are
    // spread over the shards.
    for (std::size_t i = 0; i < results.scores.size(); ++i) results.scores[i] = specials[i % 6];
    // 17.125 is 0x1.12p+4 in hexadecimal: 1 + 1/16 + 2/256 = 1.0703125, times 16. The malformed
    // parts below look for exactly that spelling at K = 3, the first K whose eta is not the NaN.
    results.eta.assign(static_cast<std::size_t>(results.numK), 17.125);
    results.eta[0] = nanWithPayload;
    results.scatteredCounts.assign(static_cast<std::size_t>(results.numK) * results.lambdas.size(), 4);
    results.scatteredCounts[1] = -1;
    results.startsAtLimit = 12;
    return results;
}

// The part of the given share of those results.
EstimationPart madeUpPart(const EstimationParameters& params, EstimationShare share) {
    EstimationPart part;
    part.dataDigest = sha256Hex("the data");
    part.objects = 60;
    part.dimensions = 5;
    part.params = params;
    part.settings = {{"routine", "2"}, {"a name with spaces", "a value with %, \t and\nlines"}};
    // Holds what a line-based text has to escape: line ends, a tab, control bytes, bytes above 127
    // and '%' itself.
    part.consoleBefore = "banner\n\tworkingDir: out dir/ 100% \x01\x7f\xc3\xa9\n\n";
    part.share = share;
    // Comes after the share is set, since the part is the only place this call can learn which
    // units to take. The starts-at-limit count is not divided: each part gets the full 12.
    takeShareValues(part, madeUpResults(params));
    return part;
}

// Compares positions and the bytes of the values, so a NaN equals itself and -0.0 differs from
// 0.0, the reverse of ==. The order of the entries counts too. T must be a type without padding,
// such as double or int.
template <class T>
bool sameValues(const std::vector<std::pair<std::size_t, T>>& a, const std::vector<std::pair<std::size_t, T>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || std::memcmp(&a[i].second, &b[i].second, sizeof(T)) != 0) return false;
    }
    return true;
}

// The scores and eta contain NaN, so comparing them with == would fail even for identical results.
void expectSameBits(const EstimationResults& a, const EstimationResults& b) {
    EXPECT_TRUE(sameBits(a.scores, b.scores));
    EXPECT_TRUE(sameBits(a.eta, b.eta));
    EXPECT_TRUE(sameBits(a.lambdas, b.lambdas));
    EXPECT_EQ(a.scatteredCounts, b.scatteredCounts);
    EXPECT_EQ(a.startsAtLimit, b.startsAtLimit);
    EXPECT_EQ(a.numK, b.numK);
}

TEST(EstimationShards, APartKeepsEveryValueAndStringExactly) {
    EstimationParameters p = smallParameters();
    // The "%20" is meant literally: if '%' were not escaped when written, reading would turn it
    // into a space.
    p.workingDir = "a dir %20/with\ttab/";
    p.min_lambda = 0.1;  // not a short binary fraction
    // The smallest int, written as a difference because 2147483648 does not fit an int and so
    // cannot simply be negated as one.
    p.seed = -2147483647 - 1;
    p.maxIterations = 5;
    for (const EstimationShare share : {EstimationShare{0, 1}, EstimationShare{1, 3}, EstimationShare{6, 7}}) {
        EstimationPart part = madeUpPart(p, share);
        // The command line of darvolune estimate: words with spaces, an empty word, '%'.
        if (share.index == 1) part.commandLine = {"darvolune", "estimate", "", "a file name.txt", "100% %20", " "};
        const std::string text = partText(part);
        const EstimationPart back = parsePart(text, "x.part");
        // Writing the parsed part again must give the same text, which also covers the fields not
        // compared one by one below.
        EXPECT_EQ(partText(back), text);
        EXPECT_TRUE(sameValues(back.scores, part.scores));
        EXPECT_TRUE(sameValues(back.counts, part.counts));
        EXPECT_TRUE(sameValues(back.eta, part.eta));
        EXPECT_EQ(back.startsAtLimit, part.startsAtLimit);
        EXPECT_EQ(back.params.workingDir, p.workingDir);
        EXPECT_TRUE(sameBits(back.params.min_lambda, p.min_lambda));
        EXPECT_EQ(back.params.seed, p.seed);
        EXPECT_EQ(back.params.maxIterations, 5);
        EXPECT_EQ(back.settings, part.settings);
        EXPECT_EQ(back.consoleBefore, part.consoleBefore);
        EXPECT_EQ(back.commandLine, part.commandLine);
        EXPECT_EQ(back.share.index, share.index);
        EXPECT_EQ(back.share.count, share.count);
    }
}

TEST(EstimationShards, TheMergeOfPartsInAnyOrderIsTheWhole) {
    const EstimationParameters p = smallParameters();
    const EstimationResults whole = madeUpResults(p);
    std::vector<EstimationPart> parts;
    std::vector<std::string> names;
    // Out of order on purpose, and each part passes through its text first, so the merge sees what
    // it would see from files. names must stay parallel to parts.
    for (int s : {2, 0, 3, 1}) {
        parts.push_back(
            parsePart(partText(madeUpPart(p, EstimationShare{s, 4})), std::string("p").append(std::to_string(s))));
        names.push_back(std::string("p").append(std::to_string(s)));
    }
    EstimationResults merged = mergeParts(parts, names);
    // The merge adds the counts, and each made-up part carries the full 12, hence 48. The count is
    // then set back so that the remaining fields can be compared with the whole.
    EXPECT_EQ(merged.startsAtLimit, 4 * 12);
    merged.startsAtLimit = whole.startsAtLimit;
    expectSameBits(merged, whole);
}

// The text of a part with its last line signed again, as if written so.
std::string signedAgain(std::string text) {
    // The digest covers the bytes before the last "end " and not that word. Without a new
    // signature an edited part would be refused for its digest, and the check a case is aimed at
    // would never be reached.
    const std::size_t end = text.rfind("end ");
    text.resize(end);
    return text + "end " + sha256Hex(text) + "\n";
}

// Changes the first occurrence only. A text that is not found throws, so a change of the part's
// format stops the test instead of leaving a case with an unedited part.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no '" + from + "' in the part");
    return text.replace(at, from.size(), to);
}

// The leading line break ties the match to the start of a line, so the very first line cannot be
// removed. In "a\nbc\nd" with start "b", at is 1 and the next break is at 4, so 3 characters from
// position 2 go and "a\nd" remains.
std::string withoutLine(std::string text, const std::string& start) {
    const std::size_t at = text.find("\n" + start);
    if (at == std::string::npos) throw std::runtime_error("no line '" + start + "' in the part");
    return text.erase(at + 1, text.find('\n', at + 1) - at);
}

TEST(EstimationShards, AMalformedPartIsRefusedWithItsLine) {
    const EstimationParameters p = smallParameters();
    // Share index 1 is written as "shard 2 of 3": texts and messages count shards from 1, the code
    // from 0.
    const std::string good = partText(madeUpPart(p, EstimationShare{1, 3}));
    const std::string firstScore =
        good.substr(good.find("\nscore ") + 1, good.find('\n', good.find("\nscore ") + 1) - good.find("\nscore "));
    // A cell of shard 1 of 3.
    std::string foreignCell;
    // Units 0, 3, 6 and so on belong to share index 0, while the good part is index 1. Units that
    // are not cells are skipped, as they have no score line.
    for (std::size_t u = 0; foreignCell.empty(); u += 3) {
        const std::size_t task = estimationTaskOfUnit(p, u);
        if (task >= estimationCellCount(p)) continue;
        const std::size_t grid = static_cast<std::size_t>(p.int_lambda) + 1;
        const std::size_t numK = static_cast<std::size_t>(p.max_k - p.min_k + 1);
        // The reverse of the task numbering: task 21 on a grid of 4 with 4 K becomes "score 1 3 1
        // 0x0p+0".
        foreignCell = "score " + std::to_string(task / grid / numK) + " " +
                      std::to_string(p.min_k + static_cast<int>((task / grid) % numK)) + " " +
                      std::to_string(task % grid) + " 0x0p+0\n";
    }
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // Unsigned cases test the digest and the outer form; signed ones reach the checks of the
    // content. The plain 17.125 is refused although its value is right, because only the exact
    // spelling is accepted. The huge case claims 2^31 * 4 * (2^31 - 1) = 2^64 - 2^33 units, which
    // still fits 64 bits, so it cannot be caught by waiting for that product to wrap.
    const std::vector<Case> cases = {
        {"edited_value", replaced(good, "eta 3 0x1.12p+4", "eta 3 0x1.14p+4"), "does not match its digest"},
        {"truncated", good.substr(0, good.size() / 2), "truncated"},
        {"no_end", good.substr(0, good.rfind("end ")), "no 'end' line"},
        {"after_end", good + "score 0 2 0 0x0p+0\n", "text after the 'end' line"},
        {"not_a_part", "\teta\tlambda=0.2\t\nK=2 (mean)\tNA\t\n", "not a part of a darvolune estimation"},
        {"empty", "", "the part is empty"},
        {"missing_cell", signedAgain(withoutLine(good, "score ")), "lacks values of its shard 2 of 3"},
        {"cell_of_another_shard", signedAgain(replaced(good, firstScore, firstScore + foreignCell)),
         "outside its shard 2 of 3"},
        {"cell_twice", signedAgain(replaced(good, firstScore, firstScore + firstScore)), "given twice"},
        {"inexact_double", signedAgain(replaced(good, "eta 3 0x1.12p+4", "eta 3 17.125")),
         "not a value written exactly"},
        {"missing_parameter", signedAgain(withoutLine(good, "parameter seed ")), "the parameter seed is missing"},
        {"unknown_parameter", signedAgain(replaced(good, "parameter seed", "parameter sead")),
         "unknown parameter 'sead'"},
        {"K_outside", signedAgain(replaced(good, "eta 3 ", "eta 9 ")), "outside the estimation's K range"},
        {"no_such_shard", signedAgain(replaced(good, "shard 2 of 3", "shard 4 of 3")), "no such shard"},
        {"bad_escape", signedAgain(replaced(good, "console banner", "console ban%zzner")), "two capital hex digits"},
        // Refused before anything of the estimation's size is made.
        {"huge_estimation",
         signedAgain(replaced(replaced(good, "parameter CVnum 3", "parameter CVnum 2147483647"),
                              "parameter int_lambda 3", "parameter int_lambda 2147483646")),
         "too short to hold them"},
        {"line_without_end", "darvolune estimation part 1\ndata-sha256 00", "ends in the middle of a line"},
        {"command_line_count",
         signedAgain(replaced(good, "console banner", "command-line 3 darvolune estimate\nconsole banner")),
         "'command-line' gives 3 words but holds 2"},
        {"command_line_twice",
         signedAgain(replaced(good, "console banner", "command-line 1 a\ncommand-line 1 a\nconsole banner")),
         "'command-line' given twice"},
    };
    for (const Case& c : cases) {
        // Only a Failure is caught; another exception type ends the test as an error. An accepted
        // part is recorded without stopping, so the remaining cases still run.
        try {
            parsePart(c.text, "w/x.part");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const Failure& failure) {
            const std::string what = failure.what();
            // Even the empty text must be reported with the part's name and a line number.
            EXPECT_NE(what.find("part w/x.part, line "), std::string::npos) << c.name << ": " << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
        }
    }
}

TEST(EstimationShards, TheMergeRefusesPartsThatDoNotBelongTogether) {
    const EstimationParameters p = smallParameters();
    auto part = [&](int s, int n) { return madeUpPart(p, EstimationShare{s, n}); };
    EstimationPart otherData = part(2, 3);
    otherData.dataDigest = sha256Hex("other data");
    EstimationPart otherSeed = part(2, 3);
    otherSeed.params.seed = 8;
    EstimationPart otherLambda = part(2, 3);
    // The next double above 2, which is 2 + 2^-51. The message has to print both values in
    // hexadecimal, as a shorter decimal form could show 2 for both.
    otherLambda.params.max_lambda = 2.0000000000000004;
    EstimationPart otherSetting = part(2, 3);
    otherSetting.settings[0].second = "3";
    EstimationPart otherConsole = part(2, 3);
    otherConsole.consoleBefore += "x";
    EstimationPart otherEta = part(1, 2);
    // Eta entries are numbered from 0, so k == 2 is K = 4 with min_k = 2. Units of one K lie in
    // both shards, so both parts carry its eta and the merge can compare them.
    for (auto& [k, value] : otherEta.eta) {
        if (k == 2) value = 1.0;
    }
    struct Case {
        const char* name;
        std::vector<EstimationPart> parts;
        std::string message;
    };
    // Where shards are missing, they are listed in ascending order whatever the order of the
    // parts: indices 3 and 1 of 4 leave shards 1 and 3.
    const std::vector<Case> cases = {
        {"missing_one", {part(0, 3), part(2, 3)}, "shard 2 of 3 is missing"},
        {"missing_two", {part(3, 4), part(1, 4)}, "shards 1, 3 of 4 are missing"},
        {"twice", {part(0, 3), part(1, 3), part(2, 3), part(1, 3)}, "shard 2 of 3 is given more than once: p1, p3"},
        {"other_count", {part(0, 3), part(1, 2)}, "one is shard 1 of 3, the other shard 2 of 2"},
        {"other_data", {part(0, 3), part(1, 3), otherData}, "their data files differ in content"},
        {"other_seed", {part(0, 3), part(1, 3), otherSeed}, "seed is 7 in one and 8 in the other"},
        {"other_lambda", {part(0, 3), part(1, 3), otherLambda}, "max_lambda is 0x1p+1 in one and 0x1.0000000000001p+1"},
        {"other_routine", {part(0, 3), part(1, 3), otherSetting}, "routine is 2 in one and 3 in the other"},
        {"other_console", {part(0, 3), part(1, 3), otherConsole}, "their console text differs"},
        {"eta_disagrees", {part(0, 2), otherEta}, "disagree on eta for K=4"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        // Names follow the position in the list, not the shard, so "p1, p3" points at the second
        // and fourth part given.
        for (std::size_t i = 0; i < c.parts.size(); ++i) names.push_back(std::string("p").append(std::to_string(i)));
        try {
            mergeParts(c.parts, names);
            ADD_FAILURE() << c.name << ": merged";
        } catch (const Failure& failure) {
            EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos)
                << c.name << ": " << failure.what();
            EXPECT_EQ(failure.status(), 1) << c.name;
        }
    }
}

TEST(EstimationShards, Sha256OfKnownTexts) {
    // FIPS 180-2 examples.
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A file that cannot be read must throw, not yield the digest of no bytes.
    EXPECT_THROW(sha256OfFile("/nonexistent/data.txt"), Failure);
}

TEST(EstimationShards, Sha256AtEveryPaddingBoundaryAndInAnyPieces) {
    // FIPS 180-2: the two-block message; then messages of bytes (7 i + 3) mod 256 whose
    // lengths put the padding's 1 bit and length at the ends of one or two blocks; a
    // million 'a' (FIPS 180-2) added in pieces of every size around a block's.
    const struct {
        // Padding takes at least 9 bytes, one for the 1 bit and 8 for the length. So 55 bytes just
        // fill one block of 64 and 56 need a second; in the same way 119 fill two blocks and 120
        // need a third.
        std::size_t length;
        const char* digest;
    } cases[] = {
        {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
        {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
        {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
        {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
        {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
        {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
        {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
        {127, "a8d23e75d936f303d248888d9b165ee543f4cbafcad3c9dd2a79bd84faa11d07"},
        {128, "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
    };
    const std::string million(1000000, 'a');
    // The sizes add up to 5424, which is 48 more than a multiple of 64, so successive rounds begin
    // at offsets 0, 48, 32 and 16 within a block. The first round also fills a block exactly, with
    // 1 + 63.
    const std::size_t pieces[] = {1, 63, 64, 65, 7, 128, 1000, 4096};
    auto hexOf = [&](std::string_view bytes) {
        Sha256 digest;
        digest.add(bytes.data(), bytes.size());
        return digest.hex();
    };
    EXPECT_EQ(hexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    for (const auto& c : cases) {
        std::string bytes;
        // The mask wraps the value at 256: i = 36 gives 255 and i = 37 gives 262 & 255 = 6. Bytes
        // above 127 occur, so a char wrongly widened with its sign would change the digest.
        for (std::size_t i = 0; i < c.length; ++i) bytes += static_cast<char>((i * 7 + 3) & 255);
        EXPECT_EQ(hexOf(bytes), c.digest) << c.length << " bytes";
    }
    Sha256 digest;
    std::size_t at = 0;
    for (std::size_t p = 0; at < million.size(); ++p) {
        // The last piece is cut to what is left: after 184 full rounds and seven more pieces, 656
        // bytes remain where 4096 would be next.
        const std::size_t size = std::min(pieces[p % std::size(pieces)], million.size() - at);
        digest.add(million.data() + at, size);
        at += size;
    }
    EXPECT_EQ(digest.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace darvolune
