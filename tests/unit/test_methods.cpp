// The method table of the command line: the usage lines, the list of routines and
// methods and the argument counts made from it keep their bytes; every row is whole.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.hpp"
#include "driver/methods.hpp"
#include "driver/parameter_checks.hpp"

namespace darvolune {
namespace {

// The comparison covers spacing as well as words. Descriptions start in one column, and the
// arguments of method w run past it, so its description moves to a line of its own, padded to that
// same column.
TEST(MethodTable, UsageLinesKeepTheirBytes) {
    EXPECT_EQ(methodUsageLines(),
              "  routine 1 (clustering):\n"
              "    1 workingDir dataFile k K EMnum seed                       K-means\n"
              "    1 workingDir dataFile m K EMnum seed                       K-medoids (medians)\n"
              "    1 workingDir dataFile p K EMnum seed lambda                penalized K-means\n"
              "    1 workingDir dataFile w K EMnum seed lambda alpha tau priorInfoFile\n"
              "                                                               penalized and weighted K-means\n"
              "  routines 2 and 3 (estimation of K and lambda):\n"
              "    2 workingDir dataFile p min_k max_k min_lambda max_lambda int_lambda EMnum seed CVnum\n"
              "    2 workingDir dataFile k|m min_k max_k EMnum seed CVnum subPerc   (echo only)\n");
    // The block has to appear in the full help unbroken, so text inserted between its lines there
    // fails this check.
    EXPECT_NE(usageText().find(methodUsageLines()), std::string::npos);
}

// Unlike the usage lines, this list ends without a newline.
TEST(MethodTable, SelectionListKeepsItsBytes) {
    EXPECT_EQ(selectionList(),
              "  routine 1, method k: K-means\n"
              "  routine 1, method m: K-medoids (medians)\n"
              "  routine 1, method p: penalized K-means\n"
              "  routine 1, method w: penalized and weighted K-means\n"
              "  routines 2 and 3, method p: the estimation of K and lambda\n"
              "  routines 2 and 3, methods k and m: an echo of the parameters only\n"
              "(the method is the first letter of its argument, in lower case; see darvolune --help)");
}

// The count includes the routine, folder, data file and method letter. Routine 1 with k adds K,
// EMnum and seed, giving 7; p adds lambda for 8; w adds alpha, tau and the prior file for 11.
TEST(MethodTable, ArgumentCountsPerRoutineAndMethod) {
    struct Case {
        int routine;
        char method;
        int count;
    };
    // The cases with 4 select nothing: a letter the routine lacks, an unknown letter, a routine
    // number out of range, or an empty method. Only the four leading arguments are then required.
    const std::vector<Case> cases = {
        {1, 'k', 7},  {1, 'm', 7},  {1, 'p', 8},  {1, 'w', 11}, {2, 'p', 12}, {3, 'p', 12}, {2, 'k', 10},
        {3, 'm', 10}, {2, 'w', 4},  {1, 'x', 4},  {0, 'k', 4},  {4, 'p', 4},  {1, '\0', 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(requiredArguments(c.routine, c.method), c.count) << c.routine << " " << c.method;
        // This equivalence holds because each selectable method takes at least one argument of its
        // own; a method without any would need a different test here.
        EXPECT_EQ(selectsSomething(c.routine, c.method), c.count > 4) << c.routine << " " << c.method;
    }
}

TEST(MethodTable, EveryRowIsWholeAndSelectedOnce) {
    // The key pairs family with letter because a letter may recur across families: k is both a
    // clustering method and an estimation echo.
    std::set<std::pair<RoutineFamily, char>> seen;
    for (const MethodSpec& spec : methodTable()) {
        SCOPED_TRACE(std::string(1, spec.letter));
        EXPECT_TRUE(seen.insert({spec.family, spec.letter}).second) << "two rows select the same method";
        EXPECT_NE(spec.run, nullptr);
        EXPECT_NE(*spec.name, '\0');
        EXPECT_NE(*spec.description, '\0');
        // A fresh set for each row: values are looked up by name within one row, so K may appear
        // in several rows but not twice in one.
        std::set<std::string> names;
        for (const ArgumentSpec& argument : spec.arguments) {
            EXPECT_TRUE(names.insert(argument.name).second) << "argument " << argument.name << " twice";
        }
        // A name part is a number among the row's arguments.
        for (const NamePartSpec& part : spec.nameParts) {
            bool found = false;
            for (const ArgumentSpec& argument : spec.arguments) {
                // Text arguments do not count as a match, so a part naming the prior file would
                // fail.
                found = found || (std::string(argument.name) == part.argument && argument.kind != ArgumentKind::text);
            }
            EXPECT_TRUE(found) << "name part " << part.argument;
        }
    }
    // Every routine selects at least one method.
    for (const RoutineSpec& routine : routineTable()) {
        bool any = false;
        for (const MethodSpec& spec : methodTable()) any = any || spec.family == routine.family;
        EXPECT_TRUE(any) << routine.number;
    }
}

TEST(MethodTable, ArgumentsAreReadByNameWithTheProgramsReadings) {
    const MethodSpec* spec = findMethod(1, 'w');
    ASSERT_NE(spec, nullptr);
    // The first four entries are the leading arguments, so K is "3x", EMnum " 20" and seed "-7".
    // Trailing letters and leading blanks are tolerated, and "abc" reads as 0 instead of being
    // refused.
    const std::vector<std::string> positional = {"1", "out/", "genes.txt", "w", "3x", " 20", "-7",
                                                 "0.5e1", "abc", "1e400", "prior.txt"};
    const MethodArguments arguments(*spec, positional);
    EXPECT_EQ(arguments.integer("K"), 3);
    EXPECT_EQ(arguments.integer("EMnum"), 20);
    EXPECT_EQ(arguments.integer("seed"), -7);
    EXPECT_EQ(arguments.real("lambda"), 5.0);
    EXPECT_EQ(arguments.real("alpha"), 0.0);
    EXPECT_EQ(arguments.text("priorInfoFileName"), "prior.txt");
    EXPECT_FALSE(arguments.has("min_k"));
    // Asking for a name outside the row throws, so callers unsure of the row must ask has() first.
    EXPECT_THROW(arguments.integer("min_k"), std::logic_error);
    // Here lambda is 2, alpha 0.5 and tau 2. Whole reals keep a trailing point, giving "2.", while
    // K, EMnum and seed stay out of these parts.
    EXPECT_EQ(resultNameParts(*spec, MethodArguments(*spec, {"1", "o/", "g", "w", "4", "30", "12", "2", "0.5", "2",
                                                             "p.txt"})),
              "_lambda2._alpha0.5_tau2.");
}

}  // namespace
}  // namespace darvolune
