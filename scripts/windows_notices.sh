#!/usr/bin/env bash
# Writes the Windows program folder's THIRD-PARTY-NOTICES.txt and puts the LGPL libraries'
# corresponding source beside their DLLs (source/). Run by the Windows build after the program
# is linked (app/shell/win32/windows_shell.cmake); every version comes from what this build used:
# the installed Debian packages, the fetched source packages, the restored WebView2 package, the
# header of the generated Unicode tables and the page's installed packages.
#   windows_notices.sh <program folder> <third-party folder> <WebView2 package folder>
#                      <generated Unicode tables> <page folder> <DLL>...
# tests/win32/shell/program_folder_notices_test.sh checks the result against what is linked.
# A file whose contents are already right is left as it is, time and all, so a build with nothing
# changed changes nothing in the folder; the file list is in the C locale's order wherever it runs.
set -euo pipefail
export LC_ALL=C
folder=$1 third_party=$2 webview2=$3 unicode_tables=$4 ui=$5
shift 5
notices=$folder/THIRD-PARTY-NOTICES.txt

fail() { echo "windows_notices.sh: $*" >&2; exit 1; }

gcrypt_dll= gpg_error_dll=
for dll in "$@"; do
  case "${dll##*/}" in
    libgcrypt-*.dll) gcrypt_dll=${dll##*/} ;;
    libgpg-error-*.dll) gpg_error_dll=${dll##*/} ;;
    *) fail "no component is known for ${dll##*/}" ;;
  esac
done
[ -n "$gcrypt_dll" ] && [ -n "$gpg_error_dll" ] || fail "both LGPL DLLs must be named"

package_version() { dpkg-query -W -f='${Version}' "$1" || fail "Debian package $1 is not installed"; }

# The Debian version of a fetched source package, from its .dsc.
source_version() {
  local dsc=("$third_party/$1"_*.dsc)
  [ -f "${dsc[0]}" ] || fail "no $1 source package in $third_party (scripts/windows_sources.sh fetches it)"
  sed -n 's/^Version: //p' "${dsc[0]}"
}

# The paragraphs of a Debian copyright file whose Files field lists the pattern given, then the
# stand-alone License paragraphs that give the texts those paragraphs only name.
copyright_paragraphs() {
  awk -v want="$2" '
    BEGIN { RS = ""; ORS = "\n\n" }
    { paragraph[NR] = $0 }
    /^Files:/ {
      n = split($0, lines, "\n"); hit = 0
      for (i = 1; i <= n; i++) {
        line = lines[i]
        if (i == 1) sub(/^Files:/, "", line)
        else if (line !~ /^[ \t]/) break
        m = split(line, patterns, /[ \t]+/)
        for (j = 1; j <= m; j++) if (patterns[j] == want) hit = 1
      }
      if (!hit) next
      print
      for (i = 1; i <= n; i++)
        if (lines[i] ~ /^License: / && i == n) {
          m = split(substr(lines[i], 10), names, / (or|and) /)
          for (j = 1; j <= m; j++) bare[names[j]] = 1
        }
    }
    END {
      for (n = 1; n <= NR; n++) {
        if (paragraph[n] !~ /^License: /) continue
        split(paragraph[n], first, "\n")
        if (substr(first[1], 10) in bare) print paragraph[n]
      }
    }' "$1"
}

section() { # <name> <version> <licence> <where>
  printf '\n\n================================================================================\n'
  printf '== %s ==\nVersion: %s\nLicence: %s\nIn: %s\n\n' "$1" "$2" "$3" "$4"
}

mingw_copyright=/usr/share/doc/mingw-w64-x86-64-dev/copyright
for f in "$mingw_copyright" /usr/share/doc/libgcrypt-mingw-w64-dev/copyright \
         /usr/share/doc/libgpg-error-mingw-w64-dev/copyright /usr/share/doc/nlohmann-json3-dev/copyright \
         /usr/share/common-licenses/LGPL-2.1 \
         "$third_party/curl/COPYING" "$third_party/curl/debian/copyright" "$third_party/argon2/LICENSE" \
         "$webview2/LICENSE.txt" "$webview2/NOTICE.txt" "$unicode_tables" \
         "$ui/node_modules/vue/package.json" "$ui/node_modules/vue/LICENSE"; do
  [ -f "$f" ] || fail "$f is missing"
done

