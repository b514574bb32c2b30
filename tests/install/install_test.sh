#!/usr/bin/env bash
# The platform installed as a toolkit and used from outside this project:
#
#   install_test.sh BUILD_DIR CMAKE_GENERATOR C_COMPILER CXX_COMPILER
#
# Installs BUILD_DIR into a staging prefix and moves the prefix elsewhere (every part must find the
# others relative to where it is), then, from that prefix alone: builds the sample project of
# sample/ with find_package(PmPlatform) (a program with a resource script and a hook module with its
# module definition) and the C program of pkgconfig/ with make and pkg-config; runs them on a
# headless desktop of the installed pmdesk, driven by the installed pmctl; checks that a program
# with no desktop starts the prefix's pmdesk; and runs the installed velkrin, which finds its hook
# module in the installed modules' folder.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
generator=$2
cc=$3
cxx=$4
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/pm-install-test.XXXXXX")
pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_all EXIT
fail() {
  echo "install test: $*" >&2
  local log
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}
step() { echo "install test: $*"; }

# Nothing of the build tree or of another installation may help.
unset LD_LIBRARY_PATH PM_LIBPATH PM_DESKTOP CMAKE_PREFIX_PATH PKG_CONFIG_PATH PmPlatform_DIR

cmake --install "$build_dir" --prefix "$work/stage" >"$work/install.log" 2>&1 || fail "cmake --install failed"
mv "$work/stage" "$work/prefix"
prefix=$work/prefix
step "installed into a prefix, then moved it"

for file in include/pm/base.h include/pm/kernel.h include/pm/win.h bin/pmdesk bin/pmctl bin/pmrc \
    bin/velkrin bin/kardo lib/libpmkernel.so lib/libpmwin.so lib/pm/velkrinp.so \
    lib/cmake/PmPlatform/PmPlatformConfig.cmake lib/pkgconfig/pmplatform.pc; do
  [ -e "$prefix/$file" ] || fail "the prefix lacks $file"
