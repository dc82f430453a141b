#!/usr/bin/env bash
# How the demo run of run.sh ended, from what it left in the game folder.
#
#   demo_report.sh GAME [LAUNCHER_OUT]
#       The hand-over record (GAME/handover.json, written by the background process
#       stand-in when the launcher handed the login over): printed, status 0. Without a
#       record the launcher ended without a hand-over (closed, Escape, a failed update):
#       it says so, shows the last lines of the launcher's log and of its output, and
#       ends with status 1.
#   demo_report.sh --log GAME [LAUNCHER_OUT]
#       Only the last lines of the log and of the output (for run.sh's other failures).
#
# The launcher's log (GAME/QozPatch.log) is code page 936; it is shown in UTF-8.
set -uo pipefail

usage="usage: demo_report.sh GAME [LAUNCHER_OUT]
       the hand-over record of the demo run in the game folder GAME (status 0), or that
       the launcher ended without one, with the last lines of its log and output (status 1)
       demo_report.sh --log GAME [LAUNCHER_OUT]
       only the last lines of the launcher's log and output
"
if [ $# -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
  printf '%s' "$usage"
  exit 0
fi

# The last lines of the log and of the launcher's output, indented.
show_log() {  # show_log GAME [LAUNCHER_OUT]
  local log=$1/QozPatch.log out=${2:-}
  if [ -s "$log" ]; then
    echo "last lines of the launcher log $log:"
    tail -n 20 "$log" | iconv -f GBK -t UTF-8 -c | sed 's/\r$//; s/^/  /'
  else
    echo "no launcher log at $log"
  fi
  if [ -n "$out" ] && [ -s "$out" ]; then
    echo "last lines of the launcher's output $out:"
    tail -n 5 "$out" | sed 's/^/  /'
  fi
}

log_only=0
if [ "${1:-}" = --log ]; then
  log_only=1
  shift
fi
# Any other option is refused: the paths go to grep and tail, which would take it as
# one of theirs. (A game folder whose name starts with "-" is given as ./-NAME.)
for arg in "$@"; do
  case $arg in
    -*) printf 'demo_report.sh: unknown option %s\n%s' "$arg" "$usage" >&2; exit 2;;
  esac
done
if ((log_only)); then
  [ $# -ge 1 ] || { printf '%s' "$usage" >&2; exit 2; }
  show_log "$@"
  exit 0
fi
[ $# -ge 1 ] && [ $# -le 2 ] || { printf '%s' "$usage" >&2; exit 2; }
game=$1
record=$game/handover.json
if grep -qs '"record"' "$record"; then
  echo "hand-over record: $record"
  sed 's/.*"record"://; s/}$//' "$record"
  exit 0
fi
if [ -e "$record" ]; then
  echo "run.sh: the launcher ended without a hand-over ($record holds no record)"
else
  echo "run.sh: the launcher ended without a hand-over (no $record)"
fi
show_log "$@"
exit 1
