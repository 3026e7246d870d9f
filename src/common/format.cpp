/*
 * Turns doubles into text in three forms. The general form comes from to_chars with its exponent
 * padded, and the fixed one straight from printf. The form for file names rounds a 17-digit
 * decimal string by hand and passes infinities and NaN to the general form.
 */
#include "common/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace darvolune {

void appendDouble(std::string& out, double value) {
    char buf[40];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    char* end = res.ptr;
    // Without an 'e' there is no exponent to pad; "inf" and "nan" also leave here.
    char* e = static_cast<char*>(std::memchr(buf, 'e', static_cast<std::size_t>(end - buf)));
    if (e == nullptr) {
        out.append(buf, end);
        return;
    }
    // to_chars writes at least two exponent digits; the console shows at least three.
    out.append(buf, e + 2);  // mantissa, 'e' and the sign
    const char* digits = e + 2;
    // "1e-07" has two exponent digits, so one zero is added: "1e-007".
    for (std::ptrdiff_t n = end - digits; n < 3; ++n) out.push_back('0');
    out.append(digits, static_cast<std::size_t>(end - digits));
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