gcrypt=$(package_version libgcrypt-mingw-w64-dev)
gpg_error=$(package_version libgpg-error-mingw-w64-dev)
mingw=$(package_version mingw-w64-x86-64-dev)
gcc=$(package_version gcc-mingw-w64-x86-64-posix)
json=$(package_version nlohmann-json3-dev)
curl=$(source_version curl)
argon2_tarball=("$third_party"/argon2_*.orig.tar.*)
argon2=$(basename "${argon2_tarball[0]}")
argon2=${argon2#argon2_}
argon2=${argon2%.orig.tar.*}
webview2_version=$(basename "$webview2")
vue=$(sed -n 's/^  "version": "\(.*\)",$/\1/p' "$ui/node_modules/vue/package.json")
# "// Generated at build time from ICU 72.1 (Unicode 15.0)"
icu=$(sed -n '1s/.*from ICU \([0-9.]*\) (Unicode .*/\1/p' "$unicode_tables")
unicode=$(sed -n '1s/.*from ICU [0-9.]* (Unicode \([0-9.]*\)).*/\1/p' "$unicode_tables")
[ -n "$icu" ] && [ -n "$unicode" ] || fail "$unicode_tables does not say which ICU it was generated from"
# ICU's licence file, from Debian's libicu-dev: the Unicode licence for its data, then its own
# parts' notices.
icu_licence=/usr/share/icu/$icu/LICENSE
[ -f "$icu_licence" ] || fail "$icu_licence is missing: the tables come from ICU $icu, whose licence is not installed"

# The LGPL libraries' corresponding source: Debian's source packages of the DLLs' versions.
lgpl_source=$third_party/lgpl-source
expected="$(dpkg-query -W -f='${source:Package}=${source:Version}' libgcrypt-mingw-w64-dev) $(dpkg-query -W -f='${source:Package}=${source:Version}' libgpg-error-mingw-w64-dev)"
[ "$(cat "$lgpl_source/.fetched" 2>/dev/null)" = "$expected" ] ||
  fail "the source packages in $lgpl_source are not those of the installed DLLs ($expected): run scripts/windows_sources.sh"
# Puts a file in place unless it is there already with these contents: replaced whole, never
# rewritten in place under a program that has it loaded or a reader that has it open.
install_file() { # <file> <target>
  cmp -s "$1" "$2" || { cp -p "$1" "$2.new" && mv "$2.new" "$2"; }
}
# The DLLs whose versions are given here, whatever an earlier build left.
for dll in "$@"; do
  install_file "$dll" "$folder/${dll##*/}"
done
mkdir -p "$folder/source"
for f in "$folder"/source/* "$folder"/source/.[!.]*; do
  [ -e "$f" ] || [ -L "$f" ] || continue
  [ -f "$lgpl_source/${f##*/}" ] && [[ "${f##*/}" == *_* ]] || rm -rf "$f"
done
for f in "$lgpl_source"/*_*; do
  install_file "$f" "$folder/source/${f##*/}"
done
# Licence files that earlier builds kept beside the program; this file holds their texts now.
rm -f "$folder"/LGPL-2.1.txt "$folder"/libgcrypt-copyright.txt "$folder"/libgpg-error-copyright.txt \
      "$folder"/curl-copyright.txt "$folder"/brotli-copyright.txt

