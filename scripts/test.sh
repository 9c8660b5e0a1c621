#!/usr/bin/env bash
# The whole test run: installs what is missing, builds the plain and the sanitizer trees, and
# runs every suite against both inside a private network namespace; a third tree built with
# clang runs the Python suites once more, so that the module stays portable between compilers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh
scripts/build.sh build
scripts/build.sh build-asan -DKELO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
scripts/build.sh build-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKELO_TESTS=OFF
status=0
unshare -n scripts/run-suites.sh build plain || status=1
unshare -n scripts/run-suites.sh build-asan asan || status=1
unshare -n scripts/run-suites.sh build-clang plain python || status=1
if [ -x scripts/run-fuzz.sh ]; then
  scripts/run-fuzz.sh || status=1
fi
if [ $status -eq 0 ]; then echo "ALL SUITES PASSED"; else echo "SOME SUITES FAILED"; fi
exit $status
