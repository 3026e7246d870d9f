#pragma once
// How library code speaks to whoever called it: warnings, progress and a question,
// asked between iterations, whether to stop. The library never writes to standard
// output or error itself; the program, the Python module and the R package each give
// their own reporter. Every method may be called from the calling thread only, except
// progress(), which is called from one thread at a time (not always the caller's).
#include <cstddef>
#include <string>

#include "darvolune/export.hpp"
#include "darvolune/failure.hpp"

namespace darvolune {

class DARVOLUNE_API Reporter {
public:
    virtual ~Reporter() = default;
    // A condition the result does not hide but the user should know of.
    virtual void warning(const std::string& message) { (void)message; }
    // How an input was read (a note, not a warning), as the reading of a plain table says.
    virtual void note(const std::string& message) { (void)message; }
    // done of total units of work have ended.
    virtual void progress(std::size_t done, std::size_t total) {
        (void)done;
        (void)total;
    }
    // True when the call should end as soon as it can (for example on Ctrl-C in an
    // interpreter); the call then throws Cancelled.
    virtual bool cancelled() { return false; }
};

// A call ended early because its reporter asked it to.
class DARVOLUNE_API Cancelled : public Failure {
public:
    Cancelled() : Failure("interrupted", 130) {}
};

}  // namespace darvolune
