#pragma once
// A result file written whole or not at all: the text goes to a temporary file in the
// same folder, which is synchronised to the disk and renamed into place only when
// everything has been written. The temporary file's path is registered with the signal
// handler of common/temporary_files.hpp, so that an interrupted program removes it.
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "common/reporter.hpp"
#include "common/temporary_files.hpp"

namespace darvolune {

class OutputFile {
public:
    // The reporter (if any) hears of a folder that could not be synchronised.
    explicit OutputFile(Reporter* reporter = nullptr) : reporter_(reporter) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside path; false (errno set) when that fails, or
    // when path is a folder (EISDIR), which the file could never replace.
    bool open(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    std::FILE* stream() const { return file_; }
    // Every few MiB, what was written so far starts on its way to the disk (the
    // synchronisation of commit() then waits for the rest alone).
    void write(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), file_);
        written_ += text.size();
        if (written_ - sent_ >= kWritebackBytes) startWriteback();
    }
    // Hands everything written so far to the system; false (errno set) when a write
    // failed, for example on a full disk.
    bool flush();
    // Flushes, synchronises the file to the disk, closes it and renames it into place,
    // then synchronises the folder, so that a power loss leaves either the earlier file
    // or the whole new one. False (errno set) when any step before the rename failed,
    // in which case the temporary file is removed and path left as it was.
    bool commit();
    // Removes the temporary file without touching path.
    void discard();
    const std::string& path() const { return path_; }
    // The temporary file's path while it is open (for tests).
    std::string temporaryPath() const { return temporary_.c_str(); }

private:
    static constexpr std::size_t kWritebackBytes = std::size_t{8} << 20;
    static constexpr std::size_t kBufferBytes = std::size_t{256} << 10;
    void startWriteback();

    std::string path_;
    TemporaryPath temporary_;
    // The stream's buffer, given to it: glibc ignores the size asked of setvbuf without
    // one and writes in pieces of the file system's block (4 KiB), a system call each.
    // Declared before file_ and freed only after the stream is closed.
    std::unique_ptr<char[]> buffer_;
    std::FILE* file_ = nullptr;
    Reporter* reporter_ = nullptr;
    std::size_t written_ = 0;  // bytes handed to write() since open()
    std::size_t sent_ = 0;     // of those, the ones already sent on their way to the disk
};

}  // namespace darvolune
