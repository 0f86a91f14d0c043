#!/usr/bin/env bash
# The rooms' order, kept by the build and checked here:
#   - wire/, files/ and downloads/ lie below door/ and include none of its
#     headers;
#   - a platform file reaches the module through the seam alone: with the
#     platform's include folders, platform.h compiles and a module header
#     of its own (state.h, screen/window.h) does not.
# Usage: test_layers.sh SOURCE_DIR CXX -I... (the platform's include flags)
set -u
source_dir=$1
cxx=$2
shift 2
failed=0

below_door=$(grep -rn --include='*.h' --include='*.cpp' '#include *"platform/door/' \
    "$source_dir/src/platform/wire" "$source_dir/src/platform/files" "$source_dir/src/platform/downloads")
if [ -n "$below_door" ]; then
    echo "door/ headers included below door/:" >&2
    echo "$below_door" >&2
    failed=1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
compiles() {
    printf '#include "%s"\nint main() { return 0; }\n' "$1" > "$scratch/probe.cpp"
    shift
    "$cxx" -std=c++20 -fsyntax-only "$@" "$scratch/probe.cpp" 2> "$scratch/errors"
}
flags=("$@")
for header in platform.h platform/wire/encoder.h platform/downloads/menu_services.h; do
    if ! compiles "$header" "${flags[@]}"; then
        echo "a platform file cannot include $header:" >&2
        cat "$scratch/errors" >&2
        failed=1
    fi
done
for header in state.h screen/window.h module/state.h module/screen/window.h; do
    if compiles "$header" "${flags[@]}"; then
        echo "a platform file can include the module's own $header" >&2
        failed=1
    fi
done
exit $failed
