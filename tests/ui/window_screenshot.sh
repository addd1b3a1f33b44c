#!/usr/bin/env bash
# Screenshot of the real application window under Xvfb with an open vault listing.
# A vault with a few files is made through the loopback test host (which also puts it in the
# recent list of the shared data folder); the application is then started on that data folder,
# the vault's sidebar row is clicked, the password typed into the unlock dialog, and the window
# captured. The unlock is confirmed by its audit record, the image by its colour spread. Every
# wait polls for its condition, with a bound generous enough for a loaded two-core machine.
#
# usage: window_screenshot.sh <application binary> <test host binary> <output folder>
set -euo pipefail

# Polls `command...` every 0.1 s until it succeeds; fails after `bound` seconds. Defined as text
# so that the script run on the virtual display (through sh) can define it as well.
wait_until_definition='
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}'
eval "$wait_until_definition"

app=$1
host=$2
out=$3
password='Screenshot#2026'
mkdir -p "$out"

work=$(mktemp -d /tmp/vyre-window-XXXXXX)
host_pid=""
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$work/files"
printf 'quarterly figures\n' >"$work/files/报价单.txt"
printf 'name,salary\nA,1\n' >"$work/files/工资表.csv"
head -c 300000 /dev/urandom >"$work/files/合同扫描.pdf"

# 1. The vault, made and filled through the test host, then closed again.
"$host" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
host_ready() { grep -q '^READY ' "$work/host.out" 2>/dev/null; }
wait_until 60 host_ready || { echo "the test host did not start"; exit 1; }
read -r _ port token < <(grep '^READY ' "$work/host.out")
invoke() {
  curl -sf --max-time 60 -H "X-Vyre-Token: $token" -H 'Content-Type: application/json' \
    -d "$1" "http://127.0.0.1:$port/invoke"
}
invoke "{\"cmd\":\"create_vault\",\"args\":{\"req\":{\"path\":\"$work/演示库.vyre\",\"password\":\"$password\",\"sizeMb\":64,\"name\":\"演示库\",\"hiddenReserveMb\":0,\"keyfilePath\":null}}}" | grep -q '"ok":true'
invoke "{\"cmd\":\"import_paths\",\"args\":{\"paths\":[\"$work/files/报价单.txt\",\"$work/files/工资表.csv\",\"$work/files/合同扫描.pdf\"],\"dest\":\"\"}}" | grep -q '"ok":true'
invoke '{"cmd":"create_folder","args":{"dir":"","name":"2026 合同"}}' | grep -q '"ok":true'
invoke '{"cmd":"lock_vault","args":{}}' | grep -q '"ok":true'
kill "$host_pid"
wait "$host_pid" 2>/dev/null || true
host_pid=""
audit=$XDG_DATA_HOME/com.tolvek.vyrestone/audit.jsonl
unlocks_before=$(grep -c '"action":"unlock"' "$audit" || true)

# 2. The real window: click the vault's sidebar row, type the password, capture the listing.
export APP="$app" OUT="$out" PASSWORD="$password" WORK="$work" AUDIT="$audit" UNLOCKS="$unlocks_before"
export WAIT_UNTIL="$wait_until_definition"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  set -uo pipefail
  eval "$WAIT_UNTIL"
  "$APP" >"$WORK/app.out" 2>&1 &
  app_pid=$!
  trap "kill $app_pid 2>/dev/null || true" EXIT
  fail() { echo "FAIL: $*"; tail -n 30 "$WORK/app.out"; exit 1; }
  window=""
  find_window() {
    window=$(xdotool search --name "维岩 Vyrestone" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ]
  }
  wait_until 60 find_window || fail "no application window"
  capture() { import -window "$window" "$1" 2>/dev/null; }
  spread_of() { convert "$1" -colorspace Gray -format "%[fx:standard_deviation]" info: 2>/dev/null || echo 0; }
  # Software rendering takes a moment: wait until the page has drawn (the pixels vary) and
  # holds still (two captures in a row alike).
  settled() {
    capture "$WORK/a.png" || return 1
    sleep 0.5
    capture "$WORK/b.png" || return 1
    awk -v s="$(spread_of "$WORK/b.png")" "BEGIN { exit !(s > 0.02) }" || return 1
    compare -metric AE "$WORK/a.png" "$WORK/b.png" null: 2>/dev/null
  }
  wait_until 60 settled || fail "the page never drew"
  cp "$WORK/b.png" "$OUT/window-welcome.png"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # A modal dialog lays a mask over the whole page: an empty spot low in the sidebar (the same
  # in the welcome and the vault view) changes colour then, and only then.
  probe() { import -window "$window" png:- 2>/dev/null | convert - -format "%[pixel:p{140,560}]" info:; }
  plain=$(probe)
  masked() { [ "$(probe)" != "$plain" ]; }
  # The first recent row of the sidebar (288 px wide at this window size); the row comes with
  # the page'"'"'s first answers, so the click is repeated until the unlock dialog shows.
  opened=0
  for _ in $(seq 12); do
    xdotool mousemove --sync $((X + 140)) $((Y + 198)) click 1
    if wait_until 5 masked; then opened=1; break; fi
  done
  [ "$opened" = 1 ] || fail "the unlock dialog never opened"
  # The dialog focuses its password field as it opens.
  xdotool type --delay 30 "$PASSWORD"
  xdotool key Return
  unlocked() { [ "$(grep -c "\"action\":\"unlock\"" "$AUDIT" || true)" -gt "$UNLOCKS" ]; }
  wait_until 120 unlocked || fail "the vault was not unlocked in the window"
  # The dialog goes and the listing comes: wait for the mask to lift and the page to hold still.
  listing() { ! masked && settled && ! compare -metric AE "$OUT/window-welcome.png" "$WORK/b.png" null: 2>/dev/null; }
  wait_until 60 listing || fail "the listing never showed"
  import -window "$window" "$OUT/window-vault-listing.png"
'

unlocks_after=$(grep -c '"action":"unlock"' "$audit" || true)
if [ "$unlocks_after" -le "$unlocks_before" ]; then
  echo "the window did not unlock the vault (no new unlock record)"
  exit 1
fi
for shot in window-welcome window-vault-listing; do
  spread=$(convert "$out/$shot.png" -colorspace Gray -format '%[fx:standard_deviation]' info:)
  colours=$(identify -format '%k' "$out/$shot.png")
  echo "$shot: standard deviation $spread, $colours colours"
  awk -v s="$spread" -v c="$colours" 'BEGIN { exit !(s > 0.02 && c > 64) }' || {
    echo "$shot looks blank"
    exit 1
  }
done
if compare -metric AE "$out/window-welcome.png" "$out/window-vault-listing.png" null: 2>/dev/null; then
  echo "the listing looks the same as the welcome view"
  exit 1
fi
echo "screenshots in $out"
