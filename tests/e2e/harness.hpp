#pragma once
// End-to-end helpers: a private temporary folder per test, file helpers, and a runner
// that starts the built program (fork and exec, no shell) in a chosen folder with
// standard input from a text, /dev/null or a terminal, optionally sends it a signal
// while it runs, and captures standard output, standard error, the exit status and how
// much of standard input the program consumed.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef DARVOLUNE_BINARY
#error "DARVOLUNE_BINARY must name the program under test"
#endif
#ifndef DARVOLUNE_FIXTURES
#error "DARVOLUNE_FIXTURES must name the fixture folder"
#endif

namespace e2e {

namespace fs = std::filesystem;

inline fs::path binaryPath() { return fs::path(DARVOLUNE_BINARY); }
inline fs::path fixturesDir() { return fs::path(DARVOLUNE_FIXTURES); }

// ---------------------------------------------------------------------------
// Files

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const fs::path& path, std::string_view content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("short write to " + path.string());
}

// The names in a folder (files and folders alike), sorted.
inline std::vector<std::string> listNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every regular file under a folder, as paths relative to it, sorted.
inline std::vector<std::string> listFilesRecursive(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline void copyTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

inline std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

inline std::vector<std::string> splitFields(std::string_view line, char separator = '\t') {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = line.find(separator, start);
        if (at == std::string_view::npos) {
            fields.emplace_back(line.substr(start));
            return fields;
        }
        fields.emplace_back(line.substr(start, at - start));
        start = at + 1;
    }
}

// Words separated by blanks (the golden "args" files).
inline std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// ---------------------------------------------------------------------------
// Temporary folder, removed with everything in it at the end of the test.

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/darvolune-e2e-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
        path_ = buffer.data();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // A moved-from folder owns nothing and removes nothing.
    TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir() {
        if (path_.empty()) return;
        std::error_code ec;
        // Tests may leave read-only folders behind; make them removable first.
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

private:
    fs::path path_;
};

// ---------------------------------------------------------------------------
// Running the program

struct RunOptions {
    // Text for standard input; std::nullopt means /dev/null.
    std::optional<std::string> stdinText;
    // The child is killed after this long.
    double timeoutSeconds = 600.0;
    // RLIMIT_FSIZE for the child, with SIGXFSZ ignored so that an oversized write fails
    // with an error instead of killing the process. Negative: no limit.
    long long fileSizeLimit = -1;
    // RLIMIT_AS for the child. Negative: no limit.
    long long addressSpaceLimit = -1;
    // Standard input is a terminal (a pseudo-terminal without echo) on which stdinText,
    // if any, has been typed; the rest of the input never comes.
    bool stdinTerminal = false;
    // A signal sent to the program once `signalWhen` appears in its standard output or
    // standard error, `signalDelay` seconds later; 0: none. `beforeSignal`, if set, is
    // called just before the signal is sent, while the program is still running.
    int signal = 0;
    std::string signalWhen;
    double signalDelay = 0.0;
    std::function<void()> beforeSignal;
    // A program that runs the program under test: launcher, then the binary and the
    // arguments (for example strace and its options). Empty: the binary itself.
    std::vector<std::string> launcher;
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;          // exit status when the program exited
    bool exited = false;      // ended through exit or return from main
    int termSignal = 0;       // the signal that ended it, when it did not exit
    bool timedOut = false;
    bool signalSent = false;  // the signal of RunOptions::signal was sent
    double seconds = 0.0;
    long long stdinConsumed = -1;  // bytes of standard input read (-1 with /dev/null)

    std::string describe() const {
        std::ostringstream s;
        if (timedOut) s << "timed out; ";
        if (exited) {
            s << "exit status " << status;
        } else {
            s << "killed by signal " << termSignal << " (" << strsignal(termSignal) << ")";
        }
        s << "\n--- stderr ---\n" << err.substr(0, 4000) << "\n--- stdout (first 4000 bytes) ---\n" << out.substr(0, 4000);
        return s.str();
    }
};

namespace detail {

inline int openOrThrow(const std::string& path, int flags, mode_t mode = 0600) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    return fd;
}

}  // namespace detail

