#!/usr/bin/env bash
# Start-up time and idle memory of the program next to a minimal WebKit window, under a private
# X server and audio daemon. Usage: bench/webview_footprint.sh [BUILD_DIR] [--rounds N] [--settle S]
# BUILD_DIR defaults to build/release, built with: cmake --preset release &&
#   cmake --build --preset release --target sorvanel runtime_files minimal_webview webview_footprint
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
if [[ $# -gt 0 && $1 != --* ]]; then build=$1; shift; fi
for f in sorvanel model_config.json web-extensions/libsorvanel_page_memory.so bench/minimal_webview bench/webview_footprint; do
  [[ -e $build/$f ]] || { echo "missing $build/$f: build it first" >&2; exit 2; }
done
source "$root/scripts/lib/session.sh"
start_test_session
"$build/bench/webview_footprint" --app "$build/sorvanel" --minimal "$build/bench/minimal_webview" "$@"
