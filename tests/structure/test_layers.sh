#!/usr/bin/env bash
# The rooms' order, kept by the build and checked here:
#   - wire/ < files/ < downloads/ < door/: no room includes a room above
#     it;
#   - web/, the download server, stands beside door/: nothing else
#     includes it, and of door/ it takes only the settings and the log
#     format it shares with the door;
#   - a platform file reaches the module through the seam alone: with the
#     platform's include folders, platform.h compiles and a module header
#     of its own (state.h, screen/window.h) does not.
# Usage: test_layers.sh SOURCE_DIR CXX -I... (the platform's include flags)
set -u
source_dir=$1
cxx=$2
shift 2
failed=0

# Each room may include the rooms before it in this order and none after
# it; the platform's own files (unique_fd.h, printable.h, ...) lie below
# every room.
rooms=(wire files downloads door)
for ((i = 0; i < ${#rooms[@]}; i++)); do
    room=${rooms[i]}
    for above in "${rooms[@]:i+1}"; do
        found=$(grep -rn --include='*.h' --include='*.cpp' "#include *\"platform/$above/" \
            "$source_dir/src/platform/$room")
        if [ -n "$found" ]; then
            echo "$room/ includes $above/, a room above it:" >&2
            echo "$found" >&2
            failed=1
        fi
    done
done
found=$(grep -n "#include *\"platform/[a-z_]*/" "$source_dir"/src/platform/*.h "$source_dir"/src/platform/*.cpp)
if [ -n "$found" ]; then
    echo "the platform's own files include a room:" >&2
    echo "$found" >&2
    failed=1
fi

on_web=$(grep -rn --include='*.h' --include='*.cpp' '#include *"platform/web/' "$source_dir/src/platform" \
    | grep -v "^$source_dir/src/platform/web/")
if [ -n "$on_web" ]; then
    echo "web/ headers included outside web/:" >&2
    echo "$on_web" >&2
    failed=1
fi
web_on_door=$(grep -rn --include='*.h' --include='*.cpp' '#include *"platform/door/' "$source_dir/src/platform/web" \
    | grep -v -e '"platform/door/options.h"' -e '"platform/door/download_log.h"')
if [ -n "$web_on_door" ]; then
    echo "web/ includes door/ headers beyond the settings and the log:" >&2
    echo "$web_on_door" >&2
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
