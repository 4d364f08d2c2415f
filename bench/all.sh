#!/usr/bin/env bash
# The figures a user feels, printed one after the other by one command, each under its own private
# X server and sound server:
#   start      launch to the main window shown, median of 9 starts on one profile
#              (bench/webview_footprint.sh, which sets it beside a minimal WebKit window and also
#              gives the idle memory of the main window)
#   memory     PSS of the program and its web processes, idle with both windows and after 50
#              dictations, with the growth (bench/memory.sh)
#   dictation  stop hotkey to the text pasted in another program (bench/dictation_road.sh)
#   history    the history page over 100,000 rows (bench/history_page.sh)
# Usage: bench/all.sh [BUILD_DIR]   (default: build/release, as the other benches)
# Needs built, in BUILD_DIR: sorvanel, model_config.json, bench/bench_db, bench/minimal_webview and
# bench/webview_footprint; and the dev build's build/tests/paste_target (the other program whose
# entry the dictations paste into). That is:
#   (cd frontend && npm run build) && cmake --preset dev && cmake --build --preset dev &&
#   cmake --preset release && cmake --build --preset release --target sorvanel runtime_files \
#     bench_db minimal_webview webview_footprint
# The dev build works too (bench/all.sh build), but its history figures are slow.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
build=$(cd "$build" && pwd)
for f in sorvanel model_config.json bench/bench_db bench/minimal_webview bench/webview_footprint; do
  [[ -e $build/$f ]] || { echo "missing $build/$f: build it first (see the top of $0)" >&2; exit 2; }
done
[[ -x $root/build/tests/paste_target ]] || { echo "missing $root/build/tests/paste_target: cmake --build --preset dev" >&2; exit 2; }
export SORVANEL_BINARY=$build/sorvanel
echo "build: $build ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || echo unknown)), $(date -u +%FT%TZ), load $(cut -d' ' -f1-3 /proc/loadavg)"

section() { echo; echo "== $1"; }
section "start: launch to main window shown (median of 5)"
"$root/bench/webview_footprint.sh" "$build" --rounds 9 --settle 5
section "memory: idle with both windows, and after 50 dictations"
"$root/bench/memory.sh"
section "stop hotkey to pasted text"
"$root/bench/dictation_road.sh"
section "history page at 100,000 rows"
"$root/bench/history_page.sh" "$build"
