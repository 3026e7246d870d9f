#pragma once
// Number formatting shared by the console and every output file.
#include <string>

namespace darvolune {

// The default format for doubles: at most 6 significant digits in the general form
// (fixed or exponent), trailing zeros and a trailing point dropped, and an exponent
// of at least three digits with its sign: 0.5, 1, 1e-007, 1.23457e+006.
void appendDouble(std::string& out, double value);
std::string formatDouble(double value);

// "%f": fixed notation with six decimals.
std::string formatFixed(double value);

// A double with `digits` significant digits as used in file names: the value's
// 17-significant-digit decimal form rounded at the last kept digit, fixed form when
// the exponent e satisfies -1 <= e <= digits - 1 (e = -1 for 0), otherwise
// d.ddde+XXX; trailing zeros behind the point are removed, the point stays.
// 1 -> "1.", 100 -> "100", 1000 -> "1.e+003", 0.05 -> "5.e-002".
std::string formatSignificant(double value, int digits);

}  // namespace darvolune
