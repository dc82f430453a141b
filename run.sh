#!/usr/bin/env bash
# The launcher's whole flow on a demo game folder (build/demo):
#   - builds what it needs when missing,
#   - writes the demo data (tools/demo_tree): a served tree and a game folder one version
#     behind, with the skin pictures of tools/demo_skin,
#   - starts the update/login server (tools/update_server) on a loopback port the system
#     gives, and a second one for the zone the login names; the background process is
#     tools/daemon_standin as "bin/QozDaemon.dat", started by the launcher at the hand-over,
#   - runs the launcher: it updates its game shell (tools/brennic_shell), which starts it
#     again; it shows the login page with the fields filled in (press "Login"); it brings
#     the login's zone up to date and hands the login over to the background process.
# Without a display it runs under Xvfb, presses "Login" itself (xdotool) and saves
# screenshots at the main moments. "./run.sh popup [ADDRESS]" opens the popup page window.
# Ctrl-C ends the demo and everything it started (status 130).
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

usage="usage: ./run.sh                   the launcher's whole flow on a demo game folder (build/demo)
       ./run.sh popup [ADDRESS]   the popup page window (a demo page by default)
       ./run.sh --help            this text
"
if [ $# -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
  printf '%s' "$usage"
  exit 0
fi
if [ $# -gt 0 ] && [ "$1" != popup ]; then
  printf 'run.sh: unknown argument %s\n%s' "$1" "$usage" >&2
  exit 2
fi
if [ $# -gt 2 ]; then
  printf 'run.sh: too many arguments\n%s' "$usage" >&2
  exit 2
fi

# Started with SIGINT ignored (a script's job in the background), a shell cannot trap it:
# run again with its default action, so that Ctrl-C ends the demo there too.
if [ -z "${QOZ_DEMO_INNER:-}" ] && (( 0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status) & 2 )); then
  exec env --default-signal=INT "$root/run.sh" "$@"
fi

source tools/install_deps.sh

# The build's output as it comes: on a terminal its progress lines ("[ 42%] Building
# ...") take one line that is written over; elsewhere they are written one below the
# other, without the "Built target" lines of what is up to date. Every other line
# (warnings, errors) stays.
progress() {
  local line cols=80 tty=0 open=0
  if [ -t 1 ]; then tty=1; cols=$(tput cols 2>/dev/null || echo 80); fi
  while IFS= read -r line; do
    if [[ $line =~ ^\[\ *[0-9]+%\] || $line == "Consolidate compiler generated dependencies"* ]]; then
      if ((tty)); then
        printf '\r\033[K%s' "${line:0:cols-1}"
        open=1
      elif [[ $line != *"] Built target "* && $line != Consolidate* ]]; then
        printf '%s\n' "$line"
      fi
    else
      if ((open)); then printf '\r\033[K'; open=0; fi
      printf '%s\n' "$line"
    fi
  done
  if ((open)); then printf '\r\033[K'; fi
}
if [ -z "${QOZ_DEMO_BUILT:-}" ]; then
# One build at a time: a run started while another builds waits for it (two builds of
# one folder at once would write the same files).
mkdir -p build
exec 8>>build/.run-sh-build.lock
if ! flock -n 8; then
  echo "run.sh: another run is building in build/; waiting for it..."
  flock 8
fi
if [ ! -f build/CMakeCache.txt ]; then
  echo "run.sh: configuring the build in build/ (cmake)..."
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
echo "run.sh: building the launcher and its stand-in servers in build/ (the first build takes a minute or more)..."
cmake --build build -j3 --target QozPatch demo_skin demo_tree update_server brennic_shell daemon_standin 2>&1 | progress \
  || { echo "run.sh: the build failed (its output is above)" >&2; exit 1; }
exec 8>&-
echo "run.sh: build up to date."
fi

demo=$root/build/demo
tools=$root/build/tools
launcher=$root/build/QozPatch
# Whether code page 936 can hold a path. The launcher's game folder needs a path it can
# hold, and so does the launcher's own path, which the game shell starts.
holdable() { printf '%s' "$1" | iconv -f UTF-8 -t CP936 >/dev/null 2>&1; }
# A run's demo folders are build/demo. A run holds a lock on its folder (descriptor 9,
# which everything it starts inherits) while it lasts. When another run holds
# build/demo, or code page 936 cannot hold this checkout's path, the demo's folders go
# to a new folder of this run's own in $XDG_RUNTIME_DIR (else $TMPDIR, else /tmp),
# which it names. Each run removes the folders of earlier runs that no run holds any
# more, with the launcher's lock files named after them, and leaves those of runs
# still going alone.
if [ -n "${QOZ_DEMO_INNER:-}" ]; then
  demo=$QOZ_DEMO_FOLDER  # chosen and locked by the run that started this one
else
  uid=$(id -u)
  runs=/tmp
  for folder in "${XDG_RUNTIME_DIR:-}" "${TMPDIR:-}"; do
    if [ -n "$folder" ] && [ -d "$folder" ] && [ -w "$folder" ] && holdable "$folder"; then
      runs=$folder
      break
    fi
  done
  # Where the launcher keeps the lock files of its named locks (as platform/os_time.cpp
  # picks it): each is named after a path in its game folder, "/" and "." made "-".
  locks=${XDG_RUNTIME_DIR:-/tmp}
  [ -d "$locks" ] || locks=/tmp
  for old in "$runs/qozpatch-demo-$uid-"??????; do
    [ -d "$old" ] && [ ! -L "$old" ] && [ -O "$old" ] || continue
    flock -n "$old" rm -rf -- "$old" 2>/dev/null || continue
    [ -e "$old" ] && continue
    for lock in "$locks/qoz-$uid-"*"-${old##*/}-"*.lock; do
      # Only a lock no process holds: the launcher removes a lock file under its lock
      # too, and one that gets the lock of a file no longer there opens the name again.
      [ -f "$lock" ] && [ ! -L "$lock" ] && [ -O "$lock" ] || continue
      flock -n "$lock" rm -f -- "$lock" 2>/dev/null || true
    done
  done
  own=
  if ! holdable "$demo"; then
    own="code page 936 cannot hold the path of this checkout, which the launcher's game folder needs"
  elif ! { mkdir -p "$demo" && exec 9<"$demo"; } 2>/dev/null; then
    echo "run.sh: cannot make the folder $demo" >&2
    exit 1
  elif ! flock -n 9; then
    exec 9<&-
    own="another run of the demo holds $demo"
  fi
  if [ -n "$own" ]; then
    demo=
    for _ in 1 2 3; do
      # A folder that a sweeping run took and removed before this one locked it is
      # given up for another.
      new=$(mktemp -d "$runs/qozpatch-demo-$uid-XXXXXX") ||
        { echo "run.sh: cannot make a folder for the demo in $runs" >&2; exit 1; }
      if { exec 9<"$new"; } 2>/dev/null && flock -n 9 && [ -d "$new" ]; then demo=$new; break; fi
      exec 9<&-
    done
    [ -n "$demo" ] || { echo "run.sh: cannot take a folder for the demo in $runs" >&2; exit 1; }
    echo "run.sh: $own; the demo's folders are in $demo"
  fi
  export QOZ_DEMO_FOLDER=$demo
fi
if ! holdable "$launcher"; then
  ln -sfn "$launcher" "$demo/QozPatch"
  launcher=$demo/QozPatch
fi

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
  if [ -n "${DISPLAY:-}" ]; then exec "$launcher" "${args[@]}"; fi
  shot=$demo/screenshot-popup.png
  # The picture is taken once the window is on the screen and its page is drawn (the
  # browser's part, below the address line, holds more than one colour), or after 30 s.
  "$root/tools/virtual_display.sh" bash -c '
    "$0" "${@:2}" & pid=$!
    for _ in $(seq 150); do
      id=$(xdotool search --onlyvisible --name "Brennic-安全浏览器" 2>/dev/null | tail -1)
      if [ -n "$id" ] && import -window "$id" "$1" 2>/dev/null &&
         [ "$(convert "$1" -crop +0+24 +repage -format %k info: 2>/dev/null || echo 0)" -gt 1 ]; then break; fi
      sleep 0.2
    done
    import -window root "$1"; kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true
  ' "$launcher" "$shot" "${args[@]}"
  echo "screenshot: $shot"
  exit 0
fi

# The demo runs as the same script again in a session of its own, which holds everything
# it starts: the servers, the launchers (also those the game shell starts) and, without
# a display, a virtual one (tools/virtual_display.sh: xvfb-run, never reset). This part waits for it, and on
# Ctrl-C (or SIGTERM, SIGHUP) ends that session's processes, within about a second.
if [ -z "${QOZ_DEMO_INNER:-}" ]; then
  # Its SIGINT has the default action (not the ignoring a background job gets), as the
  # processes a terminal's Ctrl-C reaches have.
  inner=(env --default-signal=INT QOZ_DEMO_INNER=1 QOZ_DEMO_BUILT=1)
  headless=0
  if [ -z "${DISPLAY:-}" ]; then
    headless=1
    inner=(env --default-signal=INT "$root/tools/virtual_display.sh"
           env QOZ_DEMO_INNER=1 QOZ_DEMO_BUILT=1 QOZ_DEMO_AUTO=1)
  fi
  # A background job of this shell leads no process group, so setsid makes the new
  # session in this very process: its id is $!.
  setsid -w "${inner[@]}" "$root/run.sh" "$@" &
  session=$!
  # Ends each process of the session that still runs, as Ctrl-C would (SIGINT), then
  # with SIGTERM what is left after 0.3 s (what ignores SIGINT: the servers, started in
  # the background), then with SIGKILL after a second. An xvfb-run that leads the
  # session is left alone: it ends by itself once its command has, and takes its display
  # and its temporary files with it.
  end_session() {
    local -A told=()
    local p stat live sig=INT elapsed start=${EPOCHREALTIME//[!0-9]/}
    while :; do
      elapsed=$(( ${EPOCHREALTIME//[!0-9]/} - start ))
      ((elapsed < 1000000)) || break
      if [ $sig = INT ] && ((elapsed >= 300000)); then sig=TERM; told=(); fi
      live=0
      while read -r p stat; do
        [[ $stat == Z* ]] && continue
        live=1
        { [ "$p" = "$session" ] && ((headless)); } || [ -n "${told[$p]:-}" ] && continue
        kill -s $sig "$p" 2>/dev/null || true
        told[$p]=1
      done < <(ps -o pid=,stat= -s "$session" 2>/dev/null)
      ((live)) || break
      sleep 0.02
    done
    kill -s KILL -- "-$session" 2>/dev/null || true
    wait "$session" 2>/dev/null || true
  }
  interrupted() {  # interrupted STATUS
    trap '' INT TERM HUP
    end_session
    echo "run.sh: interrupted; the demo's servers and launchers have ended" >&2
    exit "$1"
  }
  trap 'interrupted 130' INT
  trap 'interrupted 143' TERM
  trap 'interrupted 129' HUP
  status=0
  wait "$session" || status=$?
  trap - INT TERM HUP
  end_session  # what the demo left running (a launcher still open after 10 minutes)
  exit "$status"
fi
auto=${QOZ_DEMO_AUTO:-0}
# Ended from outside (see above): quietly, with the status of that signal.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

rm -rf "$demo/site" "$demo/game" "$demo/shots" "$demo/cdn" "$demo/cdn-game"
mkdir -p "$demo/shots" "$demo/site" "$demo/cdn"
game=$demo/game
site=$demo/site

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# serve WHAT LOG ARGS...: starts update_server on a port the system gives and waits for
# its "READY <port>" line; the port in $served. A server that ends without it (or has not
# said it after 20 s) ends the demo with its output.
serve() {
  local what=$1 log=$2 pid line end=$((SECONDS + 20))
  shift 2
  "$tools/update_server" --port 0 "$@" >"$log" 2>&1 &
  pid=$!
  pids+=("$pid")
  until line=$(grep -s -m1 -E '^READY [0-9]+$' "$log"); do
    if ! kill -0 "$pid" 2>/dev/null || ((SECONDS >= end)); then
      line=$(grep -s -m1 -E '^READY [0-9]+$' "$log") && break
      echo "run.sh: the $what (update_server) did not start:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.02
  done
  served=${line#READY }
}

# The login names a zone (its cdn_url) served by a second server: that one first, so
# that the first server can name its port. The served trees are written once both
# ports are known (the server reads each file when it is asked for).
serve "login zone's server" "$demo/cdn.log" --root "$demo/cdn"
cdnport=$served
# The first zone's packages (demo_tree's "res/data/demoN.spk") come slowly (each in
# about 4 s), so that its update is seen in progress.
packages=6
slow=()
for ((i = 0; i < packages; i++)); do slow+=(--fault "res/data/demo$i.spk=slow"); done
serve "update and login server" "$demo/server.log" --root "$site" --demo-user demo \
  --cdn "http://127.0.0.1:$cdnport/res/" "${slow[@]}"
port=$served
"$tools/demo_tree" "$site" "$game" "$port" --packages "$packages" \
  --shell "$tools/brennic_shell" --daemon "$tools/daemon_standin" >/dev/null
# The login's zone: bigger packages.
"$tools/demo_tree" "$demo/cdn" "$demo/cdn-game" "$cdnport" --packages 6 --size 3000000 --version "demo zone 2" >/dev/null
mkdir -p "$game/res"
"$tools/demo_skin" "$game/res"

export QOZ_GAME_FOLDER=$game
export QOZ_LAUNCHER=$launcher
export QOZ_SHELL_RECORD=$game/shell_args.txt
# The background process is "bin/QozDaemon.dat" (daemon_standin); the launcher starts it
# when it hands the login over, as it does in a game folder, with these options.
# Their words are split as a shell splits them: the path goes in '...' (a ' in it as '\'').
quote_word() { local q="'\\''"; printf "'%s'" "${1//\'/$q}"; }
export QOZ_DAEMON_OPTIONS="--out $(quote_word "$game/handover.json") --count 1"
echo "update and login server: http://127.0.0.1:$port/  login zone: http://127.0.0.1:$cdnport/res/"
echo "game folder: $game"

# First start as an outer call with the login address: the self-update replaces the
# shell, which starts the launcher again; the last launcher of the chain is the one
# whose window stays.
"$launcher" "-url http://127.0.0.1:$port/login?user=demo" >"$demo/launcher.out" 2>&1 &
first=$!
pids+=($first)

# A step of the automatic run that did not come: the reason and the last lines of the
# launcher's log and output.
fail() {
  echo "run.sh: $1"
  "$root/tools/demo_report.sh" --log "$game" "$demo/launcher.out"
  exit 1
}
shot() { [ "$auto" = 1 ] && import -window root "$demo/shots/$1.png" && echo "screenshot: $demo/shots/$1.png"; true; }
wait_for() {  # wait_for SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -ge $end ] && return 1; sleep 0.2; done
}
# The launcher window on the screen (the last one of the chain).
launcher_window() { xdotool search --onlyvisible --name "Brennic-登录器" 2>/dev/null | tail -1; }
# Whether the launcher window shows, at a point of its client area, a colour that the
# fx expression (r, g, b from 0 to 1) accepts.
window_shows() {  # window_shows X Y EXPRESSION
  local id
  id=$(launcher_window)
  [ -n "$id" ] || return 1
  [ "$(import -window "$id" png:- 2>/dev/null |
       convert png:- -format "%[fx:($3) ? 1 : 0]" -crop "1x1+$1+$2" +repage info: 2>/dev/null)" = 1 ]
}
green_bar() { window_shows 262 427 'p.g > p.r + 0.25' || window_shows 262 441 'p.g > p.r + 0.25'; }
# Clicks a point of the login page (the browser sits at (252, 144) in the window).
click_page() {
  local id X Y
  id=$(launcher_window)
  [ -n "$id" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^[XY]=')"
  xdotool mousemove $((X + 252 + $1)) $((Y + 144 + $2)) click 1
}
# The login page reports its load and the focus of its fields to the server.
page_reported() { wait_for "$2" grep -qs "REQ GET /page-event?$1 " "$demo/server.log"; }

if [ "$auto" = 1 ]; then
  # The first launcher's window, once it is on the screen and painted.
  wait_for 10 bash -c '[ -n "$(xdotool search --onlyvisible --name "Brennic-登录器" 2>/dev/null)" ]' &&
    wait_for 5 window_shows 120 230 'p.r + p.g + p.b > 0.05' && shot 0-self-update
  wait_for 30 grep -qs "reRun prcId=" "$QOZ_SHELL_RECORD" || fail "the shell was not restarted"
  echo "self-update done; the shell started the launcher again with: $(tail -1 "$QOZ_SHELL_RECORD")"
  # The zone's version list has come; its packages are on their way: the picture once a
  # bar shows some of them.
  wait_for 30 grep -qs "REQ GET /res/vlist.spk" "$demo/server.log" && wait_for 30 green_bar && shot 1-zone-update
  # The login page: loaded and drawn (its white, not the grey of the page shown while
  # loading, where the browser sits).
  page_reported ready 30 || fail "no login page load"
  wait_for 10 window_shows 552 344 'p.r + p.g + p.b > 2.98'
  shot 2-login-page
  # Press the page's "Login" (at (20, 100), 120 x 36) once the page takes clicks: a click
  # on a field (its user field at (20, 20)) gives it the focus.
  for _ in 1 2 3 4; do
    click_page 120 34
    page_reported focus=user 3 && break
  done
  click_page 80 118
  wait_for 15 grep -qs "REQ POST /login_for_tarvex_pc_client" "$demo/server.log" || fail "the login was not sent"
  wait_for 30 grep -qs "REQ GET /res/data/" "$demo/cdn.log" && shot 3-login-zone-updated
  wait_for 60 grep -qs '"record"' "$game/handover.json" || fail "no hand-over within 60 s of the login"
fi
# The launcher of the chain ends when the login is handed over (or the window is closed):
# no launcher left in this session.
launcher_ended() { ! pgrep -s 0 -x QozPatch >/dev/null; }
wait_for 600 launcher_ended || echo "run.sh: the launcher still runs after 10 minutes"
echo "launcher log: $game/QozPatch.log (code page 936)"
[ "$auto" = 1 ] && echo "screenshots: $demo/shots/"
echo "shell calls: $QOZ_SHELL_RECORD"
# The hand-over record, or that the launcher ended without one (its log's last lines):
# the run's status.
"$root/tools/demo_report.sh" "$game" "$demo/launcher.out"