// Runs the program with the given arguments (argument 0 is added) in folder cwd.
inline RunResult runProgram(const fs::path& cwd, const std::vector<std::string>& args, const RunOptions& options = {}) {
    TempDir io;  // capture files live outside the working folder
    const std::string outPath = (io / "stdout").string();
    const std::string errPath = (io / "stderr").string();
    const std::string inPath = (io / "stdin").string();
    if (options.stdinText) writeFile(inPath, *options.stdinText);

    const int outFd = detail::openOrThrow(outPath, O_WRONLY | O_CREAT | O_TRUNC);
    const int errFd = detail::openOrThrow(errPath, O_WRONLY | O_CREAT | O_TRUNC);
    int terminalFd = -1;  // the pseudo-terminal's master side
    int inFd = -1;
    if (options.stdinTerminal) {
        terminalFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminalFd < 0 || grantpt(terminalFd) != 0 || unlockpt(terminalFd) != 0) {
            throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
        }
        inFd = detail::openOrThrow(ptsname(terminalFd), O_RDWR | O_NOCTTY);
        struct termios modes;
        if (tcgetattr(inFd, &modes) == 0) {
            modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(inFd, TCSANOW, &modes);
        }
        if (options.stdinText && !options.stdinText->empty() &&
            ::write(terminalFd, options.stdinText->data(), options.stdinText->size()) !=
                static_cast<ssize_t>(options.stdinText->size())) {
            throw std::runtime_error("cannot type on the pseudo-terminal");
        }
    } else {
        inFd = detail::openOrThrow(options.stdinText ? inPath : std::string("/dev/null"), O_RDONLY);
    }

    const std::string program = binaryPath().string();
    const std::string dir = cwd.string();
    std::vector<std::string> argvText = options.launcher;
    argvText.push_back(program);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0) {
        // Child: only async-signal-safe calls from here on.
        if (dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(126);
        if (chdir(dir.c_str()) != 0) _exit(125);
        if (options.fileSizeLimit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            limit.rlim_cur = static_cast<rlim_t>(options.fileSizeLimit);
            limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
        }
        if (options.addressSpaceLimit >= 0) {
            struct rlimit limit;
            limit.rlim_cur = static_cast<rlim_t>(options.addressSpaceLimit);
            limit.rlim_max = static_cast<rlim_t>(options.addressSpaceLimit);
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(124);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }

    RunResult result;
    int waitStatus = 0;
    std::optional<std::chrono::steady_clock::time_point> signalAt;
    for (;;) {
        const pid_t done = waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) throw std::runtime_error(std::string("waitpid failed: ") + std::strerror(errno));
        if (options.signal != 0 && !result.signalSent) {
            if (!signalAt && (readFile(outPath).find(options.signalWhen) != std::string::npos ||
                              readFile(errPath).find(options.signalWhen) != std::string::npos)) {
                signalAt = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(options.signalDelay));
            }
            if (signalAt && std::chrono::steady_clock::now() >= *signalAt) {
                if (options.beforeSignal) options.beforeSignal();
                kill(pid, options.signal);
                result.signalSent = true;
            }
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > options.timeoutSeconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &waitStatus, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(waitStatus)) {
        result.exited = true;
        result.status = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        result.termSignal = WTERMSIG(waitStatus);
    }
    // Standard input is a shared open file: its offset shows how much the child read.
    result.stdinConsumed =
        options.stdinText && !options.stdinTerminal ? static_cast<long long>(lseek(inFd, 0, SEEK_CUR)) : -1;
    close(outFd);
    close(errFd);
    close(inFd);
    if (terminalFd >= 0) close(terminalFd);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// A temporary folder used as the program's current folder; the data usually sits in
// its subfolder w/, which is passed as workingDir "w/".
class Workspace {
public:
    Workspace() { fs::create_directories(dir_ / "w"); }
    const fs::path& root() const { return dir_.path(); }
    fs::path operator/(const fs::path& relative) const { return dir_ / relative; }
    void write(const fs::path& relative, std::string_view content) const { writeFile(dir_ / relative, content); }
    std::string read(const fs::path& relative) const { return readFile(dir_ / relative); }
    bool exists(const fs::path& relative) const { return fs::exists(dir_ / relative); }
    std::vector<std::string> names(const fs::path& relative = "w") const { return listNames(dir_ / relative); }
    // Copies a fixture file into w/ under its own name (or the given one).
    void addFixture(const std::string& fixture, const std::string& as = {}) const {
        const fs::path from = fixturesDir() / fixture;
        const fs::path to = dir_ / "w" / (as.empty() ? from.filename().string() : as);
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
        return runProgram(dir_.path(), args, options);
    }
    RunResult run(const std::vector<std::string>& args, std::string stdinText) const {
        RunOptions options;
        options.stdinText = std::move(stdinText);
        return runProgram(dir_.path(), args, options);
    }

private:
    TempDir dir_;
};

// ---------------------------------------------------------------------------
// Checks shared by the test files

// The program ended by itself (no signal, no timeout).
inline ::testing::AssertionResult endedNormally(const RunResult& r) {
    if (r.exited && !r.timedOut) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << r.describe();
}

inline ::testing::AssertionResult exitedWith(const RunResult& r, int status) {
    if (r.exited && !r.timedOut && r.status == status) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected exit status " << status << ", got " << r.describe();
}

// Everything after the fifteen banner lines and the empty line that follows them.
inline std::string afterBanner(const std::string& out) {
    std::size_t at = 0;
    for (int line = 0; line < 16; ++line) {
        const std::size_t lf = out.find('\n', at);
        if (lf == std::string::npos) return "<no banner>" + out;
        at = lf + 1;
    }
    return out.substr(at);
}

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A cluster result file: header "originalid geneID annotation clustID labels...", then one
// line per object; every line ends with a tab before its line feed. Checks that every
// object 1..n appears exactly once, that groups come in increasing order starting at the
// lowest, that originalid increases within a group, and that every group lies in 0..groups-1.
inline ::testing::AssertionResult wellFormedResult(const std::string& text, int n, int d, int groups) {
    if (text.empty() || text.back() != '\n') return ::testing::AssertionFailure() << "result file does not end with a line feed";
    const std::vector<std::string> lines = splitLines(text);
    if (static_cast<int>(lines.size()) != n + 1) {
        return ::testing::AssertionFailure() << "expected " << n + 1 << " lines, found " << lines.size();
    }
    std::vector<int> seen(static_cast<std::size_t>(n) + 1, 0);
    int lastGroup = -1;
    int lastId = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || line.back() != '\t') {
            return ::testing::AssertionFailure() << "line " << i + 1 << " does not end with a tab: " << line.substr(0, 200);
        }
        const std::vector<std::string> fields = splitFields(std::string_view(line).substr(0, line.size() - 1));
        if (static_cast<int>(fields.size()) != 4 + d) {
            return ::testing::AssertionFailure() << "line " << i + 1 << " has " << fields.size() << " fields, expected "
                                                 << 4 + d;
        }
        if (i == 0) {
            if (fields[0] != "originalid" || fields[1] != "geneID" || fields[2] != "annotation" || fields[3] != "clustID") {
                return ::testing::AssertionFailure() << "bad header: " << line.substr(0, 200);
            }
            continue;
        }
        const int id = std::atoi(fields[0].c_str());
        const int group = std::atoi(fields[3].c_str());
        if (std::to_string(id) != fields[0] || id < 1 || id > n) {
            return ::testing::AssertionFailure() << "line " << i + 1 << ": bad originalid " << fields[0];
        }
        if (std::to_string(group) != fields[3] || group < 0 || group >= groups) {
            return ::testing::AssertionFailure() << "line " << i + 1 << ": bad clustID " << fields[3];
        }
        if (seen[static_cast<std::size_t>(id)]++ != 0) {
            return ::testing::AssertionFailure() << "object " << id << " appears twice";
        }
        if (group < lastGroup) return ::testing::AssertionFailure() << "line " << i + 1 << ": group " << group << " after " << lastGroup;
        if (group == lastGroup && id <= lastId) {
            return ::testing::AssertionFailure() << "line " << i + 1 << ": originalid " << id << " after " << lastId
                                                 << " within group " << group;
        }
        lastGroup = group;
        lastId = id;
    }
    return ::testing::AssertionSuccess();
}

