# Sourced by the display test scripts.
# wait_until <bound in seconds> <command...>: polls the command every 0.1 s until it succeeds;
# fails once the bound has passed.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# The web engine's helper processes (its web and network processes) end on their own once the
# program has gone, a moment after it, and may still be writing their caches into the scratch
# folder meanwhile. `processes_started_by <pid>` lists what a running process started, children
# and theirs; `all_ended <pid...>` holds once none of them runs (a zombie no parent reaped has
# ended too).
processes_started_by() {
  local child
  for child in $(pgrep -P "$1" || true); do
    echo "$child"
    processes_started_by "$child"
  done
}
# Those still running are named in $still_running (number, name, state) for a failure message.
all_ended() {
  local pid state
  still_running=""
  for pid in "$@"; do
    state=$(sed -n 's/^State:[[:space:]]*\([A-Za-z]\).*/\1/p' "/proc/$pid/status" 2>/dev/null || true)
    case $state in
      "" | Z | X) ;;
      *) still_running+=" $pid $(cat "/proc/$pid/comm" 2>/dev/null) ($state)" ;;
    esac
  done
  [ -z "$still_running" ]
}

# remove_scratch <folder>: removes a scratch folder once nothing writes into it any more; a
# desktop service of the test's own session (settings, accessibility) may still be ending, so a
# removal that meets a file just written is tried again, for up to 30 s.
remove_scratch() {
  wait_until 30 rm -rf "$1" 2>/dev/null || rm -rf "$1"
}
