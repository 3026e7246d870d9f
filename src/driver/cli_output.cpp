#include "driver/cli_output.hpp"

#include <cstdio>

#include "common/error.hpp"

namespace darvolune::cli {

void Destination::open(const std::string& path, const std::string& what, Reporter* reporter) {
    what_ = what;
    open_ = true;
    if (path == "-") return;
    file_ = std::make_unique<OutputFile>(reporter);
    if (!file_->open(path)) throw Failure("cannot write " + what + " " + path + ": " + systemReason());
}

std::string Destination::describe() const { return file_ ? file_->path() : std::string("standard output"); }

void Destination::commit(const std::string& text) {
    if (!file_) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            throw Failure("cannot write " + what_ + " to standard output: " + systemReason());
        }
        return;
    }
    file_->write(text);
    if (!file_->commit()) throw Failure("cannot write " + what_ + " " + file_->path() + ": " + systemReason());
}

}  // namespace darvolune::cli
