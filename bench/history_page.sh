#!/usr/bin/env bash
# The history page's first render and search over 100,000 rows, next to the store's own figures,
# under a private X server and audio daemon. Usage: bench/history_page.sh [BUILD_DIR] [--rounds N]
# BUILD_DIR defaults to build/release, built with: (cd frontend && npm run build) &&
#   cmake --preset release && cmake --build --preset release --target sorvanel runtime_files bench_db
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
if [[ $# -gt 0 && $1 != --* ]]; then build=$1; shift; fi
for f in sorvanel model_config.json bench/bench_db; do
  [[ -e $build/$f ]] || { echo "missing $build/$f: build it first" >&2; exit 2; }
done
source "$root/scripts/lib/session.sh"
start_test_session
node "$root/bench/history_page.mjs" --app "$build/sorvanel" --bench-db "$build/bench/bench_db" "$@"
