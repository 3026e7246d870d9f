#include "common/output_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "common/error.hpp"

namespace darvolune {

namespace {

// Twelve letters and digits for a temporary name: from the kernel's generator, or,
// should it fail, from the process, a counter and the clock. The name is published
// before the file is created, so it must not be another live file's name: 62^12
// possibilities make that a non-event.
std::string randomSuffix() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits[2] = {0, 0};
    if (getrandom(bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        bits[0] = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ULL ^ counter.fetch_add(1);
        bits[1] = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
                  0xBF58476D1CE4E5B9ULL;
    }
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 12; ++i) {
        std::uint64_t& word = bits[i / 6];
        suffix += letters[word % 62];
        word /= 62;
    }
    return suffix;
}

// The folder holding path ("." for a bare name).
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// File systems that cannot synchronise say so with these; there is nothing to wait for.
bool cannotSync(int error) { return error == EINVAL || error == ENOTSUP || error == EROFS; }

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path) {
    discard();
    path_ = path;
    written_ = 0;
    sent_ = 0;
    // A folder of that name can never be replaced by the file: refuse before any work.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Published first: a signal between the creation and the registration would
        // otherwise leave the file behind.
        temporary_.publish(path + ".partial-" + randomSuffix());
        // 0666 less the umask: the usual permissions of a newly created file.
        const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int saved = errno;
            temporary_.withdraw();
            errno = saved;
            if (saved == EEXIST) continue;
            return false;
        }
        temporary_.created();
        file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            const int saved = errno;
            close(fd);
            unlink(temporary_.c_str());
            temporary_.withdraw();
            errno = saved;
            return false;
        }
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
        setvbuf(file_, buffer_.get(), _IOFBF, kBufferBytes);
        return true;
    }
    errno = EEXIST;
    return false;
}

void OutputFile::startWriteback() {
    // Only a hint: a failure here shows again, and is reported, at the commit.
    if (std::fflush(file_) != 0) return;
#ifdef __linux__
    (void)sync_file_range(fileno(file_), static_cast<off_t>(sent_), static_cast<off_t>(written_ - sent_),
                          SYNC_FILE_RANGE_WRITE);
#endif
    sent_ = written_;
}

bool OutputFile::flush() {
    if (file_ == nullptr) return false;
    return std::fflush(file_) == 0 && !std::ferror(file_);
}

bool OutputFile::commit() {
    if (file_ == nullptr) return false;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    int saved = errno;
    if (ok && fsync(fileno(file_)) != 0 && !cannotSync(errno)) {
        ok = false;
        saved = errno;
    }
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    file_ = nullptr;
    if (ok && std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) unlink(temporary_.c_str());
    // Withdrawn only now: until the rename, a signal must still find the file.
    temporary_.withdraw();
    if (!ok) {
        errno = saved;
        return false;
    }
    // The rename itself reaches the disk with the folder. The file is in place whatever
    // happens here, so a failure is only reported.
    const int dir = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        if (fsync(dir) != 0 && !cannotSync(errno)) {
            if (reporter_ != nullptr) {
                reporter_->warning("the folder of " + path_ + " could not be synchronised to the disk (" + systemReason() +
                 "); a power loss may still lose the new file");
            }
        }
        close(dir);
    }
    return true;
}

void OutputFile::discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.withdraw();
    }
}

}  // namespace darvolune
