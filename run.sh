#!/usr/bin/env bash
# Opens the launcher on a demo game folder (build/demo) whose skin pictures the
# demo_skin tool draws. With "popup [ADDRESS]" it opens the popup page window instead.
# Without a display it runs under Xvfb for a few seconds, saves a screenshot and says
# where.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j3 --target QozPatch demo_skin >/dev/null

demo=$root/build/demo
mkdir -p "$demo/bin" "$demo/res"
"$root/build/tools/demo_skin" "$demo/res"
cat > "$demo/demo-page.html" <<'HTML'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Brennic</title></head>
<body style="font-family: sans-serif; background: #f4f6fa; color: #1f3a66">
<h2>Brennic 安全浏览器</h2><p>演示页面 — a page of the demo game folder.</p>
</body></html>
HTML
export QOZ_GAME_FOLDER=$demo

args=()
shot=$demo/screenshot.png
if [ "${1:-}" = popup ]; then
  args=("-TarvexPopupWebPage ${2:-file://$demo/demo-page.html}")
  shot=$demo/screenshot-popup.png
fi

if [ -n "${DISPLAY:-}" ]; then
  exec "$root/build/QozPatch" "${args[@]}"
fi

# No display: a virtual one, a screenshot after the window has settled, then the end.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$0" "${@:2}" &
  pid=$!
  sleep 6
  import -window root "$1"
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
' "$root/build/QozPatch" "$shot" "${args[@]}"
echo "screenshot: $shot"
