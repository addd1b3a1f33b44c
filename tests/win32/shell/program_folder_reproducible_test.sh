#!/usr/bin/env bash
# The Windows program folder as a distributor checks it, by building it again: run by
# scripts/test.sh after the win64 build (no Wine). It
#   - links vyrestone.exe once more, from the build's own objects and libraries, in a folder of
#     its own elsewhere and at a later second, and compares the result with the folder's byte
#     for byte (a link time or a folder of the link written into the program shows here);
#   - looks through every file in the folder for the source tree's and the build folder's
#     absolute paths, as bytes and as UTF-16 (a build path compiled or written in shows here);
#   - builds the page again on a copy whose built page is partly missing, changed and stale: it
#     must end as ui/dist, and a file that was right keeps its time;
#   - builds again (scripts/build.sh win64), which must find nothing to do (ninja's "no work to
#     do") and leave every file in the folder and in ui/dist as it was, times included.
# It does not build a second clean tree at another path (the costly check that the folder is
# reproducible as a whole); compiler output that depends on the time or the path but differs
# from the tree's paths as text, it would not see.
#   program_folder_reproducible_test.sh <win64 build folder>
set -euo pipefail
build=$(cd "${1:?usage: program_folder_reproducible_test.sh <win64 build folder>}" && pwd)
folder=$build/vyrestone
exe=$folder/vyrestone.exe
[ -f "$exe" ] || { echo "no Windows program in $folder" >&2; exit 1; }
source_tree=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
[ -n "$source_tree" ] || { echo "$build/CMakeCache.txt names no source tree" >&2; exit 1; }
build_root=$(dirname "$build")

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vyre-relink.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The link as ninja runs it ("<link> && <the steps after it>"), run in a folder whose entries
# are links to the link's inputs, so that everything the link writes lands there. The build
# folder's path in the command (the link map's) becomes the new folder's.
link_again() {
  local command inputs input relink=$work/win64
  command=$(ninja -C "$build" -t commands vyrestone/vyrestone.exe | tail -n 1)
  command=${command#: && }
  command=${command%% && cd *}
  command=${command//"$build/"/"$relink/"}
  inputs=$(ninja -C "$build" -t query vyrestone/vyrestone.exe |
    awk '/^  input:/ { on = 1; next } /^  outputs:/ { on = 0 } on { sub(/^ *(\|\|? )?/, ""); print }' | sort -u)
  [ -n "$inputs" ] || { echo "ninja names no inputs of vyrestone.exe" >&2; return 1; }
  mkdir -p "$relink/vyrestone"
  while IFS= read -r input; do
    [[ "$input" == /* ]] && continue
    mkdir -p "$relink/$(dirname "$input")"
    ln -s "$build/$input" "$relink/$input"
  done <<<"$inputs"
  # A later second than the folder's link, so a link time would differ.
  local linked
  linked=$(stat -c %Y "$exe")
  while [ "$(date +%s)" -le "$linked" ]; do sleep 0.1; done
  (cd "$relink" && eval "$command") && cmp -s "$relink/vyrestone/vyrestone.exe" "$exe"
}
if link_again; then
  pass "vyrestone.exe linked again elsewhere and later is the same, byte for byte"
else
  fail "vyrestone.exe linked again in $work/win64 differs from $exe (a link time or a folder in it?)"
fi

# A folder as written, with or without a "/" after it, but not a relative path that happens to
# end alike nor another folder whose name begins alike (as check_windows_program.sh).
named=()
unsearched=()
while IFS= read -r -d '' file; do
  for path in "$source_tree" "$build_root"; do
    pattern="(?<![.\w])\Q${path%/}\E(?![\w+~-]|\.\w)"
    # grep's status 2 (it could not search, as a grep without Perl patterns cannot) is no "not named".
    grep -qaP "$pattern" "$file" && status=0 || status=$?
    if ((status == 1)); then
      strings -el -n 8 "$file" | grep -qP "$pattern" && status=0 || status=$?
    fi
    if ((status == 0)); then
      named+=("${file#"$folder"/} names $path")
    elif ((status > 1)); then
      unsearched+=("${file#"$folder"/}")
    fi
  done
done < <(find "$folder" -type f -print0)
if ((${#unsearched[@]})); then
  fail "grep -P could not search: ${unsearched[*]}"
elif ((${#named[@]})); then
  fail "the folder names the build machine's folders: ${named[*]}"
else
  pass "no file in the folder names $source_tree or $build_root"
fi

# The page's build (scripts/build_page.sh) on a copy of the page's sources whose built page has a
# file missing, a file changed and files the build no longer makes: it must end as the tree's
# own built page, file for file, with the file it had right keeping its time.
page_build_again() {
  local copy=$work/page/ui kept removed stale_dir
  mkdir -p "$copy"
  cp "$source_tree/VERSION" "$work/page/"
  find "$source_tree/ui" -mindepth 1 -maxdepth 1 ! -name node_modules ! -name dist ! -name .dist-staging \
    -exec cp -r {} "$copy/" \;
  ln -s "$source_tree/ui/node_modules" "$copy/node_modules"
  cp -a "$source_tree/ui/dist" "$copy/dist"
  kept=$(cd "$copy/dist" && find . -name '*.js' | head -n 1)
  removed=$(cd "$copy/dist" && find . -name '*.css' | head -n 1)
  [ -n "$kept" ] && [ -n "$removed" ] || { echo "ui/dist holds no built page" >&2; return 1; }
  rm "$copy/dist/$removed"
  echo '<!-- an older build -->' >>"$copy/dist/index.html"
  stale_dir=$copy/dist/assets-of-an-older-build
  mkdir -p "$stale_dir" && echo 'old' >"$stale_dir/index-older.js" && echo 'old' >"$copy/dist/assets/older.js"
  local kept_time
  kept_time=$(stat -c %Y.%y "$copy/dist/$kept")
  bash "$source_tree/scripts/build_page.sh" "$copy" >"$work/page-build.log" 2>&1 || { cat "$work/page-build.log"; return 1; }
  diff -r "$source_tree/ui/dist" "$copy/dist" && [ "$(stat -c %Y.%y "$copy/dist/$kept")" = "$kept_time" ]
}
if page_build_again; then
  pass "the page's build puts a missing, a changed and a stale file right and leaves an unchanged one alone"
else
  fail "the page's build in $work/page/ui did not end as ui/dist, or touched a file it had right"
fi

# Every file and folder with its time, size and contents' hash.
state() {
  find "$folder" "$source_tree/ui/dist" -printf '%p %T@ %s\n' | sort
  find "$folder" "$source_tree/ui/dist" -type f -print0 | sort -z | xargs -0 sha256sum
}
before=$(state)
if ! output=$(bash "$source_tree/scripts/build.sh" win64 2>&1); then
  fail "the second build failed: $output"
elif ! grep -qx 'ninja: no work to do.' <<<"$output"; then
  fail "the second build with nothing changed did work: $(grep -E '^\[[0-9]+/[0-9]+\]' <<<"$output" | head -n 20)"
elif [ "$(state)" != "$before" ]; then
  fail "the second build with nothing changed touched: $(diff <(echo "$before") <(state) | grep '^>' | head -n 20)"
else
  pass "a second build with nothing changed did nothing and left the folder and ui/dist as they were"
fi

((failures == 0))
