#!/usr/bin/env bash
# Configures and builds into build/ with Ninja, warnings as errors (a
# packager's own build leaves VAROK_WERROR off).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DVAROK_WERROR=ON -DVAROK_TEST_HOOKS=ON "$@" >/dev/null
cmake --build build
