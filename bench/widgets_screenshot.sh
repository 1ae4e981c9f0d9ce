#!/usr/bin/env bash
# Builds the widget kit's demo window (tests/app/widgets/widgets_demo.cpp), starts it on
# a virtual X display (Xvfb) and saves a PNG picture of the window, and a second one of
# the whole screen with the colour button's menu open; checks that the window manager
# was handed the program's icon (_NET_WM_ICON). Prints the pictures' paths.
#   bench/widgets_screenshot.sh [OUTPUT.png]     default: build/widgets_screenshot.png
#                                                (the menu: OUTPUT with _menu before .png)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

./scripts/install-deps.sh --screenshot
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target widgets_demo >/dev/null

out=${1:-$root/build/widgets_screenshot.png}
case $out in /*) ;; *) out=$PWD/$out ;; esac
mkdir -p "$(dirname "$out")"
menu_out=${out%.png}_menu.png

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/capture.sh" <<'INNER'
#!/usr/bin/env bash
# Runs inside xvfb-run: start the demo, wait for its window, grab it, stop it.
set -euo pipefail
program=$1 out=$2 what=$3
shift 3
"$program" "$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
id=
for _ in $(seq 1 100); do
  if ! kill -0 "$pid" 2>/dev/null; then echo "the demo ended before its window appeared" >&2; exit 1; fi
  id=$(xwininfo -root -tree 2>/dev/null | awk '/"Date Weave widget kit"/ { print $1; exit }')
  [ -n "$id" ] && break
  sleep 0.2
done
[ -n "$id" ] || { echo "the demo window did not appear" >&2; exit 1; }
sleep 1.5  # let it paint
if [ "$what" = window ]; then
  import -window "$id" "png:$out"
  # The icon reaches the window manager as _NET_WM_ICON on the top-level window.
  if xprop -id "$id" -notype _NET_WM_ICON | head -c 200 | grep -q '^_NET_WM_ICON = '; then
    echo "_NET_WM_ICON is set on the window"
  else
    echo "_NET_WM_ICON is missing on the window" >&2
    exit 1
  fi
else
  import -window root "png:$out"
fi
INNER
chmod +x "$work/capture.sh"

demo=$root/build/tests/app/widgets_demo
for what in window menu; do
  target=$out args=()
  if [ "$what" = menu ]; then target=$menu_out args=(--open-menu); fi
  env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1600x1000x24" "$work/capture.sh" "$demo" "$target" "$what" "${args[@]}"
done
echo "$out"
echo "$menu_out"
