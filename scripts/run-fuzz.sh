#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one briefly from its
# seed corpus. Exits non-zero when a target finds a crash (the reproducer stays in build-fuzz/).
#   scripts/run-fuzz.sh [SECONDS_PER_TARGET]
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-fuzz
seconds=${1:-6}
if ! command -v clang++ >/dev/null; then
  echo "run-fuzz: clang++ not found"; exit 1
fi
mkdir -p "$build"
cmake -S "$top" -B "$build" -DKELO_FUZZ=ON -DKELO_TESTS=OFF -DKELO_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython3_EXECUTABLE=/usr/bin/python3 >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log"; echo "run-fuzz: configure failed"; exit 1; }
targets=$(cmake --build "$build" --target help | sed -n 's/^\.\.\. \(fuzz_[A-Za-z0-9_]*\).*/\1/p' | sort -u)
if [ -z "$targets" ]; then
  echo "run-fuzz: no fuzz targets"; exit 1
fi
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --build "$build" -j"$jobs" --target $targets || { echo "run-fuzz: build failed"; exit 1; }
status=0
for t in $targets; do
  corpus=$build/corpus/$t
  mkdir -p "$corpus"
  # Every target has its seeds next to its sources, in tests/fuzz/<area>/seeds/<target>/.
  seeded=0
  for d in "$top"/tests/fuzz/*/seeds/"$t"; do
    if [ -d "$d" ] && [ -n "$(ls -A "$d")" ]; then cp -n "$d"/* "$corpus"/ 2>/dev/null; seeded=1; fi
  done
  if [ $seeded = 0 ]; then
    echo "run-fuzz: $t has no seeds (expected tests/fuzz/<area>/seeds/$t/)"
    status=1
    continue
  fi
  echo "== $t (${seconds}s)"
  # The targets open no network paths; the namespace keeps it that way.
  if ! (cd "$build" && unshare -n "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=0 "$corpus" 2>"$build/$t.log"); then
    tail -40 "$build/$t.log"
    echo "run-fuzz: $t FAILED"
    status=1
  else
    grep -E "^#[0-9]+.*DONE|Done [0-9]+ runs" "$build/$t.log" | tail -1
  fi
done
exit $status
