#include "common/error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace darvolune {

namespace {
thread_local Reporter* diagnosticsReporter = nullptr;
}  // namespace

DiagnosticsToReporter::DiagnosticsToReporter(Reporter* reporter) : outer_(diagnosticsReporter) {
    diagnosticsReporter = reporter;
}

DiagnosticsToReporter::~DiagnosticsToReporter() { diagnosticsReporter = outer_; }

void warn(const std::string& message) {
    if (diagnosticsReporter != nullptr) {
        diagnosticsReporter->warning(message);
        return;
    }
    std::fprintf(stderr, "darvolune: warning: %s\n", message.c_str());
    std::fflush(stderr);
}

void note(const std::string& message) {
    if (diagnosticsReporter != nullptr) {
        diagnosticsReporter->note(message);
        return;
    }
    std::fprintf(stderr, "darvolune: %s\n", message.c_str());
    std::fflush(stderr);
}

std::string systemReason() { return std::strerror(errno); }

}  // namespace darvolune
