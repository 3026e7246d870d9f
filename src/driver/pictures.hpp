#pragma once
// The drawing functions of the pictures module, loaded on first use (see
// plots/picture_functions.hpp). Where the module is looked for: beside the running
// program, in the installed library folder relative to it, then in the build tree it was
// built in. Throws Failure, saying why, when no module can be loaded.
#include "plots/picture_functions.hpp"

namespace darvolune {

const PictureFunctions& pictures();

}  // namespace darvolune
