#include "common/output_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace darvolune {

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path) {
    discard();
    path_ = path;
    // A folder of that name can never be replaced by the file: refuse before any work.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    std::vector<char> name(path.begin(), path.end());
    const char suffix[] = ".partial-XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the terminating zero
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    temporary_ = name.data();
    // Result files get the usual permissions of a newly created file.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int saved = errno;
        close(fd);
        unlink(temporary_.c_str());
        temporary_.clear();
        errno = saved;
        return false;
    }
    setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    return true;
}

bool OutputFile::commit() {
    if (file_ == nullptr) return false;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    int saved = errno;
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    file_ = nullptr;
    if (ok && std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(temporary_.c_str());
        errno = saved;
    }
    temporary_.clear();
    return ok;
}

void OutputFile::discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace darvolune
