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
