#!/usr/bin/env bash
# Builds the module and runs the demo inside a private network namespace.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
scripts/build.sh build
exec unshare -n bash -c 'ip link set lo up; PYTHONPATH="$0/build/python" KELO_BUILD_DIR="$0/build" exec /usr/bin/python3 "$0/examples/demo.py"' "$top"
