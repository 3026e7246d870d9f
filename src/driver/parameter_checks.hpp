#pragma once
// The checks of the positional arguments that need no data: made after the echo of the
// routine, the folder, the data file and the method, before the data file is read.
// They refuse (Failure, status 1) what would give nonsense, warn (warn()) about values
// that keep their documented but surprising meaning, and say when a routine and method
// select nothing. The checks that need the data (K against the number of objects) and
// the estimation's own checks come later, where they were.
#include <string>
#include <vector>

namespace darvolune {

// Whether the routine number and method letter select a row of the method table
// (methods.hpp): routine 1 with k, m, p or w; routines 2 and 3 with p (the estimation) or
// k and m (an echo only).
bool selectsSomething(int routineNum, char method);

// The routines and methods, one per line, for the message about a selection of nothing.
std::string selectionList();

// The message (and exit status 2) for a routine and method that select nothing.
std::string selectsNothingMessage(int routineNum, const std::string& methodWord);

// The one-line note for routines 2 and 3 with k or m, which only echo.
std::string echoOnlyNote(int routineNum, char method);

// For a combination that selects something: refuses a numeric argument that reads as
// not-a-number or infinite, and a negative alpha; warns about a method word that is not
// the name of the method its first letter selects, EMnum below 1, lambda at or below 0,
// max_k below min_k, min_lambda above max_lambda and grid lambdas at or below 0 (each
// where the method has the argument). The arguments of an echo-only row are not checked.
// positional starts with routineNum and holds at least the arguments the combination
// needs.
void checkArguments(int routineNum, char method, const std::vector<std::string>& positional);

}  // namespace darvolune
