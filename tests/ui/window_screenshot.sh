#!/usr/bin/env bash
# Screenshots of the real application window under Xvfb, in the dark and in the light theme.
# A vault with the longest names it accepts is made through the loopback test host (which also
# puts it in the recent list of the shared data folder); the application is then started on that
# data folder once per theme: the welcome view is captured, the vault's sidebar row clicked, the
# password typed into the unlock dialog, and the listing captured at the window's default size,
# with the settings sheet open, and at the window's minimum size. The unlock is confirmed by its
# audit record, each image by its colour spread and the theme by the images' brightness.
#
# usage: window_screenshot.sh <application binary> <test host binary> <output folder>
set -euo pipefail
# The window title and the file names are UTF-8: xwininfo, xdotool and bash string lengths need
# a UTF-8 locale, which a bare container (no LANG) does not set.
export LC_ALL=C.UTF-8

export WAIT_UNTIL_SH WINDOW_DRIVING_SH
WAIT_UNTIL_SH=$(readlink -f "$(dirname "$0")/../wait_until.sh")
WINDOW_DRIVING_SH=$(readlink -f "$(dirname "$0")/window_driving.sh")
. "$WAIT_UNTIL_SH"
. "$WINDOW_DRIVING_SH"

app=$1
host=$2
out=$3
password='Screenshot#2026'
mkdir -p "$out"

work=$(mktemp -d /tmp/vyre-window-XXXXXX)
host_pid=""
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
  remove_scratch "$work"
}
trap cleanup EXIT

# 58 CJK characters: with ".txt" the longest entry name a vault accepts (178 bytes).
long=""
while [ "${#long}" -lt 58 ]; do long+="二〇二六年度客户合同扫描件与报价单汇总"; done
long=${long:0:58}

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$work/files"
printf 'quarterly figures\n' >"$work/files/报价单.txt"
printf 'name,salary\nA,1\n' >"$work/files/工资表.csv"
printf 'long name\n' >"$work/files/$long.txt"
head -c 300000 /dev/urandom >"$work/files/合同扫描.pdf"

# 1. The vault, made and filled through the test host, then closed again.
start_test_host "$host" "$work"
invoke "{\"cmd\":\"create_vault\",\"args\":{\"req\":{\"path\":\"$work/演示库.vyre\",\"password\":\"$password\",\"sizeMb\":64,\"name\":\"演示库 · $long\",\"hiddenReserveMb\":0,\"keyfilePath\":null}}}" | grep -q '"ok":true'
invoke "{\"cmd\":\"import_paths\",\"args\":{\"paths\":[\"$work/files/报价单.txt\",\"$work/files/工资表.csv\",\"$work/files/合同扫描.pdf\",\"$work/files/$long.txt\"],\"dest\":\"\"}}" | grep -q '"ok":true'
invoke '{"cmd":"create_folder","args":{"dir":"","name":"2026 合同"}}' | grep -q '"ok":true'
invoke "{\"cmd\":\"create_folder\",\"args\":{\"dir\":\"\",\"name\":\"$long\"}}" | grep -q '"ok":true'
invoke '{"cmd":"lock_vault","args":{}}' | grep -q '"ok":true'
stop_test_host
data=$XDG_DATA_HOME/com.tolvek.vyrestone
audit=$data/audit.jsonl
settings=$data/settings.json
grep -q '"theme"' "$settings"

