#!/usr/bin/env bash
# The demo of the whole system on a built tree (scripts/run.sh without arguments builds first):
# a desktop of its own, velkrin watching F5 with a small shipped program to start, and kardo in a
# folder with a sample "kardo" file.
#
#   scripts/demo.sh [BUILD_DIR]          BUILD_DIR defaults to build/
#
# With a display the desktop is a window and the demo waits until you have closed kardo, then
# closes velkrin's window. Without one (or with PM_DEMO_HEADLESS=1) it drives itself with pmctl: F5 in
# kardo, File > Open..., No to the question, a screenshot; it prints each step and stops everything
# it started. The screenshot goes to $PM_DEMO_OUT (default BUILD_DIR/demo/demo.png); with
# $PM_DEMO_LAYOUT set, that file gets the windows at the moment of the screenshot (`pmctl windows`,
# then "tree TITLE" and `pmctl tree TITLE` for kardo and velkrin's window).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-${BUILD_DIR:-build}}
case $build_dir in /*) ;; *) build_dir=$root/$build_dir ;; esac
bin=$build_dir/bin
for program in pmdesk pmctl velkrin kardo; do
  if [ ! -x "$bin/$program" ]; then
    echo "demo: $bin/$program is missing; build first (scripts/build.sh)" >&2
    exit 2
  fi
done
out=${PM_DEMO_OUT:-$build_dir/demo/demo.png}
mkdir -p "$(dirname "$out")"

headless=1
if [ -n "${DISPLAY:-}" ] && [ "${PM_DEMO_HEADLESS:-0}" != 1 ]; then
  headless=0
fi

# A runtime directory of its own, so that the demo's desktop, launch block and hook meet no other.
PM_RUNTIME_DIR=$(mktemp -d)
export PM_RUNTIME_DIR
export PM_LIBPATH=$build_dir/modules${PM_LIBPATH:+:$PM_LIBPATH}
folder=$(mktemp -d)
cp "$root/scripts/demo/kardo" "$folder/kardo"
marker=$folder/started

# What is still running of what the demo started: its own background jobs, never reaped ones.
stop_all() {
  local running
  running=$(jobs -p)
  if [ -n "$running" ]; then
    kill $running 2>/dev/null || true
    wait $running 2>/dev/null || true
  fi
  rm -rf "$folder" "$PM_RUNTIME_DIR"
}
trap stop_all EXIT

say() { echo "demo: $*"; }
fail() { echo "demo: $*" >&2; exit 1; }
pmctl() { "$bin/pmctl" "$@"; }

if [ $headless = 1 ]; then
  "$bin/pmdesk" --headless --size 1024x768 &
else
  "$bin/pmdesk" --window --size 1024x768 &
fi
for _ in $(seq 500); do
  [ -S "$PM_RUNTIME_DIR/desktop" ] && break
  sleep 0.01
done
[ -S "$PM_RUNTIME_DIR/desktop" ] || fail "the desktop did not start"
say "desktop started ($([ $headless = 1 ] && echo headless || echo in a window))"

# velkrin and kardo run from the folder with the data file; F5 in any window starts started.sh.
(cd "$folder" && exec "$bin/velkrin" F5 "$root/scripts/demo/started.sh" "$marker") &
velkrin=$!
pmctl wait "Generic Hook" --timeout 10 >/dev/null || fail "velkrin's window did not appear"
say "velkrin F5 $root/scripts/demo/started.sh: the hook is installed"
(cd "$folder" && exec "$bin/kardo") &
kardo=$!
pmctl wait kardo --timeout 10 >/dev/null || fail "kardo's window did not appear"
say "kardo started in $folder, beside its file \"kardo\""
pmctl move "Generic Hook" 700 600 >/dev/null

if [ $headless = 0 ]; then
  say "press F5 in kardo, choose File > Open..., answer the question; close kardo to end"
  wait "$kardo" || true
  pmctl close "Generic Hook" >/dev/null 2>&1 || true
  wait "$velkrin" || true
  exit 0
fi

pmctl activate kardo >/dev/null
pmctl key F5 >/dev/null
for _ in $(seq 1000); do
  [ -s "$marker" ] && break
  sleep 0.01
done
[ -s "$marker" ] || fail "F5 in kardo started nothing"
say "F5 pressed in kardo: $(head -n 1 "$marker")"

pmctl menu kardo File Open... >/dev/null
pmctl wait "Sample App" --timeout 60 >/dev/null || fail "the question did not come"
say "File > Open... loaded the file; kardo asks: $(pmctl tree "Sample App" | awk -F'\t' '$2 == "#msgbox" {print $11}')"
pmctl click "Sample App" --text No >/dev/null
pmctl wait "Sample App" --gone --timeout 10 >/dev/null || fail "the question stayed"
say "answered No"
text=$(pmctl text kardo --id 100 | tr '\r' '\n')
[ "$text" = "$(tr -d '\r' < "$root/scripts/demo/kardo")" ] || fail "the edit field does not hold the file"
say "the edit field holds the file's $(printf '%s\n' "$text" | wc -l) lines, starting: $(printf '%s\n' "$text" | head -n 1)"
# Once the screen holds still: the last paints come at the display's pace, and a window that a box
# covered shows again as it was painted. Two shots a moment apart that are equal (the cursor's
# blink may part a few) show what the programs have painted.
shot=$folder/shot.png
for _ in $(seq 100); do
  pmctl screenshot "$out" >/dev/null
  sleep 0.1
  pmctl screenshot "$shot" >/dev/null
  cmp -s "$out" "$shot" && break
done
if [ -n "${PM_DEMO_LAYOUT:-}" ]; then
  {
    pmctl windows
    for title in kardo "Generic Hook"; do
      echo "tree $title"
      pmctl tree "$title"
    done
  } > "$PM_DEMO_LAYOUT"
fi
say "screenshot: $out"

pmctl close kardo >/dev/null
wait "$kardo" || fail "kardo ended with status $?"
say "kardo closed (exit status 0)"
pmctl close "Generic Hook" >/dev/null
wait "$velkrin" || fail "velkrin ended with status $?"
say "velkrin closed (exit status 0); stopping the desktop"
