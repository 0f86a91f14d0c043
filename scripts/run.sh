#!/usr/bin/env bash
# Sets up, builds and runs Varok on the current directory (drive C:).
set -euo pipefail
here=$(pwd)
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh" >/dev/null
cd "$here"
exec "$top/build/varok" "$@"
