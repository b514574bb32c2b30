#!/usr/bin/env bash
# Counts the system calls that the hook makes on its filled-cache path: a trace of the probe, and the
# calls between its two getppid markers. Usage: bench/hook_syscalls.sh [BUILD_DIR] [CALLS]
# Fails when the trace lacks either marker: a count of zero must mean no calls, not no trace.
set -euo pipefail
build=${1:-build}
calls=${2:-1000000}
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
strace -f -o "$trace" "$build/bench/hook_syscall_probe" "$calls"
markers=$(grep -c 'getppid(' "$trace" || true)
if [ "$markers" -ne 2 ]; then
  echo "hook_syscalls.sh: expected the two getppid markers in the trace, found $markers" >&2
  exit 1
fi
between=$(awk '/getppid\(/ { n++; next } n == 1 { c++ } END { print c + 0 }' "$trace")
echo "system calls between the markers: $between"
