#pragma once
// The program's entry: banner, command line, echo of the parameters, the data matrix,
// and the dispatch on the routine number and the method letter. Every parameter comes
// from a fixed position; options go before the positional arguments.
#include <string>
#include <vector>

#include "common/console.hpp"

namespace darvolune {

// The standard atoi and atof readings: leading blanks skipped, the longest valid
// prefix converted, the rest ignored, 0 when there is none ("5x" -> 5, "x" -> 0).
int convertInteger(const std::string& text);
double convertReal(const std::string& text);

// The fifteen banner lines and the empty line after them.
std::string bannerText();

// The usage text (routines, methods, their positional arguments and the options).
std::string usageText();

// How many positional arguments (routineNum first) a routine and method need.
int requiredArguments(int routineNum, char method);

// Runs the program on the arguments after the program's name. Returns the exit status;
// throws Failure or Abort for main to report.
int runProgram(const std::vector<std::string>& args, Console& console);

}  // namespace darvolune
