// darvolune: clusters the rows of a numeric data matrix (genes x samples).
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "common/error.hpp"
#include "common/temporary_files.hpp"
#include "driver/driver.hpp"

int main(int argc, char** argv) {
    // First of all: an interrupted run removes its temporary files.
    darvolune::removeTemporaryFilesOnSignals();
    std::vector<std::string> args(argv + 1, argv + argc);
    darvolune::Console console;
    int status = 0;
    try {
        status = darvolune::runProgram(args, console);
    } catch (const darvolune::Abort& abort) {
        std::fflush(stdout);
        std::fputs(abort.text(), stderr);
        status = abort.status();
    } catch (const darvolune::Failure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "darvolune: %s\n", failure.what());
        status = failure.status();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("darvolune: out of memory\n", stderr);
        status = 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "darvolune: %s\n", e.what());
        status = 1;
    }
    std::fflush(stdout);
    return status;
}
