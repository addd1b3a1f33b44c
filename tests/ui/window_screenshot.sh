#!/usr/bin/env bash
# Screenshot of the real application window under Xvfb with an open vault listing.
# A vault with a few files is made through the loopback test host (which also puts it in the
# recent list of the shared data folder); the application is then started on that data folder,
# the vault's sidebar row is clicked, the password typed into the unlock dialog, and the window
# captured. The unlock is confirmed by its audit record, the image by its colour spread.
#
# usage: window_screenshot.sh <application binary> <test host binary> <output folder>
set -euo pipefail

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
for _ in $(seq 100); do
  grep -q '^READY ' "$work/host.out" 2>/dev/null && break
  sleep 0.1
done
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
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  set -uo pipefail
  "$APP" >"$WORK/app.out" 2>&1 &
  app_pid=$!
  trap "kill $app_pid 2>/dev/null || true" EXIT
  fail() { echo "FAIL: $*"; tail -n 30 "$WORK/app.out"; exit 1; }
  window=""
  for _ in $(seq 100); do  # up to 20 s for the window
    window=$(xdotool search --name "维岩 Vyrestone" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.2
  done
  [ -n "$window" ] || fail "no application window"
  # Software rendering takes a moment: wait until the page has drawn (the pixels vary).
  drawn=0
  for _ in $(seq 40); do  # up to 20 s
    sleep 0.5
    import -window "$window" "$OUT/window-welcome.png" 2>/dev/null || continue
    spread=$(convert "$OUT/window-welcome.png" -colorspace Gray -format "%[fx:standard_deviation]" info: 2>/dev/null || echo 0)
    if awk -v s="$spread" "BEGIN { exit !(s > 0.02) }"; then drawn=1; break; fi
  done
  [ "$drawn" = 1 ] || fail "the page never drew"
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # The first recent row of the sidebar (288 px wide at this window size).
  xdotool mousemove --sync $((X + 140)) $((Y + 198)) click 1
  sleep 1.5
  xdotool type --delay 30 "$PASSWORD"
  xdotool key Return
  unlocked=0
  for _ in $(seq 60); do  # up to 30 s for the unlock
    sleep 0.5
    now=$(grep -c "\"action\":\"unlock\"" "$AUDIT" || true)
    if [ "$now" -gt "$UNLOCKS" ]; then unlocked=1; break; fi
  done
  [ "$unlocked" = 1 ] || fail "the vault was not unlocked in the window"
  sleep 3  # the listing and its toast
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
