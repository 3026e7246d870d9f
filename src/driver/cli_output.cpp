#include "driver/cli_output.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "common/error.hpp"

namespace darvolune::cli {

namespace {

// A name that stands for something else than a plain file of its own: a device
// (/dev/null), a pipe, a socket, or a symbolic link (/dev/stdout, a link to a file kept
// elsewhere). Such a name is written through, never replaced by a new file.
bool writeThrough(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return S_ISLNK(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISFIFO(info.st_mode) ||
           S_ISSOCK(info.st_mode);
}

}  // namespace

bool isSpecialPath(const std::string& path) { return writeThrough(path); }

Destination::~Destination() {
    if (stream_ != nullptr) std::fclose(stream_);
}

void Destination::open(const std::string& path, const std::string& what, Reporter* reporter) {
    what_ = what;
    path_ = path;
    open_ = true;
    if (path == "-") return;
    if (writeThrough(path)) {
        stream_ = std::fopen(path.c_str(), "wb");
        if (stream_ == nullptr) throw Failure("cannot write " + what + " " + path + ": " + systemReason());
        return;
    }
    file_ = std::make_unique<OutputFile>(reporter);
    if (!file_->open(path)) throw Failure("cannot write " + what + " " + path + ": " + systemReason());
}

std::string Destination::describe() const { return path_ == "-" ? std::string("standard output") : path_; }

void Destination::commit(const std::string& text) {
    if (file_) {
        file_->write(text);
        if (!file_->commit()) throw Failure("cannot write " + what_ + " " + file_->path() + ": " + systemReason());
        return;
    }
    std::FILE* out = stream_ != nullptr ? stream_ : stdout;
    std::fwrite(text.data(), 1, text.size(), out);
    const bool failed = std::fflush(out) != 0 || std::ferror(out);
    if (stream_ != nullptr) {
        const bool closed = std::fclose(stream_) == 0;
        stream_ = nullptr;
        if (!failed && closed) return;
    } else if (!failed) {
        return;
    }
    throw Failure("cannot write " + what_ + " to " + describe() + ": " + systemReason());
}

}  // namespace darvolune::cli
