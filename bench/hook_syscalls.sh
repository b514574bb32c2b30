#!/usr/bin/env bash
# Counts the system calls that the hook makes on its filled-cache path: a trace of the probe, and the
# calls between its two getppid markers. Usage: bench/hook_syscalls.sh [BUILD_DIR] [CALLS]
set -euo pipefail
build=${1:-build}
calls=${2:-1000000}
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
strace -f -o "$trace" "$build/bin/hook_syscall_probe" "$calls"
between=$(awk '/getppid\(/ { n++; next } n == 1 { c++ } END { print c + 0 }' "$trace")
echo "system calls between the markers: $between"
