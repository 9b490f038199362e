#!/usr/bin/env bash
# Builds (when needed) and runs the libFuzzer targets of this folder, all at once.
#   run-fuzz.sh short   about 15 seconds each (the whole run well under two minutes)
#   run-fuzz.sh full    10^6 inputs each, then the counts
# Exits non-zero when any target finds a crash, a sanitizer report or a broken invariant;
# the input that did it is kept in $ARTIFACTS_DIR/fuzz/.
# The build is $FUZZ_BUILD_DIR (default $BUILD_DIR-fuzz, $BUILD_DIR defaulting to build/),
# configured with clang and -DOTIDE_FUZZ=ON. Inputs found are kept in its corpus/ folder;
# the committed seeds in corpus/ here are only read.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
MODE="${1:-short}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-$BUILD_DIR-fuzz}"
ARTIFACTS_DIR="${ARTIFACTS_DIR:-$ROOT/artifacts}"
TARGETS=(packet bytes settings startargs login copydata)

case "$MODE" in
  short) LIMIT=(-max_total_time="${FUZZ_SECONDS:-15}") ;;
  full)  LIMIT=(-runs="${FUZZ_RUNS:-1000000}") ;;
  *) echo "usage: $0 short|full" >&2; exit 2 ;;
esac

if ! command -v clang++ >/dev/null; then
  echo "run-fuzz: clang++ is missing (scripts/deps.sh installs it)" >&2
  exit 1
fi

if [ ! -f "$FUZZ_BUILD_DIR/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOTIDE_FUZZ=ON >/dev/null || exit 1
fi
cmake --build "$FUZZ_BUILD_DIR" --target fuzzers -j "${JOBS:-$(nproc)}" >"$FUZZ_BUILD_DIR/fuzz-build.log" 2>&1 || {
  tail -40 "$FUZZ_BUILD_DIR/fuzz-build.log"; echo "run-fuzz: build failed" >&2; exit 1; }

mkdir -p "$ARTIFACTS_DIR/fuzz"
LOGS="$FUZZ_BUILD_DIR/fuzz-logs"
mkdir -p "$LOGS"
# Undefined behaviour is a crash; leaks are reported too.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LANG=C.UTF-8

declare -A PIDS
for t in "${TARGETS[@]}"; do
  work="$FUZZ_BUILD_DIR/corpus/$t"
  mkdir -p "$work"
  cmd=("$FUZZ_BUILD_DIR/fuzz/fuzz_$t" "${LIMIT[@]}" -timeout=60 -print_final_stats=1
       -artifact_prefix="$ARTIFACTS_DIR/fuzz/$t-" "$work" "$ROOT/tests/fuzz/corpus/$t")
  # The main frame runs offscreen, on a private session bus of its own.
  if [ "$t" = copydata ]; then cmd=(dbus-run-session -- "${cmd[@]}"); fi
  "${cmd[@]}" >"$LOGS/$t.log" 2>&1 &
  PIDS[$t]=$!
done

status=0
printf '%-10s %10s %8s  %s\n' target inputs seconds result
for t in "${TARGETS[@]}"; do
  wait "${PIDS[$t]}"; rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$LOGS/$t.log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$LOGS/$t.log" | tail -1)
  if [ $rc -eq 0 ]; then result=ok; else result="FAILED (rc $rc, log $LOGS/$t.log)"; status=1; fi
  printf '%-10s %10s %8s  %s\n' "$t" "${runs:-?}" "${secs:-?}" "$result"
  if [ $rc -ne 0 ]; then
    grep -m1 -E 'ERROR: |runtime error|invariant failed|deadly signal' "$LOGS/$t.log" || true
    grep -m1 -E 'Test unit written to .*(crash|leak|timeout|oom)-' "$LOGS/$t.log" || true
  fi
done
exit $status
