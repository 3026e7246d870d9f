#pragma once
// Where a result of a subcommand goes: a file, written whole or not at all (created
// before any work, so that a place that cannot take it is refused at once, and renamed
// into place once complete), or standard output ("-"), which carries nothing but the
// result.
#include <memory>
#include <string>

#include "common/output_file.hpp"
#include "common/reporter.hpp"

namespace darvolune::cli {

class Destination {
public:
    Destination() = default;
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // "-" is standard output; anything else a file whose temporary file is created now.
    // `what` names the result in messages ("the result", "the summary").
    void open(const std::string& path, const std::string& what, Reporter* reporter);
    bool isOpen() const { return open_; }
    bool toStandardOutput() const { return open_ && !file_; }
    // The file's name, or "standard output".
    std::string describe() const;
    // Writes the whole text and completes the result (a file is renamed into place).
    void commit(const std::string& text);

private:
    bool open_ = false;
    std::string what_;
    std::unique_ptr<OutputFile> file_;
};

}  // namespace darvolune::cli
