#!/usr/bin/env bash
# Builds and runs every test: the release build, then the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer (-O2), a part of it on an unoptimised
# build under UndefinedBehaviorSanitizer, again on a -march=native build,
# then on a build with MPI, then the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
(cd build && ctest --output-on-failure -j"$(nproc)")
scripts/test-r.sh
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDARVOLUNE_SANITIZE=ON -DDARVOLUNE_BENCH=OFF >/dev/null
cmake --build build-asan -j"$(nproc)"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)")
# An unoptimised build (-O0) under UndefinedBehaviorSanitizer: code that is sound only
# once the optimiser has inlined it (a function cloned per instruction set calling a
# helper compiled for another) shows up here. The golden files and the engines' tests.
cmake -S . -B build-debug-ubsan -DCMAKE_BUILD_TYPE=Debug -DDARVOLUNE_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=undefined" >/dev/null
cmake --build build-debug-ubsan -j"$(nproc)"
(cd build-debug-ubsan &&
  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$(nproc)" -R 'Golden|Engines|Methods|Distance|Centre')
# The same bytes on a build for this processor's full instruction set (-march=native):
# the golden files and the reference tests again.
cmake -S . -B build-native -DCMAKE_BUILD_TYPE=Release -DDARVOLUNE_NATIVE=ON -DDARVOLUNE_BENCH=OFF >/dev/null
cmake --build build-native -j"$(nproc)"
(cd build-native && ctest --output-on-failure -j"$(nproc)")
# The MPI build (Open MPI): the whole suite, with the estimation over 1, 3 and 4 ranks.
cmake -S . -B build-mpi -DCMAKE_BUILD_TYPE=Release -DDARVOLUNE_MPI=ON -DDARVOLUNE_BENCH=OFF >/dev/null
cmake --build build-mpi -j"$(nproc)"
(cd build-mpi && ctest --output-on-failure -j"$(nproc)")
scripts/test-python.sh
if [ -x scripts/fuzz.sh ]; then scripts/fuzz.sh; fi
