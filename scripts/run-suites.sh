#!/usr/bin/env bash
# Runs every suite against one build tree. Runs inside a private network namespace made by
# scripts/test.sh: nothing here may reach an address outside loopback.
#   scripts/run-suites.sh BUILD_DIR [asan]
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/${1:-build}
mode=${2:-plain}
ip link set lo up
status=0

echo "== C++ suites ($mode)"
if ! (cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 300); then status=1; fi

echo "== Python suites ($mode)"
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
if [ -d "$top/tests/python" ] || [ -d "$top/tests/interop" ]; then
  dirs=()
  for d in tests/python tests/interop; do
    [ -n "$(find "$top/$d" -name 'test_*.py' 2>/dev/null | head -1)" ] && dirs+=("$top/$d")
  done
  if [ ${#dirs[@]} -gt 0 ]; then
    (cd "$top" && "${pyenv_vars[@]}" /usr/bin/python3 -m pytest -q -p no:cacheprovider "${dirs[@]}")
    rc=$?
    [ $rc -ne 0 ] && [ $rc -ne 5 ] && status=1
  fi
fi
exit $status
