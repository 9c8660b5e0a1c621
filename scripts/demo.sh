#!/usr/bin/env bash
# The demo: installs only what it needs (the compiler, CMake, Python's headers and numpy, and the
# libraries the module links), builds the module into build/, and runs examples/demo.py inside a
# private network namespace whose only interface is loopback.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh demo
echo "building the module into build/ ..."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$top" -B "$top/build" -DPython3_EXECUTABLE=/usr/bin/python3 &&
       cmake --build "$top/build" -j"$(nproc)" --target _kelo_python; } >"$log" 2>&1; then
  cat "$log"
  echo "the build failed" >&2
  exit 1
fi
export PYTHONPATH="$top/build/python" KELO_BUILD_DIR="$top/build"
unshare -n /usr/bin/python3 scripts/with-loopback.py /usr/bin/python3 examples/demo.py
