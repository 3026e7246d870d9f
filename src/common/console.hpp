#pragma once
// The console: ordinary output on standard output, flushed at every line end, and
// the pauses that wait for the user to type a number.
#include <cstdio>
#include <string>
#include <string_view>

namespace darvolune {

// Something else that draws on the same terminal between the console's lines, such as
// a progress line on standard error: every write of the console happens between its
// hold() and release(), so that it can clear its line first and draw nothing meanwhile.
class ConsoleNeighbour {
public:
    virtual ~ConsoleNeighbour() = default;
    virtual void hold() = 0;
    virtual void release() = 0;
};

class Console {
public:
    explicit Console(std::FILE* out = stdout, std::FILE* in = stdin) : out_(out), in_(in) {}

    // Writes text; flushes when it holds a line end.
    void write(std::string_view text);
    // Writes text and a line end, then flushes.
    void line(std::string_view text = {});
    // Flushes, then reads one integer from the input only to wait for the user. The
    // value is not used. At the end of input, or when the next text is not a number,
    // the read fails at once and every later pause returns at once. When the input is a
    // terminal, the prompt "type a number and press Enter to go on" goes to standard
    // error first (on a line of its own), so that nobody faces a silent wait.
    void pause();
    std::FILE* out() const { return out_; }
    // Null: nothing else draws on the terminal.
    void setNeighbour(ConsoleNeighbour* neighbour) { neighbour_ = neighbour; }
    // Everything written from now on is also appended to *sink (null: no more).
    void record(std::string* sink) { record_ = sink; }

private:
    // Holds the neighbour (if any) for the life of one write.
    class Held {
    public:
        explicit Held(ConsoleNeighbour* n) : n_(n) {
            if (n_ != nullptr) n_->hold();
        }
        ~Held() {
            if (n_ != nullptr) n_->release();
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        ConsoleNeighbour* n_;
    };

    std::FILE* out_;
    std::FILE* in_;
    ConsoleNeighbour* neighbour_ = nullptr;
    std::string* record_ = nullptr;
    bool inputFailed_ = false;
    bool atLineStart_ = true;  // the last text written ended with a line end
};

}  // namespace darvolune
