#pragma once
// Temporary files that must not outlive the program. Their paths are kept in a registry
// of fixed size that a signal handler can read without locking or allocating; on
// SIGINT, SIGTERM or SIGHUP the handler removes every registered file with unlink(2)
// and ends the program with _exit(128 + the signal number).
//
// A path is published before its file is created and withdrawn only after the file has
// been renamed or removed, so that a signal at any moment finds every temporary file
// that exists. A path's copy is freed on withdrawal unless a handler has started, which
// may still be reading it (the program is then ending anyway).
#include <string>

namespace darvolune {

// Installs the handler for SIGINT, SIGTERM and SIGHUP (each blocking the three while it
// runs). The program calls it once, before it creates any file.
void removeTemporaryFilesOnSignals();

// One registered path. Not copyable; the registration ends with withdraw() or the
// destructor (the file itself is never touched).
class TemporaryPath {
public:
    TemporaryPath() = default;
    ~TemporaryPath() { withdraw(); }
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;

    // Withdraws any earlier path, then copies and publishes this one. False when the
    // registry is full: the path is still held (c_str()), but no handler will remove it.
    bool publish(const std::string& path);
    // Called right after the published file has been created. Should a handler have
    // started meanwhile, it may have looked for the file before it existed: the file is
    // removed here, and the thread waits for the handler to end the program.
    void created() const;
    void withdraw();
    bool empty() const { return path_ == nullptr; }
    const char* c_str() const { return path_ != nullptr ? path_ : ""; }

private:
    char* path_ = nullptr;
    int slot_ = -1;
};

// The number of paths published now (for tests).
int publishedTemporaryPaths();

}  // namespace darvolune
