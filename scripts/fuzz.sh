#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, replays every kept
# regression input, then fuzzes each target for the given number of seconds (default 60) from its seed
# corpus. Any crash, leak, undefined behaviour or allocation over the limit fails the run; the input that
# caused it is left in build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz
cmake --build --preset fuzz

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Every log line is still formatted, but none is kept: /dev/null cannot hold the log's date folders. A
# minute of fuzzing would otherwise leave hundreds of megabytes of warnings about broken input.
export QUELM_LOG_DIR=/dev/null
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
for target in catalog recording mavlink_frames mavlink_receive mesh effect avi config; do
  binary=build/fuzz/fuzz/fuzz_$target
  regressions=(fuzz/regressions/$target/*)
  if [ -e "${regressions[0]}" ]; then
    echo "== fuzz_$target: ${#regressions[@]} kept inputs"
    "$binary" -rss_limit_mb=2048 "${regressions[@]}"
  fi
  # The mesh reader runs in processes of its own, where a file asking for gigabytes must fail the
  # allocation (a damaged file, an error), not end the fuzzer's child with a report.
  # GCC 12's runtime can misread a dynamic TLS block and crash the leak checker's tracer; it need not look.
  export ASAN_OPTIONS=intercept_tls_get_addr=0
  if [ "$target" = mesh ]; then ASAN_OPTIONS+=:allocator_may_return_null=1; fi
  # A MAVLink frame is at most 280 bytes: 512 hold the longest with the next one starting, and dozens of
  # short ones, which is all the cutter and the handlers can meet. Longer inputs only repeat that, at half
  # the inputs a second.
  limit=()
  case "$target" in mavlink_frames|mavlink_receive) limit=(-max_len=512) ;; esac
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "== fuzz_$target: ${seconds} s"
  "$binary" -max_total_time="$seconds" "${limit[@]}" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" "$corpus" "fuzz/corpus/$target" 2>&1 | grep -v -E '^#[0-9]+\s+(NEW|REDUCE|pulse)|^"|dictionary|NEW_FUNC'
done
