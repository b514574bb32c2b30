#!/usr/bin/env bash
# Runs one of the programs on the default desktop, from a fresh machine: installs what is missing,
# builds into build/ (or $BUILD_DIR), and starts the program from the current directory with the
# arguments given. The first PM program starts the desktop: in a window when a display exists,
# headless otherwise. Programs started by velkrin's hook run on the host like any other.
#
#   scripts/run.sh velkrin F5 /usr/bin/xterm "-e top"
#   scripts/run.sh kardo
#   scripts/run.sh                 the demo of the whole system (scripts/demo.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-build}
case $build_dir in /*) ;; *) build_dir=$root/$build_dir ;; esac

"$root/scripts/install-deps.sh"
BUILD_DIR=$build_dir "$root/scripts/build.sh"
if [ $# -lt 1 ]; then
  exec "$root/scripts/demo.sh" "$build_dir"
fi
program=$1
shift
if [ ! -x "$build_dir/bin/$program" ]; then
  echo "scripts/run.sh: there is no program named $program in $build_dir/bin" >&2
  exit 2
fi
# The modules are found by name: first in the build's module folder, then in the installed one.
export PM_LIBPATH=$build_dir/modules${PM_LIBPATH:+:$PM_LIBPATH}
exec "$build_dir/bin/$program" "$@"
