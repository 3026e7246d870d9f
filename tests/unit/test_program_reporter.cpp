// The program's reporter on a terminal: the progress line is drawn on standard error,
// cleared before every console line and warning, and gone when the line stops; with
// standard error not a terminal nothing is drawn.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "common/console.hpp"
#include "driver/program_reporter.hpp"

namespace darvolune {
namespace {

// Standard error on a raw pseudo-terminal for the life of the object; text() is what
// reached it.
class ErrorOnTerminal {
public:
    ErrorOnTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave_ < 0) return;
        termios raw{};
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(slave_, STDERR_FILENO);
    }
    ~ErrorOnTerminal() { restore(); }
    bool ready() const { return saved_ >= 0; }
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::string text() {
        restore();
        std::string out;
        fcntl(master_, F_SETFL, O_NONBLOCK);
        char buf[4096];
        for (ssize_t got; (got = read(master_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(got));
        return out;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    int saved_ = -1;
};

const std::string kClear = "\r\033[K";

TEST(ProgramReporter, ProgressLineOnATerminalIsClearedBeforeOtherText) {
    ErrorOnTerminal terminal;
    ASSERT_TRUE(terminal.ready()) << "no pseudo-terminal";
    std::FILE* out = std::tmpfile();
    Console console(out, nullptr);
    {
        ProgramReporter reporter;
        console.setNeighbour(&reporter);
        reporter.startProgressLine("estimating K and lambda");
        reporter.progress(3, 12);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        console.line("1");
        reporter.warning("a warning");
        reporter.progress(12, 12);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        reporter.stopProgressLine();
        console.setNeighbour(nullptr);
    }
    const std::string text = terminal.text();
    std::fclose(out);
    // Drawn every quarter of a second with the time left estimated; the console line
    // cleared it (the warning right after found nothing to clear); the last drawing has nothing left
    // to estimate; the end clears it.
    const std::regex drawing("\r\x1b\\[Kestimating K and lambda: 3 of 12 runs done, 0:0[0-9] elapsed, about [0-9]:[0-9]{2} left");
    EXPECT_TRUE(std::regex_search(text, drawing)) << text;
    EXPECT_NE(text.find(" left" + kClear + "darvolune: warning: a warning\n"), std::string::npos) << text;
    const std::regex last("\r\x1b\\[Kestimating K and lambda: 12 of 12 runs done, 0:0[0-9] elapsed\r\x1b\\[K");
    EXPECT_TRUE(std::regex_search(text, last)) << text;
    EXPECT_EQ(text.substr(text.size() - kClear.size()), kClear) << text;
}

TEST(ProgramReporter, NothingIsDrawnWhenStandardErrorIsNoTerminal) {
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    std::FILE* capture = std::tmpfile();
    dup2(fileno(capture), STDERR_FILENO);
    {
        ProgramReporter reporter;
        reporter.startProgressLine("estimating K and lambda");
        reporter.progress(1, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reporter.warning("only this");
        reporter.note("and a note");
    }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::rewind(capture);
    char buf[256] = {};
    const std::size_t got = std::fread(buf, 1, sizeof buf - 1, capture);
    std::fclose(capture);
    EXPECT_EQ(std::string(buf, got), "darvolune: warning: only this\ndarvolune: and a note\n");
}

}  // namespace
}  // namespace darvolune
