#!/usr/bin/env bash
# The launcher's whole flow on a demo game folder (build/demo):
#   - builds what it needs when missing,
#   - writes the demo data (tools/demo_tree): a served tree and a game folder one version
#     behind, with the skin pictures of tools/demo_skin,
#   - starts the update/login server (tools/update_server) on a free loopback port, and a
#     second one for the zone the login names; the background process is
#     tools/daemon_standin as "bin/QozDaemon.dat", started by the launcher at the hand-over,
#   - runs the launcher: it updates its game shell (tools/brennic_shell), which starts it
#     again; it shows the login page with the fields filled in (press "Login"); it brings
#     the login's zone up to date and hands the login over to the background process.
# Without a display it runs under Xvfb, presses "Login" itself (xdotool) and saves
# screenshots at the main moments. "./run.sh popup [ADDRESS]" opens the popup page window.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

source tools/install_deps.sh

if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j3 --target QozPatch demo_skin demo_tree update_server brennic_shell daemon_standin >/dev/null

demo=$root/build/demo
tools=$root/build/tools

if [ "${1:-}" = popup ]; then
  mkdir -p "$demo/popup/bin" "$demo/popup/res"
  "$tools/demo_skin" "$demo/popup/res"
  cat > "$demo/popup/demo-page.html" <<'HTML'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Brennic</title></head>
<body style="font-family: sans-serif; background: #f4f6fa; color: #1f3a66">
<h2>Brennic 安全浏览器</h2><p>演示页面 — a page of the demo game folder.</p>
</body></html>
HTML
  export QOZ_GAME_FOLDER=$demo/popup
  args=("-TarvexPopupWebPage ${2:-file://$demo/popup/demo-page.html}")
  if [ -n "${DISPLAY:-}" ]; then exec "$root/build/QozPatch" "${args[@]}"; fi
  shot=$demo/screenshot-popup.png
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$0" "${@:2}" & pid=$!
    sleep 6; import -window root "$1"; kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true
  ' "$root/build/QozPatch" "$shot" "${args[@]}"
  echo "screenshot: $shot"
  exit 0
fi

# Without a display: the same script again under a virtual one, in automatic mode.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" env QOZ_DEMO_AUTO=1 "$0" "$@"
fi
auto=${QOZ_DEMO_AUTO:-0}

rm -rf "$demo/site" "$demo/game" "$demo/shots" "$demo/cdn" "$demo/cdn-game"
mkdir -p "$demo/shots"
game=$demo/game
site=$demo/site
# Loopback ports nobody answers on.
free_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return 0; fi
  done
  echo "no free loopback port" >&2; return 1
}
port=$(free_port)
cdnport=$(free_port)
[ "$cdnport" != "$port" ] || cdnport=$(free_port)
"$tools/demo_tree" "$site" "$game" "$port" --shell "$tools/brennic_shell" --daemon "$tools/daemon_standin" >/dev/null
# The zone the login names (its cdn_url) is served by a second server: bigger packages.
"$tools/demo_tree" "$demo/cdn" "$demo/cdn-game" "$cdnport" --packages 6 --size 3000000 --version "demo zone 2" >/dev/null
mkdir -p "$game/res"
"$tools/demo_skin" "$game/res"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The first zone's packages come slowly (each in about 4 s), so that its update is seen
# in progress.
slow=()
for p in "$site"/res/data/*.spk; do slow+=(--fault "res/data/${p##*/}=slow"); done
"$tools/update_server" --root "$site" --port "$port" --demo-user demo --cdn "http://127.0.0.1:$cdnport/res/" \
  "${slow[@]}" >"$demo/server.log" 2>&1 &
pids+=($!)
"$tools/update_server" --root "$demo/cdn" --port "$cdnport" >"$demo/cdn.log" 2>&1 &
pids+=($!)
export QOZ_GAME_FOLDER=$game
export QOZ_LAUNCHER=$root/build/QozPatch
export QOZ_SHELL_RECORD=$game/shell_args.txt
# The background process is "bin/QozDaemon.dat" (daemon_standin); the launcher starts it
# when it hands the login over, as it does in a game folder, with these options.
export QOZ_DAEMON_OPTIONS="--out $game/handover.json --count 1"
for _ in $(seq 100); do
  grep -qs READY "$demo/server.log" && grep -qs READY "$demo/cdn.log" && break
  sleep 0.1
done
grep -qs READY "$demo/server.log" || { echo "update_server did not start:"; cat "$demo/server.log"; exit 1; }
echo "update and login server: http://127.0.0.1:$port/  login zone: http://127.0.0.1:$cdnport/res/"
echo "game folder: $game"

# First start as an outer call with the login address: the self-update replaces the
# shell, which starts the launcher again; the last launcher of the chain is the one
# whose window stays.
"$root/build/QozPatch" "-url http://127.0.0.1:$port/login?user=demo" >"$demo/launcher.out" 2>&1 &
first=$!
pids+=($first)

shot() { [ "$auto" = 1 ] && import -window root "$demo/shots/$1.png" && echo "screenshot: $demo/shots/$1.png"; true; }
wait_for() {  # wait_for SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -ge $end ] && return 1; sleep 0.2; done
}
launcher_window() { xdotool search --name "Brennic-登录器" 2>/dev/null | tail -1; }

if [ "$auto" = 1 ]; then
  wait_for 10 bash -c '[ -n "$(xdotool search --name "Brennic-登录器" 2>/dev/null)" ]' && shot 0-self-update
  wait_for 30 grep -qs "reRun prcId=" "$QOZ_SHELL_RECORD" || { echo "the shell was not restarted"; exit 1; }
  echo "self-update done; the shell started the launcher again with: $(tail -1 "$QOZ_SHELL_RECORD")"
  # The zone's version list has come; its packages are on their way.
  wait_for 30 grep -qs "REQ GET /res/vlist.spk" "$demo/server.log" && sleep 1.5 && shot 1-zone-update
  wait_for 30 grep -qs "REQ GET /login" "$demo/server.log" || { echo "no login page load"; exit 1; }
  sleep 1.5
  shot 2-login-page
  eval "$(xdotool getwindowgeometry --shell "$(xdotool search --name "Brennic-登录器" | tail -1)")"
  # The page's "Login" button: browser at (252, 144) in the window, button at (20, 100).
  xdotool mousemove $((X + 252 + 80)) $((Y + 144 + 118)) click 1
  wait_for 30 grep -qs "REQ GET /res/data/" "$demo/cdn.log" && shot 3-login-zone-updated
  wait_for 60 grep -qs '"record"' "$game/handover.json" || { echo "no hand-over"; exit 1; }
fi
# The launcher of the chain ends when the login is handed over (or the window is closed).
wait_for 600 bash -c "! pgrep -f '^$root/build/QozPatch' >/dev/null" || true
echo "hand-over record: $game/handover.json"
[ -f "$game/handover.json" ] && sed 's/.*"record"://; s/}$//' "$game/handover.json"
echo "launcher log: $game/QozPatch.log (code page 936)"
[ "$auto" = 1 ] && echo "screenshots: $demo/shots/"
echo "shell calls: $QOZ_SHELL_RECORD"
