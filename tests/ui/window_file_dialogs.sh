#!/usr/bin/env bash
# The real application's file choosers under Xvfb, answered from the keyboard the way a user
# would: a file imported through the import chooser (Ctrl+O, Return on the file) and the listing
# exported through the folder chooser, several times over. Afterwards the desktop's list of
# recently used files, which another program had written before, is the same byte for byte, no
# file of the fresh home and data folders names the imported file, GTK reported no fault while
# the choosers came and went, and the program ends cleanly once its window is closed.
#
# usage: window_file_dialogs.sh <application> <test host> <x11_close_window helper> <output folder>
set -euo pipefail
# The window title and the file names are UTF-8: xwininfo, xdotool and bash string lengths need
# a UTF-8 locale, which a bare container (no LANG) does not set.
export LC_ALL=C.UTF-8

export WAIT_UNTIL_SH WINDOW_DRIVING_SH
WAIT_UNTIL_SH=$(readlink -f "$(dirname "$0")/../wait_until.sh")
WINDOW_DRIVING_SH=$(readlink -f "$(dirname "$0")/window_driving.sh")
display=$(readlink -f "$(dirname "$0")/../virtual_display.sh")
. "$WAIT_UNTIL_SH"
. "$WINDOW_DRIVING_SH"

app=$(readlink -f "$1")
host=$(readlink -f "$2")
closer=$(readlink -f "$3")
out=$(readlink -f "$4")
password='Dialogs#2026'
mkdir -p "$out"

work=$(mktemp -d /tmp/vyre-dialogs-XXXXXX)
host_pid=""
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
  remove_scratch "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# The program starts in the folder the choosers open in, which holds just the file to import;
# the listing is exported back into it once the file has gone.
pick=$work/pick
mkdir -p "$pick"
secret=工资表-机密名单
printf 'name,salary\nA,1\n' >"$work/original.csv"
cp "$work/original.csv" "$pick/$secret.csv"

# Another program's list of recently used files.
cat >"$XDG_DATA_HOME/recently-used.xbel" <<'XBEL'
<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info"
>
  <bookmark href="file:///home/someone/report.odt" added="2026-12-01T10:00:00.000000Z" modified="2026-12-01T10:00:00.000000Z" visited="2026-12-01T10:00:00.000000Z">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="application/vnd.oasis.opendocument.text"/>
        <bookmark:applications>
          <bookmark:application name="Writer" exec="&apos;soffice %u&apos;" modified="2026-12-01T10:00:00.000000Z" count="1"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
</xbel>
XBEL
cp "$XDG_DATA_HOME/recently-used.xbel" "$work/xbel.before"

# The vault, made through the test host, which also puts it in the recent list of the data folder.
start_test_host "$host" "$work"
invoke "{\"cmd\":\"create_vault\",\"args\":{\"req\":{\"path\":\"$work/对话框.vyre\",\"password\":\"$password\",\"sizeMb\":16,\"name\":\"对话框演示库\",\"hiddenReserveMb\":0,\"keyfilePath\":null}}}" | grep -q '"ok":true'
invoke '{"cmd":"lock_vault","args":{}}' | grep -q '"ok":true'
stop_test_host

