#!/usr/bin/env bash
# Memory (PSS) of the program with its web processes: idle with both windows, then after the first
# and every 10 of 50 dictations, with the growth. Runs the dev build (build/sorvanel;
# SORVANEL_BINARY for another) under a private X server and sound server.
# Usage: bench/memory.sh [--dictations N] [--every N] [--settle SECONDS] [--settings JSON] [--smaps]
# Build first: (cd frontend && npm run build) && cmake --build --preset dev
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${SORVANEL_BINARY:-$root/build/sorvanel}
for f in "$binary" "${PASTE_TARGET:-$root/build/tests/paste_target}"; do
  [[ -x $f ]] || { echo "missing $f: build it first (cmake --build --preset dev)" >&2; exit 2; }
done
source "$root/scripts/lib/session.sh"
start_test_session
node "$root/bench/memory.mjs" "$@"
