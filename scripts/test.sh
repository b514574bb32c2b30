#!/usr/bin/env bash
# The whole test run from a fresh machine: dependencies, a build and every test, then the same tests
# under ASan+UBSan and under TSan, then each fuzz target fuzzed for $PM_FUZZ_SECONDS (20) seconds
# in a clang build of the fuzz targets alone (fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

run_suite() {
  local dir=$1; shift
  BUILD_DIR=$dir scripts/build.sh "$@"
  ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" --timeout 300
}

run_suite build
if [ "${PM_TEST_SANITIZERS:-1}" = 1 ]; then
  run_suite build-asan -DPM_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
  run_suite build-tsan -DPM_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
fi
if [ "${PM_TEST_FUZZ:-${PM_TEST_SANITIZERS:-1}}" = 1 ] && command -v clang++ >/dev/null; then
  run_suite build-fuzz -DPM_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DPM_FUZZ_SECONDS="${PM_FUZZ_SECONDS:-20}"
fi