export APP="$app" OUT="$out" PASSWORD="$password" WORK="$work" PICK="$pick" SECRET="$secret" CLOSER="$closer"
export AUDIT=$XDG_DATA_HOME/com.tolvek.vyrestone/audit.jsonl
cd "$pick"
bash "$display" -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  set -uo pipefail
  . "$WAIT_UNTIL_SH"
  . "$WINDOW_DRIVING_SH"
  fail() { echo "FAIL: $*"; import -window root "$OUT/failed-dialogs.png" 2>/dev/null; tail -n 30 "$WORK/app.out"; exit 1; }

  "$APP" >"$WORK/app.out" 2>&1 &
  app_pid=$!
  trap "kill $app_pid 2>/dev/null || true" EXIT
  window=""
  find_window() {
    window=$(xdotool search --name "维岩 Vyrestone" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ]
  }
  window_or_end() { find_window || ! kill -0 "$app_pid" 2>/dev/null; }
  wait_until 60 window_or_end || fail "no application window"
  [ -n "$window" ] || fail "the application ended before its window showed"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # The unlock panel of this vault is bare 70 px above the middle of the window.
  unlock_in_window dialogs "$OUT" 70

  imports() { grep -c "\"action\":\"import\"" "$AUDIT" || true; }
  chooser=""
  chooser_shows() {
    chooser=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    [ -n "$chooser" ]
  }
  chooser_gone() { ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
  # Return, with the pointer over the chooser (no window manager: the keys go where it points),
  # until the chooser closes. It answers once it has read its folder; before that a Return
  # does nothing.
  accept_chooser() {
    local title=$1
    for _ in $(seq 20); do
      chooser_shows "$title" || return 0
      local WIDTH HEIGHT X Y
      eval "$(xdotool getwindowgeometry --shell "$chooser")"
      xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
      xdotool key Return
      wait_until 3 chooser_gone "$title" && return 0
    done
    return 1
  }
  main_x=$X main_y=$Y

  for round in 1 2; do
    before=$(imports)
    xdotool mousemove --sync $((main_x + 700)) $((main_y + 500))
    opened=0
    for _ in $(seq 10); do
      xdotool key ctrl+o
      if wait_until 10 chooser_shows "选择要加密存入的文件"; then opened=1; break; fi
    done
    [ "$opened" = 1 ] || fail "the import chooser did not open (round $round)"
    accept_chooser "选择要加密存入的文件" || fail "the import chooser did not take the file (round $round)"
    imported() { [ "$(imports)" -gt "$before" ]; }
    wait_until 60 imported || fail "nothing was imported (round $round)"

    # The whole listing exported from the menu at the top right into the folder the file came
    # from, now empty.
    rm -f "$PICK/$SECRET.csv"
    exported() { cmp -s "$PICK/$SECRET.csv" "$WORK/original.csv"; }
    opened=0
    # The menu opens once the page has handled the click; its entry is clicked until the
    # chooser shows (a click there before the menu is open lands on the bare header).
    for _ in $(seq 5); do
      xdotool mousemove --sync $((main_x + 1134)) $((main_y + 40)) click 1
      for _ in $(seq 10); do
        xdotool mousemove --sync $((main_x + 1017)) $((main_y + 114)) click 1
        if wait_until 1 chooser_shows "导出到文件夹"; then opened=1; break 2; fi
      done
    done
    [ "$opened" = 1 ] || fail "the export chooser did not open (round $round)"
    accept_chooser "导出到文件夹" || fail "the export chooser did not take the folder (round $round)"
    wait_until 60 exported || fail "the listing was not exported (round $round)"
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended after round $round"
  done

  helpers=$(processes_started_by "$app_pid")
  "$CLOSER" "$window" || fail "could not ask the window to close"
  app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
  wait_until 30 app_gone || fail "the process still runs after its window was closed"
  wait "$app_pid"
  code=$?
  # shellcheck disable=SC2086  # one process number per word
  wait_until 30 all_ended $helpers || fail "the web engine'"'"'s helpers still run 30 s after the program ended:$still_running"
  trap - EXIT
  [ "$code" -eq 0 ] || fail "the process ended with status $code"
  if grep -n "Gtk-CRITICAL\|Gtk-WARNING\|GLib-GObject-CRITICAL" "$WORK/app.out"; then
    fail "GTK reported faults while the choosers were used"
  fi
'

cmp "$work/xbel.before" "$XDG_DATA_HOME/recently-used.xbel" || {
  echo "FAIL: the list of recently used files changed:"
  cat "$XDG_DATA_HOME/recently-used.xbel"
  exit 1
}
# The name as it is, and as a file URI writes it.
escaped=$(printf '%s' "$secret" | od -An -tx1 | tr -d ' \n' | sed 's/../%&/g')
if traces=$(grep -rliF -e "$secret" -e "$escaped" "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" \
              "$XDG_CACHE_HOME" 2>/dev/null); then
  echo "FAIL: files outside the vault name the imported file:"
  echo "$traces"
  exit 1
fi
echo "OK: 2 imports and 2 exports through the choosers; the recently used list is unchanged"