{
  cat <<EOF
Vyrestone for Windows: third-party notices

Vyrestone is built with the third-party components below. Each is named with the version this
build used (for a component from Debian, Debian's package version: the upstream version, then
Debian's revision), its licence and where it is; the licence texts and notices follow, as each
licence asks.

Files in this folder
EOF
  printf '  %-46s the program, with the components marked "vyrestone.exe" linked in\n' vyrestone.exe
  printf '  %-46s Microsoft Edge WebView2 loader\n' WebView2Loader.dll
  printf '  %-46s libgcrypt\n' "$gcrypt_dll"
  printf '  %-46s libgpg-error\n' "$gpg_error_dll"
  printf '  %-46s this file\n' THIRD-PARTY-NOTICES.txt
  for f in "$folder"/source/*; do
    printf '  %-46s corresponding source of the LGPL libraries\n' "source/$(basename "$f")"
  done
  printf '\nComponents (name, version, licence, where)\n'
  row() { printf '  %s %s\n      %s; %s\n' "$@"; }
  row libgcrypt "$gcrypt" LGPL-2.1-or-later "$gcrypt_dll"
  row libgpg-error "$gpg_error" LGPL-2.1-or-later "$gpg_error_dll"
  row "Microsoft Edge WebView2 loader" "$webview2_version" BSD-3-Clause WebView2Loader.dll
  row curl "$curl" curl vyrestone.exe
  row Argon2 "$argon2" "CC0-1.0 or Apache-2.0" vyrestone.exe
  row nlohmann/json "$json" MIT vyrestone.exe
  row Vue "$vue" MIT "vyrestone.exe (in the embedded page)"
  row "Unicode character data" "$unicode (from ICU $icu)" "Unicode licence" vyrestone.exe
  row "mingw-w64 runtime" "$mingw" "ZPL-2.1, public domain" vyrestone.exe
  row "gdtoa (mingw-w64 runtime)" "$mingw" "Lucent, David M. Gay" vyrestone.exe
  row "printf family (mingw-w64 runtime)" "$mingw" "Keith Marshall, Lucent" vyrestone.exe
  row "strtok_r (mingw-w64 runtime)" "$mingw" BSD-3-Clause vyrestone.exe
  row winpthreads "$mingw" "MIT, BSD-3-Clause" vyrestone.exe
  row "GCC runtime libraries" "$gcc" "GPL-3.0 with the GCC Runtime Library Exception 3.1" vyrestone.exe
  cat <<EOF

The corresponding source of $gcrypt_dll and $gpg_error_dll is in source/: Debian's
source packages libgcrypt20 and libgpg-error of exactly the versions above, from which Debian
built these DLLs (its packages libgcrypt-mingw-w64-dev and libgpg-error-mingw-w64-dev). Each
.dsc names its upstream tarball and Debian's changes; "dpkg-source -x <file>.dsc" unpacks them.
vyrestone.exe loads the two libraries from these DLLs at run time, so a modified build of either,
compatible with this one's interface, can take its place; modifying vyrestone.exe for your own
use with such a build, and reverse engineering it to debug those modifications, are permitted.
EOF

  section libgcrypt "$gcrypt" LGPL-2.1-or-later "$gcrypt_dll"
  echo "Debian's copyright file for the package the DLL comes from:"
  echo
  cat /usr/share/doc/libgcrypt-mingw-w64-dev/copyright

  section libgpg-error "$gpg_error" LGPL-2.1-or-later "$gpg_error_dll"
  echo "Debian's copyright file for the package the DLL comes from:"
  echo
  cat /usr/share/doc/libgpg-error-mingw-w64-dev/copyright

  section "GNU Lesser General Public License 2.1" 2.1 "the licence of libgcrypt and libgpg-error" \
    "$gcrypt_dll, $gpg_error_dll"
  cat /usr/share/common-licenses/LGPL-2.1

  section "Microsoft Edge WebView2 loader" "$webview2_version (NuGet package Microsoft.Web.WebView2)" \
    BSD-3-Clause "WebView2Loader.dll; the SDK's headers are compiled into vyrestone.exe"
  cat "$webview2/LICENSE.txt"
  printf '\n\nThe package'"'"'s NOTICE.txt:\n\n'
  cat "$webview2/NOTICE.txt"

  section curl "$curl (Debian source package)" curl vyrestone.exe
  cat "$third_party/curl/COPYING"
  printf '\n\nDebian'"'"'s copyright file for the source package, which names each file'"'"'s notice:\n\n'
  cat "$third_party/curl/debian/copyright"

  section Argon2 "$argon2 (Debian's orig tarball of the reference implementation)" \
    "CC0-1.0 (or Apache-2.0, at the user's option; used here under CC0-1.0)" vyrestone.exe
  cat "$third_party/argon2/LICENSE"

  section nlohmann/json "$json" MIT vyrestone.exe
  cat /usr/share/doc/nlohmann-json3-dev/copyright

  section Vue "$vue (npm package vue, with its @vue packages)" MIT "vyrestone.exe (bundled into the embedded page)"
  cat "$ui/node_modules/vue/LICENSE"

  section "Unicode character data" "$unicode (from ICU $icu)" "Unicode, Inc. licence agreement (ICU's licence)" \
    "vyrestone.exe (case and normalisation tables generated from ICU's data)"
  cat "$icu_licence"

  section "mingw-w64 runtime" "$mingw" "ZPL-2.1, public domain; some parts under their own notices" vyrestone.exe
  echo "Debian's copyright file for the mingw-w64 runtime, which names every file's notice:"
  echo
  cat "$mingw_copyright"

  section "gdtoa (mingw-w64 runtime)" "$mingw" "Lucent / David M. Gay" vyrestone.exe
  copyright_paragraphs "$mingw_copyright" 'mingw-w64-crt/gdtoa/*'
  copyright_paragraphs "$mingw_copyright" mingw-w64-crt/gdtoa/qnan.c

  section "printf family (mingw-w64 runtime)" "$mingw" "Keith Marshall; Lucent" vyrestone.exe
  copyright_paragraphs "$mingw_copyright" 'mingw-w64-crt/stdio/mingw_pformat.*'
  echo "mingw_pformat.c also carries Lucent's notice, given under gdtoa above."

  section "strtok_r (mingw-w64 runtime)" "$mingw" BSD-3-Clause vyrestone.exe
  copyright_paragraphs "$mingw_copyright" mingw-w64-crt/stdio/strtok_r.c

  section winpthreads "$mingw" "MIT; BSD-3-Clause (pthread.h)" vyrestone.exe
  copyright_paragraphs "$mingw_copyright" 'mingw-w64-libraries/winpthreads/*'
  copyright_paragraphs "$mingw_copyright" mingw-w64-libraries/winpthreads/include/pthread.h

  section "GCC runtime libraries" "$gcc (libstdc++, libgcc)" \
    "GPL-3.0 with the GCC Runtime Library Exception 3.1" vyrestone.exe
  cat <<EOF
libstdc++ and libgcc are linked into vyrestone.exe under the GCC Runtime Library Exception 3.1,
which lets a program compiled with GCC combine them with its own code under terms of its choice
and asks no notice for it. They are named here for completeness.
EOF
} >"$notices.new"
if cmp -s "$notices.new" "$notices"; then rm "$notices.new"; else mv "$notices.new" "$notices"; fi
