#include "common/format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>

namespace darvolune {

namespace {

// floor(log10(2^b)) for -14 <= b <= 19, at index b + 14: the decimal exponent of 2^b,
// that of the values of binary exponent b or one less.
constexpr signed char kDecimalBelow[34] = {-5, -4, -4, -4, -4, -3, -3, -3, -2, -2, -2, -1, -1, -1, 0, 0, 0,
                                           0,  1,  1,  1,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  5, 5, 5};

// "00" to "99".
constexpr char kTwoDigits[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t kPowersOfTen[11] = {1,         10,         100,        1000,        10000,      100000,
                                            1000000,   10000000,   100000000,  1000000000,  10000000000};

// The fixed form of writeDouble, from the value's exact binary digits: for values whose
// six significant digits have a decimal exponent from -4 to 5 (the fixed form), the
// digits are the value times a power of ten rounded to the nearest whole number, found
// exactly in 128-bit integers. Returns the end of what it wrote at p, or null for every
// other value (zero, below 1e-4, from 999999.5 on, not finite) and for an exact tie
// between two roundings: the general formatting takes those. It may write up to 16
// bytes from p (kDoubleChars, below), past the end it returns.
//
// The digits are found once, the exponent's two candidates side by side, and the text
// is laid out in two overlapping eight-byte stores instead of a character at a time.
// (Selections by masks instead of branches were slower: the end of each value, where
// the next one starts, then waits for all of its arithmetic.)
char* writeFixedSix(char* p, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const int binary = biased - 1023;  // 2^binary <= |value| < 2^(binary + 1)
    // 2^-14 < 1e-4 and 2^20 > 1e6: outside, no fixed form with six digits.
    if (biased == 0 || binary < -14 || binary > 19) return nullptr;
    const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int shift = 52 - binary;  // |value| = mantissa / 2^shift, 33 <= shift <= 66
    using Wide = unsigned __int128;
    // The decimal exponent e, 10^e <= |value| < 10^(e + 1), is that of 2^binary (below)
    // or one more: one more when |value| x 10^(5 - below) reaches 10^6.
    const int below = kDecimalBelow[binary + 14];  // -5 to 5
    const Wide scaledBelow = static_cast<Wide>(mantissa) * kPowersOfTen[5 - below];
    const Wide scaledAbove = static_cast<Wide>(mantissa) * kPowersOfTen[std::max(0, 4 - below)];
    const bool up = scaledBelow >= static_cast<Wide>(1000000) << shift;
    int e = below + (up ? 1 : 0);
    const Wide scaled = up ? scaledAbove : scaledBelow;  // |value| x 10^(5 - e) x 2^shift
    if (e < -4 || e > 5) return nullptr;
    std::uint64_t whole = static_cast<std::uint64_t>(scaled >> shift);
    const Wide rest = scaled - (static_cast<Wide>(whole) << shift);
    const Wide half = static_cast<Wide>(1) << (shift - 1);
    if (rest == half) return nullptr;
    whole += rest > half ? 1 : 0;
    std::uint32_t n = static_cast<std::uint32_t>(whole);  // 100000 to 1000000
    if (n == 1000000) {
        n = 100000;
        if (++e > 5) return nullptr;
    }
    // The six digits, and the trailing zeros among them (the first digit is not 0).
    const std::uint32_t high = n / 10000, middle = n / 100 % 100, low = n % 100;
    char digits[16];
    std::memcpy(digits, kTwoDigits + 2 * high, 2);
    std::memcpy(digits + 2, kTwoDigits + 2 * middle, 2);
    std::memcpy(digits + 4, kTwoDigits + 2 * low, 2);
    std::memset(digits + 6, '0', 10);
    const int zeros = (low % 10 == 0 ? 1 : 0) + (low == 0 ? 1 : 0) + (low == 0 && middle % 10 == 0 ? 1 : 0) +
                      (low == 0 && middle == 0 ? 1 : 0) + (low == 0 && middle == 0 && high % 10 == 0 ? 1 : 0);
    const int used = 6 - zeros;
    *p = '-';
    p += bits >> 63;
    // e >= 0: the first e + 1 digits, then the point and the others if any are left;
    // e < 0: "0.", -e - 1 zeros, the digits. Eight bytes at a time, the second store
    // over the first.
    static constexpr char kZeroPoint[8] = {'0', '.', '0', '0', '0', '0', '0', '0'};
    const bool small = e < 0;
    const int integral = e + 1;
    std::memcpy(p, small ? kZeroPoint : digits, 8);
    std::memcpy(small ? p + 1 - e : p + integral + 1, small ? digits : digits + integral, 8);
    p[small ? 1 : integral] = '.';
    const int length = small ? 1 - e + used : used > integral ? used + 1 : integral;
    return p + length;
}

// The room writeDouble takes: the longest of its forms has 13 characters
// ("-1.23457e-308"), and the fixed form may write scratch bytes past its end within it.
constexpr std::size_t kDoubleChars = 16;

// appendDouble's characters written at out, which has room for kDoubleChars; returns
// their end.
char* writeDouble(char* out, double value) {
    if (char* end = writeFixedSix(out, value)) return end;
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    const char* end = res.ptr;
    const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<std::size_t>(end - buf)));
    if (e == nullptr) return std::copy(static_cast<const char*>(buf), end, out);
    // to_chars writes at least two exponent digits; the console shows at least three.
    out = std::copy(static_cast<const char*>(buf), e + 2, out);  // mantissa, 'e' and the sign
    const char* digits = e + 2;
    for (std::ptrdiff_t n = end - digits; n < 3; ++n) *out++ = '0';
    return std::copy(digits, end, out);
}

}  // namespace

