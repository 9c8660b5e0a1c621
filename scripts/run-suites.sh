#!/usr/bin/env bash
# Runs every suite against one build tree. Runs inside a private network namespace made by
# scripts/test.sh: nothing here may reach an address outside loopback.
#   scripts/run-suites.sh BUILD_DIR [plain|asan] [python]
# With "python" only the Python suites run (a tree built without the C++ suites).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/${1:-build}
mode=${2:-plain}
only=${3:-all}
ip link set lo up
status=0

if [ "$only" != python ]; then
  echo "== C++ suites ($mode)"
  if ! (cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 300); then status=1; fi
fi

echo "== Python suites ($mode, $(basename "$build"))"
export PYTHONPATH=$build/python
export KELO_BUILD_DIR=$build
export PYTHONDONTWRITEBYTECODE=1
pyenv_vars=()
if [ "$mode" = asan ]; then
  asan=$(gcc -print-file-name=libasan.so)
  ubsan=$(gcc -print-file-name=libubsan.so)
  export KELO_SANITIZED=1
  pyenv_vars=(env "LD_PRELOAD=$asan $ubsan" "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
              "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
fi
# One pytest process per suite folder: a crash in one suite cannot hide the results of the
# others, and each folder's conftest.py stays its own.
suites=()
for d in "$top"/tests/python/*/ "$top"/tests/interop/; do
  [ -d "$d" ] && [ -n "$(find "$d" -maxdepth 1 -name 'test_*.py' | head -1)" ] && suites+=("${d%/}")
done
failed_suites=()
for d in "${suites[@]}"; do
  echo "-- ${d#$top/}"
  (cd "$top" && "${pyenv_vars[@]}" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$d")
  rc=$?
  if [ $rc -ne 0 ] && [ $rc -ne 5 ]; then status=1; failed_suites+=("${d#$top/}"); fi
done
if [ ${#failed_suites[@]} -gt 0 ]; then echo "failed Python suites ($mode): ${failed_suites[*]}"; fi
exit $status
