#!/usr/bin/env bash
# Sets up, builds and runs every test; then the unit and door tests and a
# few end-to-end tests again with AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer (build-sanitize/), a Release build of the binary
# (build-release/), and the libFuzzer targets for a fixed number of inputs
# each (build-fuzz/, clang++). Each build has a folder of its own and is
# reused by the next run. CI runs it on a clean clone, on as few as 2 cores.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Most tests spend their seconds waiting on a terminal, a peer or a timer,
# so a few more of them than there are cores keep the cores busy; the fuzz
# runs compute and get one core each.
test_jobs=$((jobs + 4))

# Each step's header, and at the end (pass or fail) the seconds each took,
# so that a slow step shows which it is.
steps=()
step() {
  end_step
  current=$*
  began=$SECONDS
  printf '\n== %s\n' "$*"
}
end_step() {
  [ -n "${current:-}" ] && steps+=("$(printf '%5d s  %s' $((SECONDS - began)) "$current")")
  current=""
}
findings=""
finish() {
  status=$?
  end_step
  printf '\n== seconds per step\n'
  printf '%s\n' "${steps[@]}"
  printf '%5d s  in all\n' "$SECONDS"
  [ -z "$findings" ] || rm -rf "$findings"
  exit "$status"
}
trap finish EXIT

step "setup"
bash scripts/setup.sh

step "build"
# Without debug information: nothing in the run reads it, and it costs the
# optimized build half again its compile time.
bash scripts/build.sh -DVAROK_BENCH=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
step "test"
(cd build && ctest --output-on-failure -j "$test_jobs")

step "build with ASan, UBSan and LSan"
# A Debug build, at -O0: the sanitizers check what the source says and the
# optimizer only takes checks away, while their instrumentation triples
# what -O2 costs the compiler. Built by clang++, which compiles it in half
# g++'s time and holds everything, tests included, to its own warnings as
# well as g++'s build does to g++'s.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DVAROK_WERROR=ON \
      -DVAROK_SANITIZE=ON -DVAROK_TEST_HOOKS=ON >/dev/null
cmake --build build-sanitize --target varok varok-web varok_tests
step "test with ASan, UBSan and LSan"
# Every unit and door test (GoogleTest's names, which begin with a capital
# letter; the door tests run the sanitized binary over pipes, sockets and a
# pty), and the end-to-end tests that reach what only the sanitized binary
# in a whole session shows:
# - test_telnet_download: the telnet layer's escaping and decoding under a
#   real sz and rz, with every byte value and runs of IAC, in both ways of
#   handing Varok the caller;
# - test_telnet_hangup: the unwind when the line drops in the tree, in the
#   pager and while sz waits, where a leak or a use after free would be;
# - test_viewer: the pager's index, paint and search in the real binary;
# - test_web_server: varok-web's answers to hostile requests and to a
#   thousand idle connections, where its own code meets the network.
# The other end-to-end tests take the same code through the same layers
# and run once, in build/. The fuzz targets' replays are sanitized in
# build/ already, and the packaging and structure checks do not depend on
# how the code is compiled.
sanitized='^[A-Z]|^e2e\.test_(telnet_download|telnet_hangup|viewer|web_server)$'
# Every finding of any process the suite starts (the tests, the built
# binary in the door and end-to-end tests) lands in its own file here, so a
# finding in a process whose exit status no test looks at still fails.
findings=$(mktemp -d)
(
  cd build-sanitize
  export ASAN_OPTIONS="log_path=$findings/asan:detect_leaks=1"
  export UBSAN_OPTIONS="log_path=$findings/ubsan:print_stacktrace=1"
  ctest --output-on-failure -j "$test_jobs" -R "$sanitized"
)
if [ -n "$(ls -A "$findings")" ]; then
  cat "$findings"/* >&2
  echo "the sanitizers found the above" >&2
  exit 1
fi

step "Release build"
# What is shipped: the binary, warning-free at the optimizer's full view,
# reading no VAROK_TEST_* variable. The tests and benchmarks are not built
# here, since nothing runs them from this folder; the benchmarks compile in
# build/.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAROK_WERROR=ON >/dev/null
cmake --build build-release --target varok varok-web
(cd build-release && ctest --output-on-failure -R '^structure\.test_hooks$')

step "fuzz build"
# The libFuzzer targets alone: the rest of the code has been through
# clang++ in the sanitizer build.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVAROK_FUZZ=ON -DVAROK_TESTS=OFF \
      -DVAROK_WERROR=ON >/dev/null
cmake --build build-fuzz --target fuzz_targets
step "fuzz inputs"
(cd build-fuzz && ctest --output-on-failure -j "$jobs" -R '\.inputs$')
