// The parallel job of a build with DARVOLUNE_MPI (Open MPI), or a single process.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "driver/distributed.hpp"

#ifdef DARVOLUNE_MPI
#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>
#endif

namespace darvolune {

#ifdef DARVOLUNE_MPI

namespace {

bool started = false;
bool gathered = false;
int rank = 0;
int size = 1;
std::FILE* failures = nullptr;

// Started by mpirun (or another process manager), not by hand: a plain start stays a
// plain process.
bool launchedAsJob() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"}) {
        if (std::getenv(name) != nullptr) return true;
    }
    return false;
}

void check(int code, const char* what) {
    if (code != MPI_SUCCESS) throw Failure(std::string("the parallel job failed in ") + what);
}

}  // namespace

void startParallelJob(int* argc, char*** argv) {
    if (!launchedAsJob()) return;
    if (MPI_Init(argc, argv) != MPI_SUCCESS) {
        std::fputs("darvolune: cannot start the parallel job (MPI_Init failed)\n", stderr);
        std::exit(1);
    }
    started = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    if (rank != 0) {
        // Rank 0 alone prints; the others keep their standard error for their failures.
        std::fflush(stdout);
        std::fflush(stderr);
        const int saved = dup(2);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
            close(null);
        }
        if (saved >= 0) failures = fdopen(saved, "w");
    }
}

void endParallelJob() {
    if (!started) return;
    started = false;
    MPI_Finalize();
}

void abortParallelJob(int status) {
    // Once the results are gathered no rank waits for another: the job ends as usual.
    if (started && size > 1 && !gathered) MPI_Abort(MPI_COMM_WORLD, status);
    endParallelJob();
    std::exit(status);
}

void waitForEveryRank() {
    if (started && size > 1) check(MPI_Barrier(MPI_COMM_WORLD), "MPI_Barrier");
}

bool parallelJob() { return started; }
int parallelRank() { return rank; }
int parallelSize() { return size; }
std::FILE* failureStream() { return failures != nullptr ? failures : stderr; }

std::vector<std::string> gatherAtRankZero(const std::string& text) {
    if (!started) return {text};
    // Sizes first, then the texts in pieces of at most 1 GiB (MPI counts are int).
    const long long mine = static_cast<long long>(text.size());
    std::vector<long long> sizes(static_cast<std::size_t>(size), 0);
    check(MPI_Gather(&mine, 1, MPI_LONG_LONG, sizes.data(), 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD), "MPI_Gather");
    std::vector<std::string> texts;
    if (rank == 0) {
        texts.resize(static_cast<std::size_t>(size));
        texts[0] = text;
        for (int r = 1; r < size; ++r)
            texts[static_cast<std::size_t>(r)].resize(static_cast<std::size_t>(sizes[static_cast<std::size_t>(r)]));
    }
    constexpr long long kPiece = 1LL << 30;
    gathered = true;
    for (int r = 1; r < size; ++r) {
        const long long total = rank == 0 ? sizes[static_cast<std::size_t>(r)] : mine;
        for (long long at = 0; at < total; at += kPiece) {
            const int count = static_cast<int>(total - at < kPiece ? total - at : kPiece);
            if (rank == 0) {
                check(MPI_Recv(texts[static_cast<std::size_t>(r)].data() + at, count, MPI_CHAR, r, 0, MPI_COMM_WORLD,
                               MPI_STATUS_IGNORE),
                      "MPI_Recv");
            } else if (rank == r) {
                check(MPI_Send(text.data() + at, count, MPI_CHAR, 0, 0, MPI_COMM_WORLD), "MPI_Send");
            }
        }
    }
    return texts;
}

#else

void startParallelJob(int*, char***) {}
void endParallelJob() {}
void abortParallelJob(int status) { std::exit(status); }
void waitForEveryRank() {}
bool parallelJob() { return false; }
int parallelRank() { return 0; }
int parallelSize() { return 1; }
std::FILE* failureStream() { return stderr; }
std::vector<std::string> gatherAtRankZero(const std::string& text) { return {text}; }

#endif

}  // namespace darvolune
