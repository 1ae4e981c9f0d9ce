#!/usr/bin/env bash
# Builds Date Weave, starts it on a virtual X display (Xvfb) and saves a PNG picture of
# its window; prints the picture's path.
#   bench/screenshot.sh [OUTPUT.png]      default: build/screenshot.png
# The program runs with a settings file of its own in a temporary folder, so the
# picture shows a first start and the user's settings are not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

./scripts/install-deps.sh --screenshot
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target dateweave >/dev/null

out=${1:-$root/build/screenshot.png}
case $out in /*) ;; *) out=$PWD/$out ;; esac
mkdir -p "$(dirname "$out")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/capture.sh" <<'INNER'
#!/usr/bin/env bash
# Runs inside xvfb-run: start the program, wait for its window, grab it, stop it.
set -euo pipefail
program=$1 out=$2
"$program" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
id=
for _ in $(seq 1 100); do
  if ! kill -0 "$pid" 2>/dev/null; then echo "Date Weave ended before its window appeared" >&2; exit 1; fi
  id=$(xwininfo -root -tree 2>/dev/null | awk '/"Date Weave by / { print $1; exit }')
  [ -n "$id" ] && break
  sleep 0.2
done
[ -n "$id" ] || { echo "the Date Weave window did not appear" >&2; exit 1; }
sleep 1.5  # let it paint
import -window "$id" "png:$out"
INNER
chmod +x "$work/capture.sh"

env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb DATEWEAVE_SETTINGS_INI="$work/settings.ini" \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$work/capture.sh" "$root/build/app/dateweave" "$out"
echo "$out"
