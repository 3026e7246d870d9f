#pragma once
// A result file written whole or not at all: the text goes to a temporary file in the
// same folder, which is renamed into place only when everything has been written.
#include <cstdio>
#include <string>

namespace darvolune {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside path; false (errno set) when that fails.
    bool open(const std::string& path);
    std::FILE* stream() const { return file_; }
    void write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), file_); }
    // Flushes, closes and renames into place; false (errno set) when any step failed,
    // in which case the temporary file is removed.
    bool commit();
    // Removes the temporary file without touching path.
    void discard();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
};

}  // namespace darvolune