done
for lib in libpmkernel libpmwin; do
  soname=$(readelf -d "$prefix/lib/$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "$lib.so.1" ] || fail "$lib.so has the SONAME '$soname', not $lib.so.1"
  [ -e "$prefix/lib/$soname" ] || fail "the prefix lacks $soname"
done
# Neither the build tree, the source tree nor the staging prefix is named by what was installed.
for elf in "$prefix"/bin/* "$prefix"/lib/*.so.* "$prefix"/lib/pm/*.so; do
  runpath=$(readelf -d "$elf" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  case $runpath in
    *"$build_dir"* | *"$work/stage"*) fail "$elf has the run path $runpath" ;;
  esac
done
if grep -rlF -e "$build_dir" -e "$source_dir" -e "$work/stage" "$prefix/lib/cmake" "$prefix/lib/pkgconfig"; then
  fail "the package files above name the build, the source or the staging folder"
fi

# The sample project, copied out of this tree, configured against the prefix alone.
cp -r "$here/sample" "$work/sample"
cmake -S "$work/sample" -B "$work/sample-build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
  >"$work/sample-configure.log" 2>&1 || fail "the sample project does not configure"
found=$(sed -n 's/^PmPlatform_DIR:[A-Z]*=//p' "$work/sample-build/CMakeCache.txt")
[ "$found" = "$prefix/lib/cmake/PmPlatform" ] || fail "PmPlatform was found in '$found', not in the prefix"
cmake --build "$work/sample-build" >"$work/sample-build.log" 2>&1 || fail "the sample project does not build"
cmake --install "$work/sample-build" >"$work/sample-install.log" 2>&1 || fail "the sample project does not install"
[ -e "$prefix/lib/pm/tkhook.so" ] || fail "the sample's module is not in the modules' folder"
step "built the sample with find_package(PmPlatform) and installed it into the prefix"

# The tiny C program, by make and pkg-config.
cp -r "$here/pkgconfig" "$work/tiny"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -C "$work/tiny" CC="$cc" >"$work/tiny-build.log" 2>&1 ||
  fail "the pkg-config program does not build"
step "built the C program with make and pkg-config"

# A desktop of the installed pmdesk on a runtime directory of this test's own.
export PM_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$PM_RUNTIME_DIR"
"$prefix/bin/pmdesk" --headless --size 800x600 >"$work/pmdesk.log" 2>&1 &
pids+=($!)
for _ in $(seq 3000); do
  [ -S "$PM_RUNTIME_DIR/desktop" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || fail "the installed pmdesk ended"
  sleep 0.02
done
[ -S "$PM_RUNTIME_DIR/desktop" ] || fail "the installed pmdesk did not listen"
pmctl() { "$prefix/bin/pmctl" "$@"; }
# Until a top-level window of this title is shown: it is there from its creation on, and shown once
# its program has made the rest of it.
wait_shown() {
  pmctl wait "$1" --timeout 60 >/dev/null || return 1
  for _ in $(seq 3000); do
    pmctl windows | awk -F'\t' -v title="$1" '$4 == 1 && $10 == title { found = 1 } END { exit !found }' && return 0
    sleep 0.02
  done
  return 1
}

# The sample: its action bar and dialog from its resources, its hook from the modules' folder.
(cd "$work" && exec "$prefix/bin/tksample") >"$work/tksample.log" 2>&1 &
sample=$!
pids+=($sample)
wait_shown "Toolkit Sample" || fail "the sample's window was not shown"
pmctl menu "Toolkit Sample" Sample About... >/dev/null || fail "the sample's menu has no Sample > About..."
wait_shown "Toolkit About" || fail "the About dialog was not shown"
pmctl tree "Toolkit About" | awk -F'\t' '$3 == 21 && $NF == "~Close" { found = 1 } END { exit !found }' || {
  pmctl tree "Toolkit About" >&2
  fail "the About dialog lacks its Close button"
}
pmctl click "Toolkit About" --text Close >/dev/null || fail "the Close button cannot be clicked"
pmctl wait "Toolkit About" --gone --timeout 60 >/dev/null || fail "the About dialog stayed"
step "the sample's menu and dialog come from its resources"

pmctl activate "Toolkit Sample" >/dev/null
pmctl key F7 >/dev/null
text=""
for _ in $(seq 3000); do
  text=$(pmctl text "Toolkit Sample" --id 0x8008)
  [ "$text" = "F7 1" ] && break
  sleep 0.02
done
[ "$text" = "F7 1" ] || fail "the sample's hook did not see F7 (its client says '$text')"
step "the sample's hook saw F7 injected by the installed pmctl"
pmctl close "Toolkit Sample" >/dev/null
status=0
wait "$sample" || status=$?
[ $status = 0 ] || fail "the sample ended with status $status"

# The pkg-config program.
"$work/tiny/tiny" >"$work/tiny.log" 2>&1 &
tiny=$!
pids+=($tiny)
wait_shown "pkg-config sample" || fail "the pkg-config program's window was not shown"
pmctl close "pkg-config sample" >/dev/null
status=0
wait "$tiny" || status=$?
[ $status = 0 ] || fail "the pkg-config program ended with status $status"
step "the pkg-config program ran and closed"

# With no desktop running, the first program starts the pmdesk of its own prefix (headless here).
runtime2=$work/runtime2
mkdir -m 700 "$runtime2"
(unset DISPLAY WAYLAND_DISPLAY; PM_RUNTIME_DIR=$runtime2 exec "$work/tiny/tiny") >"$work/tiny-alone.log" 2>&1 &
tiny=$!
pids+=($tiny)
for _ in $(seq 3000); do
  [ -S "$runtime2/desktop" ] && break
  kill -0 "$tiny" 2>/dev/null || fail "the pkg-config program ended without a desktop"
  sleep 0.02
done
[ -S "$runtime2/desktop" ] || fail "the pkg-config program started no desktop"
PM_RUNTIME_DIR=$runtime2 wait_shown "pkg-config sample" || fail "the pkg-config program's window was not shown on the desktop it started"
started=""
for proc in /proc/[0-9]*; do
  if [ "$proc/exe" -ef "$prefix/bin/pmdesk" ] &&
      tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qxF "PM_RUNTIME_DIR=$runtime2"; then
    started=${proc#/proc/}
  fi
done
[ -n "$started" ] || fail "the desktop that was started is not the prefix's pmdesk"
pids+=($started)
PM_RUNTIME_DIR=$runtime2 pmctl close "pkg-config sample" >/dev/null
status=0
wait "$tiny" || status=$?
[ $status = 0 ] || fail "the pkg-config program on its own desktop ended with status $status"
step "the pkg-config program started the prefix's pmdesk"

# The installed velkrin finds velkrinp in the installed modules' folder (status 7 if it did not).
"$prefix/bin/velkrin" F5 /bin/true >"$work/velkrin.log" 2>&1 &
velkrin=$!
pids+=($velkrin)
if ! wait_shown "Generic Hook"; then
  status=0
  wait "$velkrin" || status=$?
  fail "the installed velkrin showed no window (status $status)"
fi
pmctl hooks | grep -q $'^VELKRINP\tGENERICHOOKPROC\t' || fail "the installed velkrin's hook is not in the chain"
pmctl close "Generic Hook" >/dev/null
status=0
wait "$velkrin" || status=$?
[ $status = 0 ] || fail "the installed velkrin ended with status $status"
step "the installed velkrin ran with its hook module"
