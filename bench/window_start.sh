#!/usr/bin/env bash
# How long Date Weave takes from the start of its process until its main window is
# mapped on the screen, under Xvfb: the median of five first starts, in seconds.
#   bench/window_start.sh [RUNS]      default: 5
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-5}

./scripts/install-deps.sh --screenshot
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target dateweave >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/measure.sh" <<'INNER'
#!/usr/bin/env bash
# Runs inside xvfb-run: one start, timed until the window is viewable; prints seconds.
set -euo pipefail
program=$1
t0=$(date +%s%N)
"$program" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 2000); do
  if ! kill -0 "$pid" 2>/dev/null; then echo "Date Weave ended before its window appeared" >&2; exit 1; fi
  id=$(xwininfo -root -tree 2>/dev/null | awk '/"Date Weave by / { print $1; exit }')
  if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q "IsViewable"; then
    t1=$(date +%s%N)
    echo "$(( (t1 - t0) / 1000000 ))"
    exit 0
  fi
  sleep 0.005
done
echo "the Date Weave window did not appear" >&2
exit 1
INNER
chmod +x "$work/measure.sh"

times=()
for i in $(seq 1 "$runs"); do
  rm -rf "$work/settings.ini" "$work/data"
  ms=$(env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DATEWEAVE_SETTINGS_INI="$work/settings.ini" \
    DATEWEAVE_NO_UPDATE_CHECK=1 LOCALAPPDATA="$work/data" \
    xvfb-run -a -s "-screen 0 1600x1000x24" "$work/measure.sh" "$root/build/app/dateweave")
  echo "run $i: $ms ms" >&2
  times+=("$ms")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
printf 'window start, median of %d: %d.%03d s\n' "$runs" "$((median / 1000))" "$((median % 1000))"
