#pragma once
// Where a result of a subcommand goes: a file, written whole or not at all (created
// before any work, so that a place that cannot take it is refused at once, and renamed
// into place once complete), or standard output ("-"), which carries nothing but the
// result. A name that stands for something else than a plain file (a device such as
// /dev/null, a pipe, a symbolic link such as /dev/stdout) is written through instead of
// being replaced.
#include <cstdio>
#include <memory>
#include <string>

#include "common/output_file.hpp"
#include "common/reporter.hpp"

namespace darvolune::cli {

class Destination {
public:
    Destination() = default;
    ~Destination();
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // "-" is standard output; anything else a file whose temporary file is created now.
    // `what` names the result in messages ("the result", "the summary").
    void open(const std::string& path, const std::string& what, Reporter* reporter);
    bool isOpen() const { return open_; }
    // The file's name, or "standard output".
    std::string describe() const;
    // Writes the whole text and completes the result (a file is renamed into place).
    void commit(const std::string& text);

private:
    bool open_ = false;
    std::string what_;
    std::string path_;
    std::unique_ptr<OutputFile> file_;  // a plain file, written whole or not at all
    std::FILE* stream_ = nullptr;       // a name written through
};

// Whether a name exists and stands for something else than a plain file of its own
// (a device, a pipe, a socket or a symbolic link).
bool isSpecialPath(const std::string& path);

}  // namespace darvolune::cli
