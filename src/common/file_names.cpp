/*
 * Cuts one final ".gz" off a data file's name.
 */
#include "common/file_names.hpp"

namespace darvolune {

std::string resultDataName(const std::string& oldDataFileName) {
    const std::string suffix = ".gz";
    const std::size_t slash = oldDataFileName.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    // For "sub/.gz" the size 7 is not above 4 + 3, so the name stays whole.
    if (oldDataFileName.size() > base + suffix.size() &&
        oldDataFileName.compare(oldDataFileName.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return oldDataFileName.substr(0, oldDataFileName.size() - suffix.size());
    }
    return oldDataFileName;
}

}  // namespace darvolune
