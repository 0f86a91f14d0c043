#!/usr/bin/env bash
# The module reads HostClock in its escape check alone: the Linux host holds
# the caller's keys back while the clock has been read since the last key
# poll, which is right only there, where every key polled is dropped.
# Usage: test_clock_reads.sh SOURCE_DIR
set -u
source_dir=$1
# Every call of HostClock in the module, outside the seam's own forwarder,
# with the function it lies in: the last line before it that opens a
# function at the left margin.
calls=$(awk '
    FNR == 1 { fn = "" }
    /^[A-Za-z].*\(.*\)$/ || /^[A-Za-z].*\(.*\) *\{/ { fn = $0 }
    /HostClock\(\)/ && FILENAME !~ /\/platform\.cpp$/ { print FILENAME ": " fn }
' $(find "$source_dir/src/module" -name '*.cpp') | sort -u)
if [ -z "$calls" ]; then
    echo "no HostClock call found in the module: is the check looking at the right files?" >&2
    exit 1
fi
others=$(printf '%s\n' "$calls" | grep -v 'screen/keys\.cpp: uint8_t escape_check()$')
if [ -n "$others" ]; then
    echo "HostClock is read outside the escape check:" >&2
    echo "$others" >&2
    exit 1
fi
