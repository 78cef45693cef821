# bench: helpers the benchmark scripts source. Needs $tmp (a scratch folder) set first.
# timed CMD...: wall seconds of a command (its output dropped); its peak RSS (KB) goes to $tmp/rss.
timed() {
  /usr/bin/time -f "%e %M" -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err" || { cat "$tmp/err" >&2; return 1; }
  read -r seconds rss <"$tmp/time"
  echo "$rss" >"$tmp/rss"
  echo "$seconds"
}
# ratio A B: A / B with two decimals (0 when B is 0).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
