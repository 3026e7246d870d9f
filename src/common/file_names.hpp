#pragma once
// The part of every output file name that comes from the data file's name.
#include <string>

namespace darvolune {

// The data file's name as output names end with it: the name itself, without a final
// ".gz" (the outputs are plain text, whether or not the data file was compressed).
// "genes.txt.gz" gives "genes.txt", "sub/genes.gz" gives "sub/genes"; a name that is
// only ".gz" after its last '/' stays whole.
std::string resultDataName(const std::string& oldDataFileName);

}  // namespace darvolune
