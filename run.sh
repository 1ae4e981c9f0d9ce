#!/usr/bin/env bash
# Installs what is missing, builds, and starts Date Weave with the given arguments
# (./run.sh --selftest runs the self-test).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target dateweave
exec ./build/app/dateweave "$@"
