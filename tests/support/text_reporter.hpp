#pragma once
// A Reporter that keeps what it hears as the program writes it on standard error:
// "darvolune: warning: " and a warning, "darvolune: " and a note, one line each, in the
// order they came.
#include <string>

#include "darvolune/reporter.hpp"

namespace darvolune {

class TextReporter : public Reporter {
public:
    void warning(const std::string& message) override { text_ += "darvolune: warning: " + message + "\n"; }
    void note(const std::string& message) override { text_ += "darvolune: " + message + "\n"; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace darvolune
