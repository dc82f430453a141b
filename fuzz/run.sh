#!/usr/bin/env bash
# Runs every fuzzer in DIR for SECONDS on a copy of its starting corpus (fuzz/corpus/<name>),
# with its dictionary (fuzz/<name>.dict) and its own libFuzzer flags (fuzz/<name>.options,
# one line, e.g. a longer -max_len and a -timeout per input) when there are, all at once;
# fails when any of them finds a crash, a leak or an input slower than its time limit.
set -uo pipefail
dir=$1; secs=${2:-30}
src=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
pids=(); names=()
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] || continue
  n=$(basename "$f")
  mkdir -p "$work/$n"
  [ -d "$src/corpus/$n" ] && cp -r "$src/corpus/$n/." "$work/$n/"
  dict=(); [ -f "$src/$n.dict" ] && dict=(-dict="$src/$n.dict")
  opts=(); [ -f "$src/$n.options" ] && read -r -a opts < "$src/$n.options"
  (cd "$work" && "$f" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" "${opts[@]}" "$work/$n" > "$work/$n.log" 2>&1) &
  pids+=($!); names+=("$n")
done
rc=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: $(grep -m1 stat::number_of_executed_units "$work/${names[$i]}.log" | awk '{print $2}') runs, no crash"
  else
    echo "fuzz ${names[$i]}: FAILED"; tail -n 40 "$work/${names[$i]}.log"; rc=1
  fi
done
exit $rc