void appendDouble(std::string& out, double value) {
    char buf[kDoubleChars];
    out.append(buf, writeDouble(buf, value));
}

std::string formatDouble(double value) {
    std::string s;
    appendDouble(s, value);
    return s;
}

std::string formatFixed(double value) {
    // The largest double has 309 integer digits; with sign, point, six decimals and the terminator
    // that makes 318 characters.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%f", value);
    return buf;
}

std::string formatSignificant(double value, int digits) {
    if (!std::isfinite(value)) return formatDouble(value);
    if (digits < 1) digits = 1;
    if (digits > 17) digits = 17;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.16e", value);
    // buf: [-]d.dddddddddddddddde[+-]XX
    const char* p = buf;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    char d[17];
    d[0] = *p++;
    ++p;  // the point
    for (int i = 1; i < 17; ++i) d[i] = *p++;
    ++p;  // 'e'
    int exponent = std::atoi(p);
    // Zero is printed with exponent 0; -1 selects the fixed form without an integer digit, which
    // gives "0.".
    if (value == 0.0) exponent = -1;

    // Round the 17-digit form at the last kept digit; a carry out of the first digit
    // gives one more leading digit.
    std::string kept(d, d + digits);
    if (digits < 17 && d[digits] >= '5') {
        int i = digits - 1;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
        if (i >= 0) {
            ++kept[static_cast<std::size_t>(i)];
        } else {
            kept.insert(kept.begin(), '1');
        }
    }
    // With 3 digits, 9.996 turns "999" into "1000".
    const bool carried = static_cast<int>(kept.size()) > digits;

    std::string out;
    if (negative) out.push_back('-');
    if (exponent < -1 || exponent > digits - 1) {
        int shown = exponent;
        // The carry raises the exponent and the surplus last zero goes: 9996 with 3 digits gives
        // "1.e+004".
        if (carried) {
            ++shown;
            kept.pop_back();
        }
        std::string mantissa = kept.substr(1);
        while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
        out.push_back(kept[0]);
        out.push_back('.');
        out += mantissa;
        char expbuf[16];
        std::snprintf(expbuf, sizeof expbuf, "e%c%03d", shown < 0 ? '-' : '+', shown < 0 ? -shown : shown);
        out += expbuf;
        return out;
    }
    // Fixed form with digits - 1 - exponent decimals; a carry adds an integer digit.
    const int decimals = digits - 1 - exponent;
    // For 9.996 with 3 digits, "1000" has 2 decimals and so 2 integer digits: "10.". For 0.25
    // there are none, and a '0' is written instead.
    const int intDigits = static_cast<int>(kept.size()) - decimals;
    if (intDigits > 0) {
        out.append(kept, 0, static_cast<std::size_t>(intDigits));
    } else {
        out.push_back('0');
    }
    if (decimals > 0) {
        std::string fraction = kept.substr(static_cast<std::size_t>(intDigits > 0 ? intDigits : 0));
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        out.push_back('.');
        out += fraction;
    }
    return out;
}

}  // namespace darvolune
