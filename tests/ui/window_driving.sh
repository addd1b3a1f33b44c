# Sourced by the window test scripts (after wait_until.sh).

# start_test_host <test host binary> <scratch folder>: starts the loopback test host, which
# shares the data folder with the application; `invoke <request JSON>` then sends it a command
# and `stop_test_host` ends it. host_pid names it meanwhile, for the caller's clean-up.
start_test_host() {
  host_out=$2/host.out
  "$1" >"$host_out" 2>"$2/host.err" &
  host_pid=$!
  wait_until 60 host_ready || { echo "the test host did not start"; exit 1; }
  read -r _ host_port host_token < <(grep '^READY ' "$host_out")
}
host_ready() { grep -q '^READY ' "$host_out" 2>/dev/null; }
invoke() {
  curl -sf --max-time 60 -H "X-Vyre-Token: $host_token" -H 'Content-Type: application/json' \
    -d "$1" "http://127.0.0.1:$host_port/invoke"
}
stop_test_host() {
  kill "$host_pid"
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
}

# unlock_in_window <label> <folder for failure screenshots> [band]: opens the vault of the first
# recent row of the window's sidebar with its password, the way a user would.
# Needs: window, X, Y, WIDTH, HEIGHT (xdotool getwindowgeometry --shell), PASSWORD, AUDIT (the
# audit log the unlock is confirmed by) and a fail function that reports and ends the script.
# Works at the window's default size.

unlocks() { grep -c "\"action\":\"unlock\"" "$AUDIT" || true; }
unlocked_since() { [ "$(unlocks)" -gt "$1" ]; }

unlock_in_window() {
  local label=$1 shots=$2 rise=${3:-40}
  # The unlock dialog is confirmed from the pixels of the window before every round of typing,
  # never against a picture taken earlier (the page may still be changing then). Its panel,
  # 560 px wide, sits in the middle of the window: a band across it the given number of pixels
  # above the middle (40 unless given; where the panel is bare depends on the vault's name and
  # path) is one flat colour, clearly brighter than the page just left of the panel, which the
  # mask of the dialog darkens. The welcome view has no such band.
  cx=$((WIDTH / 2)) cy=$((HEIGHT / 2))
  band=$((cy - rise))
  # Prints "shown" or "gone", or nothing when the window could not be captured.
  dialog_state() {
    local sums a b c out
    sums=$(import -window "$window" png:- 2>/dev/null | convert - -format \
      "%[fx:round(255*(p{$((cx - 270)),$band}.r+p{$((cx - 270)),$band}.g+p{$((cx - 270)),$band}.b))] %[fx:round(255*(p{$cx,$band}.r+p{$cx,$band}.g+p{$cx,$band}.b))] %[fx:round(255*(p{$((cx + 260)),$band}.r+p{$((cx + 260)),$band}.g+p{$((cx + 260)),$band}.b))] %[fx:round(255*(p{$((cx - 290)),$band}.r+p{$((cx - 290)),$band}.g+p{$((cx - 290)),$band}.b))]" \
      info: 2>/dev/null) || return 0
    read -r a b c out <<<"$sums"
    [ -n "$out" ] || return 0
    local lo=$a hi=$a
    for v in "$b" "$c"; do
      [ "$v" -lt "$lo" ] && lo=$v
      [ "$v" -gt "$hi" ] && hi=$v
    done
    if [ $((hi - lo)) -le 6 ] && [ "$lo" -gt $((out + 24)) ]; then echo shown; else echo gone; fi
  }
  dialog_showing() { [ "$(dialog_state)" = shown ]; }
  dialog_gone() { [ "$(dialog_state)" = gone ]; }
  before_unlock=$(unlocks)
  # Opens the dialog from the first recent row of the sidebar (288 px wide at this window
  # size) unless it shows already: a click there while it shows would land on its mask and
  # close it. The row comes with the first answers of the page, so the click is repeated.
  open_dialog() {
    for _ in $(seq 12); do
      if unlocked_since "$before_unlock" || dialog_showing; then return 0; fi
      xdotool mousemove --sync $((X + 140)) $((Y + 198)) click 1
      if wait_until 5 dialog_showing; then return 0; fi
    done
    return 1
  }
  # Each round: the dialog confirmed (opened again when it is not showing), a click into its
  # password field (the focus it takes as the dialog opens can come after the first keys on a
  # loaded machine), then the password over what the field holds. Keys reaching the field
  # while an unlock runs are ignored there.
  unlocked=0
  for round in $(seq 6); do
    if unlocked_since "$before_unlock"; then unlocked=1; break; fi
    if ! open_dialog; then
      import -window "$window" "$shots/failed-dialog-$label.png" 2>/dev/null
      fail "the unlock dialog never opened ($label, round $round)"
    fi
    if unlocked_since "$before_unlock"; then unlocked=1; break; fi
    xdotool mousemove --sync $((X + cx)) $((Y + cy + 2)) click 1
    xdotool key ctrl+a
    xdotool type --delay 30 "$PASSWORD"
    xdotool key Return
    if wait_until 20 unlocked_since "$before_unlock"; then unlocked=1; break; fi
    echo "round $round ($label): the vault did not open; the dialog is looked for again"
  done
  if [ "$unlocked" != 1 ]; then
    import -window "$window" "$shots/failed-unlock-$label.png" 2>/dev/null
    fail "the vault was not unlocked in the window ($label)"
  fi
  # The unlock itself can starve the page of time to paint on a loaded machine: the window
  # may still show the dialog, unchanged for seconds, after the vault opened. The listing is
  # taken once the window no longer shows the dialog.
  if ! wait_until 120 dialog_gone; then
    import -window "$window" "$shots/failed-unlock-$label.png" 2>/dev/null
    fail "the unlock dialog still showed after the vault opened ($label)"
  fi
}
