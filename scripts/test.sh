#!/usr/bin/env bash
# The whole test run: installs what is missing, builds the plain and the sanitizer trees, and
# runs every suite against both inside a private network namespace.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
scripts/build.sh build
scripts/build.sh build-asan -DKELO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
status=0
unshare -n scripts/run-suites.sh build plain || status=1
unshare -n scripts/run-suites.sh build-asan asan || status=1
if [ -x scripts/run-fuzz.sh ]; then
  scripts/run-fuzz.sh || status=1
fi
if [ $status -eq 0 ]; then echo "ALL SUITES PASSED"; else echo "SOME SUITES FAILED"; fi
exit $status