# 2. The real window, once per theme.
export APP="$app" OUT="$out" PASSWORD="$password" WORK="$work" AUDIT="$audit" SETTINGS="$settings"
bash "$(dirname "$0")/../virtual_display.sh" -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  set -uo pipefail
  . "$WAIT_UNTIL_SH"
  . "$WINDOW_DRIVING_SH"
  fail() { echo "FAIL: $*"; tail -n 30 "$WORK/app.out"; exit 1; }

  # Captures the window once it has settled: two captures 0.4 s apart show the same picture,
  # which differs from the picture given as second argument (the state before the action) and,
  # with a theme as third argument, shows that theme. The page paints in the dark theme before
  # it has read its settings, so a settled picture alone can come before the page is there.
  shoot() {
    local name=$1 before=${2:-} theme=${3:-} prev="$WORK/prev.png" now="$WORK/now.png"
    import -window "$window" "$prev" 2>/dev/null || true
    for _ in $(seq 150); do  # up to 60 s
      sleep 0.4
      import -window "$window" "$now" 2>/dev/null || continue
      if compare -metric AE -fuzz 1% "$prev" "$now" null: 2>/dev/null &&
         { [ -z "$before" ] || ! compare -metric AE -fuzz 1% "$before" "$now" null: 2>/dev/null; }; then
        local spread
        spread=$(convert "$now" -colorspace Gray -format "%[fx:standard_deviation]" info: 2>/dev/null || echo 0)
        local mean
        mean=$(convert "$now" -colorspace Gray -format "%[fx:mean]" info: 2>/dev/null || echo 0.5)
        if awk -v s="$spread" -v m="$mean" -v t="$theme" \
             "BEGIN { exit !(s > 0.02 && (t == \"\" || (t == \"dark\" ? m < 0.3 : m > 0.7))) }"; then
          cp "$now" "$OUT/$name.png"
          return 0
        fi
      fi
      mv "$now" "$prev"
    done
    fail "the window never settled for $name"
  }

  find_window() {
    window=$(xdotool search --name "维岩 Vyrestone" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ]
  }
  window_or_end() { find_window || ! kill -0 "$app_pid" 2>/dev/null; }

  for theme in dark light; do
    sed -i "s/\"theme\": *\"[a-z]*\"/\"theme\": \"$theme\"/" "$SETTINGS"
    window=""
    "$APP" >"$WORK/app.out" 2>&1 &
    app_pid=$!
    trap "kill $app_pid 2>/dev/null || true" EXIT
    wait_until 60 window_or_end || fail "no application window"
    [ -n "$window" ] || fail "the application ended before its window showed"
    shoot "window-$theme-welcome" "" "$theme"
    eval "$(xdotool getwindowgeometry --shell "$window")"

    unlock_in_window "$theme" "$OUT"
    shoot "window-$theme-listing" "$OUT/window-$theme-welcome.png" "$theme"

    # The settings sheet from the sidebar foot, closed again by a press on its mask.
    xdotool mousemove --sync $((X + 50)) $((Y + HEIGHT - 26)) click 1
    shoot "window-$theme-settings" "$OUT/window-$theme-listing.png"
    xdotool mousemove --sync $((X + 10)) $((Y + 10)) click 1
    shoot "closed-settings" "$OUT/window-$theme-settings.png"
    rm -f "$OUT/closed-settings.png"

    # The window at its minimum size, pointer over the long file row (its actions show).
    xdotool windowsize --sync "$window" 980 640
    xdotool mousemove --sync $((X + 500)) $((Y + 340))
    shoot "window-$theme-listing-980" "$OUT/window-$theme-listing.png" "$theme"

    helpers=$(processes_started_by "$app_pid")
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    trap - EXIT
    # shellcheck disable=SC2086  # one process number per word
    wait_until 30 all_ended $helpers || fail "the web engine'"'"'s helpers still run 30 s after the program ended:$still_running"
  done
'

for theme in dark light; do
  for shot in welcome listing settings listing-980; do
    file=$out/window-$theme-$shot.png
    spread=$(convert "$file" -colorspace Gray -format '%[fx:standard_deviation]' info:)
    mean=$(convert "$file" -colorspace Gray -format '%[fx:mean]' info:)
    colours=$(identify -format '%k' "$file")
    echo "window-$theme-$shot: mean $mean, standard deviation $spread, $colours colours"
    awk -v s="$spread" -v c="$colours" 'BEGIN { exit !(s > 0.02 && c > 64) }' || {
      echo "window-$theme-$shot looks blank"
      exit 1
    }
    # The sheet's mask darkens the light window too; the views themselves show their theme.
    if [ "$shot" != settings ]; then
      awk -v m="$mean" -v t="$theme" 'BEGIN { exit !(t == "dark" ? m < 0.3 : m > 0.7) }' || {
        echo "window-$theme-$shot does not look $theme"
        exit 1
      }
    fi
  done
  if compare -metric AE "$out/window-$theme-welcome.png" "$out/window-$theme-listing.png" null: 2>/dev/null; then
    echo "the $theme listing looks the same as the welcome view"
    exit 1
  fi
done
echo "screenshots in $out"