// The group column of a result file, indexed by originalid - 1.
inline std::vector<int> groupsByObject(const std::string& text) {
    const std::vector<std::string> lines = splitLines(text);
    std::vector<int> groups(lines.empty() ? 0 : lines.size() - 1, -1);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = splitFields(lines[i]);
        if (fields.size() < 4) continue;
        const int id = std::atoi(fields[0].c_str());
        if (id >= 1 && static_cast<std::size_t>(id) <= groups.size()) groups[static_cast<std::size_t>(id) - 1] = std::atoi(fields[3].c_str());
    }
    return groups;
}

// A small deterministic generator for test data (64-bit LCG, top bits).
class TestRandom {
public:
    explicit TestRandom(std::uint64_t seed) : state_(seed * 2862933555777941757ULL + 3037000493ULL) {}
    double uniform() {  // in [0, 1)
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) * (1.0 / 9007199254740992.0);
    }
    std::uint32_t bits() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 32);
    }

private:
    std::uint64_t state_;
};

// A data file of n objects in `clusters` blobs, with a share of missing values ("NA").
inline std::string generatedData(int n, int d, int clusters, double missingShare, double spread, std::uint64_t seed) {
    TestRandom random(seed);
    std::vector<std::vector<double>> centres(static_cast<std::size_t>(clusters), std::vector<double>(static_cast<std::size_t>(d)));
    for (auto& c : centres) {
        for (double& v : c) v = random.uniform() * 20.0 - 10.0;
    }
    std::string text = std::to_string(n) + "\t" + std::to_string(d) + "\nID\tNAME";
    for (int j = 0; j < d; ++j) {
        text += "\ts";
        text += std::to_string(j);
    }
    text += "\n";
    char buffer[64];
    for (int i = 0; i < n; ++i) {
        text += 'g';
        text += std::to_string(i);
        text += "\tann ";
        text += std::to_string(i);
        const auto& c = centres[static_cast<std::size_t>(i % clusters)];
        for (int j = 0; j < d; ++j) {
            const double value = c[static_cast<std::size_t>(j)] + (random.uniform() * 2.0 - 1.0) * spread;
            if (random.uniform() < missingShare) {
                text += "\tNA";
            } else {
                std::snprintf(buffer, sizeof buffer, "\t%.4f", value);
                text += buffer;
            }
        }
        text += "\n";
    }
    return text;
}

}  // namespace e2e
