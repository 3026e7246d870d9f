// darvolune: clusters the rows of a numeric data matrix (genes x samples).
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/allocator_settings.hpp"
#include "common/console.hpp"
#include "common/error.hpp"
#include "common/temporary_files.hpp"
#include "driver/distributed.hpp"
#include "driver/driver.hpp"

int main(int argc, char** argv) {
    // First of all: an interrupted run removes its temporary files.
    darvolune::removeTemporaryFilesOnSignals();
    // Freed memory goes back to the system, so that the threads' heaps stay small.
    (void)darvolune::returnFreedMemory();
    darvolune::startParallelJob(&argc, &argv);
    // A rank of a parallel job other than 0 writes its failure, naming itself, where
    // standard error went before it was silenced.
    std::FILE* const errors = darvolune::failureStream();
    const int rank = darvolune::parallelRank();
    const std::string who = rank == 0 ? "darvolune: " : "darvolune: rank " + std::to_string(rank) + ": ";
    std::vector<std::string> args(argv + 1, argv + argc);
    darvolune::Console console;
    int status = 0;
    try {
        status = darvolune::runProgram(args, console);
    } catch (const darvolune::Abort& abort) {
        std::fflush(stdout);
        std::fputs(abort.text(), errors);
        status = abort.status();
    } catch (const darvolune::Failure& failure) {
        std::fflush(stdout);
        std::fprintf(errors, "%s%s\n", who.c_str(), failure.what());
        status = failure.status();
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(errors, "%sout of memory\n", who.c_str());
        status = 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(errors, "%s%s\n", who.c_str(), e.what());
        status = 1;
    }
    std::fflush(stdout);
    // A failing rank ends the whole job (the others may wait for its results).
    if (status != 0 && darvolune::parallelJob()) {
        std::fflush(errors);
        darvolune::abortParallelJob(status);
    }
    darvolune::endParallelJob();
    return status;
}
