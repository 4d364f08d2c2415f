#!/usr/bin/env bash
# Milliseconds from the stop hotkey to the text in another program's entry, median and 90th
# percentile over 20 dictations, with what each step took, against a fake speech server that
# answers at once. Runs the dev build (build/sorvanel; SORVANEL_BINARY for another) under a
# private X server and sound server. Usage: bench/dictation_road.sh [--runs N]
# Build first: (cd frontend && npm run build) && cmake --build --preset dev
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${SORVANEL_BINARY:-$root/build/sorvanel}
for f in "$binary" "$root/build/tests/paste_target"; do
  [[ -x $f ]] || { echo "missing $f: build it first (cmake --build --preset dev)" >&2; exit 2; }
done
source "$root/scripts/lib/session.sh"
start_test_session
node "$root/bench/dictation_road.mjs" "$@"
