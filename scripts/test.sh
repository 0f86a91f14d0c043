#!/usr/bin/env bash
# Sets up, builds and runs every test; then the whole suite again with
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer (build-
# sanitize/), a Release build of everything (build-release/, built only),
# and the libFuzzer targets for a fixed number of inputs each (build-fuzz/,
# clang++). Each build has a folder of its own and is reused by the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
bash scripts/setup.sh

step() { printf '\n== %s\n' "$*"; }

step "build and test"
bash scripts/build.sh -DVAROK_BENCH=ON
(cd build && ctest --output-on-failure -j "$jobs")

step "build and test with ASan, UBSan and LSan"
cmake -S . -B build-sanitize -G Ninja -DVAROK_WERROR=ON -DVAROK_SANITIZE=ON -DVAROK_TEST_HOOKS=ON >/dev/null
cmake --build build-sanitize
# Every finding of any process the suite starts (the tests, the built
# binary in the door and end-to-end tests) lands in its own file here, so a
# finding in a process whose exit status no test looks at still fails.
findings=$(mktemp -d)
trap 'rm -rf "$findings"' EXIT
(
  cd build-sanitize
  export ASAN_OPTIONS="log_path=$findings/asan:detect_leaks=1"
  export UBSAN_OPTIONS="log_path=$findings/ubsan:print_stacktrace=1"
  ctest --output-on-failure -j "$jobs"
)
if [ -n "$(ls -A "$findings")" ]; then
  cat "$findings"/* >&2
  echo "the sanitizers found the above" >&2
  exit 1
fi

step "Release build of everything"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAROK_WERROR=ON -DVAROK_BENCH=ON >/dev/null
cmake --build build-release
# The shipped build reads no VAROK_TEST_* variable.
(cd build-release && ctest --output-on-failure -R '^structure\.test_hooks$')

step "fuzz targets"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVAROK_FUZZ=ON -DVAROK_TESTS=OFF \
      -DVAROK_WERROR=ON >/dev/null
cmake --build build-fuzz
(cd build-fuzz && ctest --output-on-failure -j "$jobs" -R '\.inputs$')
