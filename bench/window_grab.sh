#!/usr/bin/env bash
# Runs inside xvfb-run for the window screenshots: starts the program, waits for the
# Date Weave window (and for READY_FILE to be written, when given), lets it paint for
# SETTLE seconds, saves the window as a PNG picture and stops the program, or with
# --wait-exit waits until the program ends by itself.
#   window_grab.sh OUT.png [--settle SECONDS] [--ready READY_FILE] [--wait-exit] -- PROGRAM ARGS...
set -euo pipefail
out=$1
shift
settle=1.5 ready= wait_exit=
while [ $# -gt 0 ]; do
  case "$1" in
    --settle) settle=$2; shift 2 ;;
    --ready) ready=$2; shift 2 ;;
    --wait-exit) wait_exit=1; shift ;;
    --) shift; break ;;
    *) echo "window_grab.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
"$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
id=
for _ in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null; then echo "the program ended before its window appeared" >&2; exit 1; fi
  if [ -z "$ready" ] || [ -s "$ready" ]; then
    id=$(xwininfo -root -tree 2>/dev/null | awk '/"Date Weave by / { print $1; exit }')
    [ -n "$id" ] && break
  fi
  sleep 0.2
done
[ -n "$id" ] || { echo "the Date Weave window did not appear" >&2; exit 1; }
sleep "$settle"
import -window "$id" "png:$out"
if [ -n "$wait_exit" ]; then
  wait "$pid"
  trap - EXIT
fi
