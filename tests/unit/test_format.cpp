// Number formatting: the console's default form for doubles, "%f", and the
// significant-digit form used in file names.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "common/format.hpp"

namespace darvolune {
namespace {

// Pins the exact text that formatDouble, appendDouble, formatFixed and formatSignificant produce
// for chosen doubles. Two suites are table driven: a case struct pairs the input with the expected
// string, INSTANTIATE_TEST_SUITE_P feeds the tables to a single TEST_P body, and the PrintTo
// overloads label the cases in gtest's messages. The expected strings are literals, so a form such
// as the three-digit exponent in 1e-007 must come out the same whatever the C runtime's own printf
// does.
struct DoubleCase {
    double value;
    const char* text;
};

// gtest finds this through argument-dependent lookup, so it must stay in the namespace of
// DoubleCase; otherwise gtest falls back to dumping the raw bytes of the struct.
void PrintTo(const DoubleCase& c, std::ostream* os) { *os << c.text; }

class FormatDoubleTest : public testing::TestWithParam<DoubleCase> {};

TEST_P(FormatDoubleTest, DefaultForm) {
    const DoubleCase& c = GetParam();
    EXPECT_EQ(formatDouble(c.value), c.text);
    // The prefix makes a version that overwrites the string fail: for 0.5 the result must be x, a
    // tab, then 0.5.
    std::string out = "x\t";
    appendDouble(out, c.value);
    EXPECT_EQ(out, std::string("x\t") + c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FormatDoubleTest,
    testing::Values(DoubleCase{1e-7, "1e-007"}, DoubleCase{1234567.0, "1.23457e+006"}, DoubleCase{0.5, "0.5"},
                    DoubleCase{1.0, "1"}, DoubleCase{0.1, "0.1"}, DoubleCase{2.0, "2"},
                    DoubleCase{1.5e20, "1.5e+020"}, DoubleCase{1.0 / 3.0, "0.333333"}, DoubleCase{1e-5, "1e-005"},
                    DoubleCase{0.0, "0"}, DoubleCase{-2.5, "-2.5"}, DoubleCase{-1e-7, "-1e-007"},
                    DoubleCase{-1234567.0, "-1.23457e+006"}, DoubleCase{-1.0 / 3.0, "-0.333333"},
                    // The switch between the fixed and the exponent form.
                    DoubleCase{1e-4, "0.0001"}, DoubleCase{0.0001234567, "0.000123457"},
                    DoubleCase{123456.0, "123456"}, DoubleCase{100000.0, "100000"}, DoubleCase{1e6, "1e+006"},
                    // Rounding to six digits can move the value into the exponent form.
                    DoubleCase{999999.5, "1e+006"},
                    // Exponents of three digits keep their width.
                    DoubleCase{1e100, "1e+100"}, DoubleCase{1.5e-300, "1.5e-300"}, DoubleCase{2.5e-10, "2.5e-010"},
                    DoubleCase{1.0000000150474662e30, "1e+030"},
                    // Six digits rounded from the exact binary value: just below a half,
                    // exact halves to even, and the last digits dropped when zero.
                    DoubleCase{999999.4999, "999999"}, DoubleCase{99999.95, "99999.9"},
                    DoubleCase{123456.5, "123456"}, DoubleCase{123457.5, "123458"}, DoubleCase{2.675, "2.675"},
                    DoubleCase{1.0000005, "1"}, DoubleCase{0.30000000000000004, "0.3"},
                    DoubleCase{0.00010000049999, "0.0001"}, DoubleCase{9.99995e-5, "9.99995e-005"},
                    DoubleCase{-0.075685, "-0.075685"}, DoubleCase{-0.0, "-0"},
                    DoubleCase{5e-324, "4.94066e-324"}));

// The default form is printf's "%.6g" (std::to_chars, general, precision 6) with the
// exponent widened to three digits, for every double: random bit patterns, values of
// every size near 1, values a few units in the last place from a rounding boundary
// of six digits (and on it), and short decimals as data files hold them.
TEST(AppendDoubleTest, SameAsTheGeneralFormWithSixDigits) {
    auto general = [](double value) {
        char buf[40];
        const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
        std::string text(buf, res.ptr);
        const std::size_t e = text.find('e');
        if (e != std::string::npos && text.size() - (e + 2) < 3) text.insert(e + 2, 3 - (text.size() - (e + 2)), '0');
        return text;
    };
    std::mt19937_64 gen(20270101);
    long differ = 0;
    for (long i = 0; i < 400000; ++i) {
        double v = 0.0;
        switch (i % 4) {
            case 0: {
                const std::uint64_t b = gen();
                std::memcpy(&v, &b, sizeof v);
                break;
            }
            case 1:
                v = std::ldexp(std::uniform_real_distribution<double>(0.5, 1.0)(gen), static_cast<int>(gen() % 50) - 20);
                break;
            case 2: {
                const double boundary = (static_cast<double>(100000 + gen() % 900000) + 0.5) *
                                        std::pow(10.0, static_cast<int>(gen() % 12) - 11);
                std::uint64_t b;
                std::memcpy(&b, &boundary, sizeof b);
                b += gen() % 7 - 3;
                std::memcpy(&v, &b, sizeof v);
                break;
            }
            default: {
                char text[40];
                std::snprintf(text, sizeof text, "%.*f", static_cast<int>(gen() % 8),
                              std::uniform_real_distribution<double>(-5.0, 5.0)(gen) *
                                  std::pow(10.0, static_cast<int>(gen() % 8) - 4));
                v = std::strtod(text, nullptr);
                break;
            }
        }
        if (gen() % 2 == 0) v = -v;
        std::string out;
        appendDouble(out, v);
        const std::string expected = general(v);
        if (out != expected && ++differ <= 5) ADD_FAILURE() << std::hexfloat << v << ": " << out << ", not " << expected;
    }
    EXPECT_EQ(differ, 0);
}

TEST(AppendDoubleTest, AppendsWithoutTouchingWhatIsThere) {
    std::string out;
    appendDouble(out, 0.5);
    out += '\t';
    appendDouble(out, 1e-7);
    out += '\t';
    appendDouble(out, 42.0);
    EXPECT_EQ(out, "0.5\t1e-007\t42");
}

TEST(FormatFixedTest, SixDecimals) {
    EXPECT_EQ(formatFixed(1.5), "1.500000");
    EXPECT_EQ(formatFixed(-0.25), "-0.250000");
    EXPECT_EQ(formatFixed(0.0), "0.000000");
    // Half of the last decimal place is 5e-7, so 4e-7 drops to zero and 6e-7 rounds up to one
    // unit.
    EXPECT_EQ(formatFixed(4e-7), "0.000000");
    EXPECT_EQ(formatFixed(6e-7), "0.000001");
    // 1e20 is exactly representable as a double, so its digits are plain zeros, and this form
    // never switches to an exponent here.
    EXPECT_EQ(formatFixed(1e20), "100000000000000000000.000000");
}

TEST(FormatFixedTest, TheLargestDoubleIsWrittenWhole) {
    const std::string text = formatFixed(-DBL_MAX);
    // ASSERT rather than EXPECT, because on a text shorter than 23 characters the subtraction
    // below would wrap and substr would throw.
    ASSERT_EQ(text.size(), 317u);  // sign, 309 integer digits, point, 6 decimals
    EXPECT_EQ(text.substr(0, 26), "-1797693134862315708145274");
    // These digits lie far beyond the 17th, so padding a shortened decimal form with zeros would
    // fail.
    EXPECT_EQ(text.substr(text.size() - 23), "4026184124858368.000000");
}

struct SignificantCase {
    double value;
    int digits;
    const char* text;
};

void PrintTo(const SignificantCase& c, std::ostream* os) { *os << c.text << " (" << c.digits << " digits)"; }

// Four instantiations share this fixture; their prefixes must stay distinct within the suite.
class FormatSignificantTest : public testing::TestWithParam<SignificantCase> {};

TEST_P(FormatSignificantTest, FileNameForm) {
    const SignificantCase& c = GetParam();
    char shown[64];
    // Seventeen significant digits identify a double uniquely, so a failure shows the value really
    // stored: 2.675 appears as 2.6749999999999998, which explains an expected 2.67.
    std::snprintf(shown, sizeof shown, "%.17g", c.value);
    EXPECT_EQ(formatSignificant(c.value, c.digits), c.text) << shown << " with " << c.digits << " digits";
}

// The documented table of the result file names.
INSTANTIATE_TEST_SUITE_P(Table, FormatSignificantTest,
                         testing::Values(SignificantCase{1, 3, "1."}, SignificantCase{0.5, 3, "0.5"},
                                         SignificantCase{10, 3, "10."}, SignificantCase{100, 3, "100"},
                                         SignificantCase{123.456, 3, "123"}, SignificantCase{1.23456, 3, "1.23"},
                                         SignificantCase{1000, 3, "1.e+003"}, SignificantCase{0.05, 3, "5.e-002"},
                                         SignificantCase{0.0123, 3, "1.23e-002"}, SignificantCase{0, 3, "0."},
                                         SignificantCase{0.5, 4, "0.5"}, SignificantCase{2, 4, "2."}));

INSTANTIATE_TEST_SUITE_P(
    Rounding, FormatSignificantTest,
    testing::Values(
        // A first dropped digit of 5 rounds up.
        SignificantCase{1.125, 3, "1.13"}, SignificantCase{1.0625, 4, "1.063"},
        // Rounding starts from the 17-digit form 1.2150000000000000e-01, not from the
        // exact binary value just below 0.1215.
        SignificantCase{0.1215, 3, "0.122"},
        // 2.6749999999999998: the 17-digit form is below the tie.
        SignificantCase{2.675, 3, "2.67"},
        // The exponent is taken before rounding; a carry adds a digit.
        SignificantCase{9999.6, 3, "1.e+004"}, SignificantCase{99.96, 3, "100."}, SignificantCase{0.9996, 3, "1."},
        SignificantCase{123456789, 4, "1.235e+008"}, SignificantCase{1234.5, 4, "1235"},
        SignificantCase{0.10005, 4, "0.1001"}));

// In these tables, nonzero magnitudes from 0.1 to below 10^digits use the fixed form and others
// the exponent form: 0.1234 stays fixed, 0.095 becomes 9.5e-002, and 1000 with 3 digits becomes
// 1.e+003.
INSTANTIATE_TEST_SUITE_P(
    FormsAndZeros, FormatSignificantTest,
    testing::Values(SignificantCase{0.25, 4, "0.25"}, SignificantCase{10, 4, "10."},
                    SignificantCase{0.001, 4, "1.e-003"}, SignificantCase{0.1234, 4, "0.1234"},
                    SignificantCase{2.5, 3, "2.5"}, SignificantCase{1000, 3, "1.e+003"}, SignificantCase{0, 3, "0."},
                    SignificantCase{0.15, 3, "0.15"}, SignificantCase{0.999, 3, "0.999"},
                    SignificantCase{9.96, 3, "9.96"}, SignificantCase{1.5e20, 3, "1.5e+020"},
                    SignificantCase{1e-300, 3, "1.e-300"}, SignificantCase{1e-10, 4, "1.e-010"},
                    SignificantCase{0.095, 2, "9.5e-002"},
                    // One digit: no decimals, so no point.
                    SignificantCase{5, 1, "5"}, SignificantCase{0.5, 1, "0.5"}));

// Rounding works on the magnitude: -1.125 gives -1.13, mirroring the positive case, where rounding
// ties towards plus infinity would give -1.12.
INSTANTIATE_TEST_SUITE_P(Negative, FormatSignificantTest,
                         testing::Values(SignificantCase{-1, 3, "-1."}, SignificantCase{-0.05, 3, "-5.e-002"},
                                         SignificantCase{-123.456, 3, "-123"}, SignificantCase{-2.5, 4, "-2.5"},
                                         SignificantCase{-0.0123, 3, "-1.23e-002"},
                                         SignificantCase{-99.96, 3, "-100."}, SignificantCase{-1.125, 3, "-1.13"}));

}  // namespace
}  // namespace darvolune
