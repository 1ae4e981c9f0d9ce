#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
#   ./test.sh              normal build in build/
#   ./test.sh --sanitize   address + undefined-behaviour build in build-asan/
#   extra arguments after -- go to ctest (for example: ./test.sh -- -R Settings)
set -euo pipefail
cd "$(dirname "$0")"

build=build
cmake_args=()
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) build=build-asan; cmake_args+=(-DDW_SANITIZE=ON) ;;
    --) shift; ctest_args+=("$@"); break ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

./scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B "$build" "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
cd "$build"
exec ctest --output-on-failure -j "$jobs" --timeout 600 "${ctest_args[@]}"
