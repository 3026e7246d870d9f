#!/usr/bin/env bash
# Builds the libFuzzer targets for the data file reader, the prior information reader
# and the reader of an estimation's parts into build-fuzz/ and runs each for a bounded time on a copy of its seed
# corpus. Fails on any crash, leak, timeout, out-of-memory or sanitizer report.
#
#   FUZZ_SECONDS   run time per target in seconds (default 60)
#   FUZZ_JOBS      compiler processes in parallel (default: the number of cores)
#
# The seed corpora in tests/fuzz/corpus/ are only read; the grown corpora and any
# crashing inputs stay in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/build-fuzz"
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-$(nproc)}"
targets=(data_reader prior_reader part_reader)
corpus_of() { case "$1" in data_reader) echo data ;; prior_reader) echo prior ;; part_reader) echo part ;; esac; }

# The compiler and the fuzzer runtime.
"$root/scripts/install-deps.sh" clang libclang-rt-14-dev zlib1g-dev nettle-dev
cxx=""
for c in clang++ clang++-14; do
  if command -v "$c" >/dev/null 2>&1; then cxx="$c"; break; fi
done
if [ -z "$cxx" ]; then
  echo "fuzz: clang++ not found" >&2
  exit 1
fi

flags=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -ffp-contract=off -std=c++20
       -O1 -g -fno-omit-frame-pointer -I "$root/include" -I "$root/src")

# Library objects once, in parallel; then one link per target.
mkdir -p "$out/obj"
# The parts' reader needs the estimation's grid and units, not its engines.
sources=("$root"/src/input/*.cpp "$root"/src/common/*.cpp "$root"/src/estimation/units.cpp
         "$root"/src/estimation/shards.cpp)
for t in "${targets[@]}"; do sources+=("$root/tests/fuzz/fuzz_$t.cpp"); done
echo "fuzz: compiling ${#sources[@]} sources with $cxx"
objects_of() { local s="$1"; local rel="${s#"$root"/}"; echo "$out/obj/${rel//\//_}.o"; }
lib_objects=()
for s in "${sources[@]}"; do
  case "$s" in */tests/fuzz/*) ;; *) lib_objects+=("$(objects_of "$s")") ;; esac
done
# xargs appends a source and its object to the compiler command line.
for s in "${sources[@]}"; do printf '%s\0%s\0' "$s" "$(objects_of "$s")"; done |
  xargs -0 -n 2 -P "$jobs" bash -c 'n=$#; exec "${@:1:n-2}" -c "${@:n-1:1}" -o "${@:n:1}"' _ "$cxx" "${flags[@]}" || {
    echo "fuzz: compilation failed" >&2
    exit 1
  }
for t in "${targets[@]}"; do
  "$cxx" "${flags[@]}" "$(objects_of "$root/tests/fuzz/fuzz_$t.cpp")" "${lib_objects[@]}" -pthread -lz -lnettle -o "$out/fuzz_$t"
done

# Run every target on its own copy of the corpus; seeds are copied afresh each time,
# inputs grown by earlier runs are kept.
failed=0
summary=()
for t in "${targets[@]}"; do
  corpus="$out/corpus/$(corpus_of "$t")"
  artifacts="$out/artifacts/$t"
  log="$out/fuzz_$t.log"
  mkdir -p "$corpus" "$artifacts"
  rm -f "$artifacts"/*
  cp "$root/tests/fuzz/corpus/$(corpus_of "$t")"/* "$corpus"/
  echo "fuzz: running fuzz_$t for ${seconds}s (log: ${log#"$root"/})"
  rc=0
  # Standard output and error of the code under test are closed (-close_fd_mask=3);
  # libFuzzer and the sanitizers still report on their own copy of standard error.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
    "$out/fuzz_$t" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -max_total_time="$seconds" \
      -print_final_stats=1 -close_fd_mask=3 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(du -sb "$corpus" | cut -f1)
  found=$(find "$artifacts" -type f | wc -l)
  reports=$(grep -cE '^(==[0-9]+==ERROR|SUMMARY: |.*runtime error: )' "$log" || true)
  line="fuzz_$t: ${execs:-?} executions, corpus $files files ($bytes bytes), exit $rc"
  if [ "$rc" -ne 0 ] || [ "$found" -gt 0 ] || [ "$reports" -gt 0 ]; then
    failed=1
    line="$line, FAILED ($found artifacts, $reports reports)"
    echo "---- ${log#"$root"/} (last 60 lines) ----" >&2
    tail -n 60 "$log" >&2
    for a in "$artifacts"/*; do [ -e "$a" ] && echo "fuzz: failing input: ${a#"$root"/}" >&2; done
  fi
  summary+=("$line")
done
printf 'fuzz: %s\n' "${summary[@]}"
if [ $failed -ne 0 ]; then
  echo "fuzz: FAILED" >&2
  exit 1
fi
echo "fuzz: all targets ran clean"
