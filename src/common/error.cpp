#include "common/error.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace darvolune {

// A build without a console (DARVOLUNE_NO_CONSOLE: the R package, which gives every
// reading a reporter) has no standard-error fallback.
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
#ifndef DARVOLUNE_NO_CONSOLE
    std::fprintf(stderr, "darvolune: warning: %s\n", message.c_str());
    std::fflush(stderr);
#endif
}

void note(const std::string& message) {
    if (diagnosticsReporter != nullptr) {
        diagnosticsReporter->note(message);
        return;
    }
#ifndef DARVOLUNE_NO_CONSOLE
    std::fprintf(stderr, "darvolune: %s\n", message.c_str());
    std::fflush(stderr);
#endif
}

std::string systemReason() { return std::strerror(errno); }

}  // namespace darvolune
