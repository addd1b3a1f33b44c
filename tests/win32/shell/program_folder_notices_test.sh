#!/usr/bin/env bash
# Checks the Windows program folder against its THIRD-PARTY-NOTICES.txt: every file in the folder
# is named there and every file named there is in the folder, each a regular file (a symbolic
# link would ship as a link, not as the file it points to); every third-party component that
# reaches the folder has one section and one row in the component list, both with the version
# this build used, and no other version anywhere in the notices; each section holds its
# component's licence text whole, as the package or source it comes from gives it; each DLL
# shipped is the one of the version its section gives; vyrestone.exe is there and passes the
# link's own check (scripts/check_windows_program.sh: no symbol table or debugging sections, none
# of the build machine's folders, the version the build gave it in each of its version resource's
# fields), so that a folder put together by hand is held to the link's rules, and the notices
# name none of the build machine's folders either;
# and for each LGPL DLL the notices hold the LGPL's text and the terms it asks for relinking and
# reverse engineering, and source/ holds Debian's source package of the DLL's exact version,
# each file with the checksum of Debian's signed index that apt verified it against. The
# components are read from what the build really used, not from the notices' own list: the link
# map of vyrestone.exe (each object and archive member linked in, mapped through the Debian
# package that owns it or the library built from a fetched source), the headers the linked
# objects of ours were compiled with (header-only libraries, the generated Unicode tables, the
# WebView2 SDK), the DLLs each program in the folder imports, and the page's runtime
# dependencies, which are bundled into the embedded page. Runs on the build machine, without Wine
# and without the program's symbols, on the build tree in place or on a copy of it (ninja's
# records name the folders the build ran in, read as the copy's). What no folder or link map
# changes (the packages' files and versions, the headers ninja records, Debian's index, the
# checksums of the DLLs to ship) is gathered once per build tree, and again when ninja's or
# CMake's records change; each run of the check reads the folder and the link map afresh, in a
# few processes, and the program once for each file it is (see program_verdict). Then shows that
# the check passes on a copy of the build tree, and fails on copies of the folder and the link
# map with one fault each, for that fault's own reason.
#   program_folder_notices_test.sh <win64 build folder> [<project folder>]
set -uo pipefail
build=$(cd "$1" && pwd)
project=$(cd "${2:-$(dirname "$0")/../../..}" && pwd)
# The folder the scripts fetch sources and the WebView2 SDK into (build/).
fetched=$(realpath -m "$build/..")

# The Debian packages whose files may be linked into the program, and the component each is.
declare -A package_component=(
  [mingw-w64-common]="mingw-w64 runtime"
  [mingw-w64-x86-64-dev]="mingw-w64 runtime"
  [gcc-mingw-w64-x86-64-posix]="GCC runtime libraries"
  [g++-mingw-w64-x86-64-posix]="GCC runtime libraries"
  [gcc-mingw-w64-x86-64-posix-runtime]="GCC runtime libraries"
  [gcc-mingw-w64-base]="GCC runtime libraries"
  [libgcrypt-mingw-w64-dev]=libgcrypt
  [libgpg-error-mingw-w64-dev]=libgpg-error
  [nlohmann-json3-dev]=nlohmann/json
)
# A rule of the notices, the line above each section's heading.
rule=$(printf '=%.0s' {1..80})

# Windows' own DLLs, which a program may import without shipping them.
windows_dll='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|shell32|shlwapi|comdlg32|comctl32|uuid|dwmapi|ws2_32|bcrypt|crypt32|secur32|winhttp|msvcrt|ntdll|version|userenv|rpcrt4|api-ms-win-[a-z0-9-]+)\.dll$'

# input_component <real path> <archive member> <owning package>: sets component to the component
# of one linked input (an object, or an archive's member), "ours", or nothing if unknown.
input_component() {
  local real=$1 member=$2 package=$3
  component=""
  case "$real" in
    "$build"/libvyre_curl.a) component=curl ;;
    "$build"/libvyre_argon2_reference.a) component=Argon2 ;;
    "$build"/libvyre_*.a | "$build"/CMakeFiles/vyrestone.dir/*) component=ours ;;
    # winpthreads, linked as libpthread.a, a copy of libwinpthread.a.
    */libwinpthread.a | */libpthread.a) component=winpthreads ;;
    */libmingwex.a)
      # The members of the mingw-w64 runtime with notices of their own.
      case "${member#lib64_libmingwex_a-}" in
        dmisc.o | dtoa.o | g_*fmt.o | g__fmt.o | gdtoa.o | gethex.o | gmisc.o | hd_init.o | hexnan.o | \
        misc.o | qnan.o | smisc.o | strtodg.o | strtodnrp.o | strtof.o | strtopx.o | sum.o | ulp.o)
          component="gdtoa (mingw-w64 runtime)" ;;
        mingw_*printf*.o | mingw_pformat*.o) component="printf family (mingw-w64 runtime)" ;;
        basename.o | dirname.o) component="basename and dirname (mingw-w64 runtime)" ;;
        strtok_r.o) component="strtok_r (mingw-w64 runtime)" ;;
        getopt.o) component="getopt (mingw-w64 runtime)" ;;
        s_erf.o | sf_erf.o | e_fmod*.o | e_pow*.o | e_remainder*.o) component="Sun math (mingw-w64 runtime)" ;;
      esac ;;
  esac
  [ -n "$component" ] || [ -z "$package" ] || component=${package_component[$package]}
}

# header_component <real path> <owning package>: sets component to the component of one header
# compiled into an object of ours, "ours", or nothing if unknown.
header_component() {
  component=""
  case "$1" in
    "$build"/generated/unicode/*) component="Unicode character data" ;;
    "$fetched"/third-party/curl/*) component=curl ;;
    "$fetched"/third-party/argon2/*) component=Argon2 ;;
    "$fetched"/webview2-sdk/*) component="Microsoft Edge WebView2 loader" ;;
    */pthread.h | */pthread_*.h | */sched.h | */semaphore.h) component=winpthreads ;;
    "$build"/* | "$project"/app/* | "$project"/core/*) component=ours ;;
    *) [ -z "$2" ] || component=${package_component[$2]} ;;
  esac
}

# this_tree(path), an awk function: a path as ninja's records and the link map give it, with the
# build folder, the folder above it and the project folder that the build ran in read as this
# check's, so a copy of the build tree is checked as the tree itself. Its awk needs
# "${this_tree_folders[@]}", which read_this_tree_folders sets from CMake's cache of the tree,
# with build_machine_folders (the project folder and the folder above the build folder, as the
# build ran in them and as this check reads them), program_version (the version the build
# gave the program) and program_time_stamp (the PE time stamp it was linked with), for the check
# of the program as it ships.
this_tree_awk='
  function this_tree(path) {
    if (index(path, rb) == 1) return b substr(path, length(rb) + 1)
    if (index(path, rf) == 1) return f substr(path, length(rf) + 1)
    if (index(path, rp) == 1) return p substr(path, length(rp) + 1)
    return path
  }'
read_this_tree_folders() {
  local line recorded_build="" recorded_project="" folder
  local -A listed=()
  program_version="" program_time_stamp=0
  while IFS= read -r line; do
    case "$line" in
      CMAKE_CACHEFILE_DIR:INTERNAL=*) recorded_build=${line#*=} ;;
      CMAKE_HOME_DIRECTORY:INTERNAL=*) recorded_project=${line#*=} ;;
      CMAKE_PROJECT_VERSION:STATIC=*) program_version=${line#*=} ;;
      VYRE_PE_TIME_STAMP:INTERNAL=*) program_time_stamp=${line#*=} ;;
    esac
  done <"$build/CMakeCache.txt"
  recorded_build=${recorded_build:-$build}
  recorded_project=${recorded_project:-$project}
  this_tree_folders=(-v rb="$recorded_build/" -v rf="${recorded_build%/*}/" -v rp="$recorded_project/"
                     -v b="$build/" -v f="$fetched/" -v p="$project/")
  build_machine_folders=()
  for folder in "$recorded_project" "${recorded_build%/*}" "$project" "$fetched"; do
    [ -n "${listed[$folder]:-}" ] || { listed[$folder]=1; build_machine_folders+=("$folder"); }
  done
}

# The versions this build used of the components not read from an installed package's version,
# and the page's runtime dependencies ("?" if its package.json cannot be read).
built_versions() {
  local tarball icu_line kind value
  version[curl]=$(dpkg-parsechangelog -l "$fetched/third-party/curl/debian/changelog" -S Version 2>/dev/null)
  tarball=("$fetched"/third-party/argon2_*.orig.tar.*)
  tarball=${tarball[0]##*/}
  tarball=${tarball#argon2_}
  version[Argon2]=${tarball%.orig.tar.*}
  while read -r kind value; do
    case "$kind" in version) version[Vue]=$value ;; dependency) dependencies+=("$value") ;; esac
  done < <(node -e '
    const [vue, page] = process.argv.slice(1)
    try { console.log("version " + require(vue).version) } catch {}
    try { for (const d of Object.keys(require(page).dependencies ?? {})) console.log("dependency " + d) }
    catch { console.log("dependency ?") }' "$project/ui/node_modules/vue/package.json" "$project/ui/package.json" 2>/dev/null ||
    echo "dependency ?")
  # "// Generated at build time from ICU 72.1 (Unicode 15.0)"
  icu_line=""
  [ -f "$build/generated/unicode/unicode_tables.inc" ] && read -r icu_line <"$build/generated/unicode/unicode_tables.inc"
  [[ $icu_line =~ from\ ICU\ ([0-9.]+)\ \(Unicode\ ([0-9.]+)\) ]] &&
    { icu=${BASH_REMATCH[1]}; version[Unicode character data]="${BASH_REMATCH[2]} (from ICU $icu)"; }
  version[GNU Lesser General Public License 2.1]=2.1
}

# gather_facts <facts folder>: what the check reads of the build tree, the installed packages and
# the fetched sources, which no folder or link map checked changes; gathered once per tree (see
# tree_facts), in a subshell of its own, in a handful of processes:
#   owners    "<path>|<package>": every file of the packages whose files may be linked in
#   headers   "<object>|<header>|<component>|<version>": the headers ninja records for an object
#             of ours, read as this tree's and resolved, with their component and version: each
#             header of no known component, and one header for each component and version; the
#             object as the link map gives it ("vyre_<library> <member>" for our archives' members)
#   indexed   "<source package> <version> <sha256> <file>": the files of the DLLs' source packages,
#             as Debian's signed index lists them (the index apt verified the downloads against)
#   facts.sh  the packages' versions and source packages, the package of each DLL they install
#             and its SHA-256, the SHA-256 of the WebView2 loader of each SDK version fetched, the
#             versions this build used, the page's runtime dependencies, and the folders the
#             build ran in (read_this_tree_folders)
gather_facts() {
  local out=$1 package package_v source source_v path recorded real component header_version
  local packages=("${!package_component[@]}")
  local -A package_version=() source_of=() dll_package=() dll_sum=() loader_sum=() version=()
  local icu="" dependencies=() wanted=() this_tree_folders=() build_machine_folders=() program_version="" program_time_stamp=0
  cd "$build" || return 1
  read_this_tree_folders

  # dpkg -L parts the lists of the packages it is given with an empty line (an empty list for a
  # package not installed); the DLLs they install are noted apart.
  : >"$out/dlls"
  dpkg -L "${packages[@]}" 2>/dev/null | awk -v packages="${packages[*]}" -v dlls="$out/dlls" '
    BEGIN { split(packages, package, " "); n = 1 }
    $0 == "" { n++; next }
    { print $0 "|" package[n] }
    $0 ~ /^\/usr\/x86_64-w64-mingw32\/bin\/[^\/]+\.dll$/ { print $0 "|" package[n] > dlls }' >"$out/owners"
  while IFS='|' read -r path package; do dll_package[${path##*/}]=$package; done <"$out/dlls"
  while IFS='|' read -r package package_v source source_v; do
    package_version[$package]=$package_v source_of[$package]="$source $source_v"
  done < <(dpkg-query -W -f='${Package}|${Version}|${source:Package}|${source:Version}\n' "${packages[@]}" 2>/dev/null)
  built_versions
  # The DLLs the folder must hold byte for byte, by their checksums, taken in one call.
  local sum file dlls=() loaders=("$fetched"/webview2-sdk/packages/microsoft.web.webview2/*/build/native/x64/WebView2Loader.dll)
  for file in "${!dll_package[@]}"; do dlls+=("/usr/x86_64-w64-mingw32/bin/$file"); done
  while read -r sum file; do
    case "$file" in
      */WebView2Loader.dll) file=${file%/build/native/x64/WebView2Loader.dll}; loader_sum[${file##*/}]=$sum ;;
      *) dll_sum[${file##*/}]=$sum ;;
    esac
  done < <(sha256sum -- "${dlls[@]}" "${loaders[@]}" 2>/dev/null)
  declare -p package_version source_of dll_package dll_sum loader_sum version icu dependencies this_tree_folders \
    build_machine_folders program_version program_time_stamp >"$out/facts.sh"

  # The headers: ninja's records of our objects; each header read as this tree's and resolved
  # once however many objects include it, all in one call, then named with its component.
  ninja -C "$build" -t deps 2>/dev/null | awk "${this_tree_folders[@]}" -v recorded="$out/recorded-headers" \
      -v mapped="$out/mapped-headers" "$this_tree_awk"'
    /^[^ \t]/ {
      object = ""; target = $1; sub(/:$/, "", target)
      if (target ~ /^CMakeFiles\/vyrestone\.dir\//) object = target
      else if (target ~ /^CMakeFiles\/vyre_[a-z0-9_]+\.dir\/.*\/[^\/]+$/) {
        library = target; sub(/^CMakeFiles\//, "", library); sub(/\.dir\/.*/, "", library)
        member = target; sub(/.*\//, "", member)
        object = library " " member
      }
      next
    }
    object != "" && NF {
      print object "|" $1
      if (!($1 in seen)) { seen[$1]; print $1 > recorded; print this_tree($1) > mapped }
    }' >"$out/recorded"
  local mapped=()
  : >>"$out/mapped-headers"
  mapfile -t mapped <"$out/mapped-headers"
  ((${#mapped[@]})) && realpath -m -- "${mapped[@]}" >"$out/resolved-headers"
  while IFS='|' read -r recorded real package; do
    header_component "$real" "$package"
    header_version=${package:+${package_version[$package]}}
    [[ $real =~ ^$fetched/webview2-sdk/packages/microsoft\.web\.webview2/([^/]+)/ ]] && header_version=${BASH_REMATCH[1]}
    printf '%s|%s|%s|%s\n' "$recorded" "$real" "$component" "$header_version"
  done < <(((${#mapped[@]})) && awk -F'|' '
    FILENAME == ARGV[1] { owner[$1] = $2; next }
    FILENAME == ARGV[2] { recorded[FNR] = $1; next }
    { print recorded[FNR] "|" $0 "|" owner[$0] }' "$out/owners" "$out/recorded-headers" "$out/resolved-headers") \
    >"$out/named-headers"
  awk -F'|' '
    NR == FNR { named[$1] = $2 "|" $3 "|" $4; component[$1] = $3 "|" $4; next }
    { key = $1 "|" (component[$2] == "|" ? $2 : component[$2]) }
    !(key in seen) { seen[key]; print $1 "|" named[$2] }' "$out/named-headers" "$out/recorded" >"$out/headers"

  # Debian's index, read once for the source packages of all the DLLs.
  for package in "${dll_package[@]}"; do wanted+=("${source_of[$package]}"); done
  for path in "$fetched"/third-party/apt/lists/*_source_Sources*; do
    [ -f "$path" ] && /usr/lib/apt/apt-helper cat-file "$path"
  done | awk -v wanted="$(printf '%s\n' "${wanted[@]}")" '
    BEGIN { RS = ""; n = split(wanted, w, "\n"); for (i = 1; i <= n; i++) if (w[i] != "") { want[w[i]]; left++ } }
    /^Package: / {
      n = split($0, lines, "\n"); name = substr(lines[1], 10); v = ""; sums = 0; out = ""
      for (i = 2; i <= n; i++) {
        if (lines[i] ~ /^Version: /) v = substr(lines[i], 10)
        else if (lines[i] ~ /^Checksums-Sha256:/) sums = 1
        else if (sums && lines[i] ~ /^ /) { split(lines[i], f, " "); out = out name " " v " " f[1] " " f[3] "\n" }
        else sums = 0
      }
      if ((name " " v) in want && !((name " " v) in found)) {
        printf "%s", out; found[name " " v]
        if (--left == 0) exit
      }
    }' >"$out/indexed"
  [ -s "$out/facts.sh" ]
}

# tree_facts: sets facts to the folder of this build tree's facts, gathering them first unless
# they were gathered after ninja's and CMake's records were last written.
tree_facts() {
  local record
  facts=$scratch/facts${build//\//_}
  if [ -f "$facts/gathered" ]; then
    for record in .ninja_deps build.ninja CMakeCache.txt; do
      [ "$build/$record" -nt "$facts/gathered" ] && rm -f "$facts/gathered"
    done
  fi
  [ -f "$facts/gathered" ] && return
  rm -rf "$facts" && mkdir -p "$facts" && (gather_facts "$facts") && : >"$facts/gathered"
}

# The files whose texts a component's section holds whole: its licence and the notices it asks
# to keep, as the package or the source it comes from gives them. The mingw-w64 runtime's parts
# with notices of their own have theirs in Debian's copyright file for the runtime, which the
# runtime's section holds whole; the GCC runtime's exception asks for no notice.
licence_files() { # <component>
  case "$1" in
    libgcrypt) echo /usr/share/doc/libgcrypt-mingw-w64-dev/copyright ;;
    libgpg-error) echo /usr/share/doc/libgpg-error-mingw-w64-dev/copyright ;;
    "GNU Lesser General Public License 2.1") echo /usr/share/common-licenses/LGPL-2.1 ;;
    "Microsoft Edge WebView2 loader")
      echo "$fetched/webview2-sdk/packages/microsoft.web.webview2/${version[$1]}/LICENSE.txt"
      echo "$fetched/webview2-sdk/packages/microsoft.web.webview2/${version[$1]}/NOTICE.txt" ;;
    curl) echo "$fetched/third-party/curl/COPYING"; echo "$fetched/third-party/curl/debian/copyright" ;;
    Argon2) echo "$fetched/third-party/argon2/LICENSE" ;;
    nlohmann/json) echo /usr/share/doc/nlohmann-json3-dev/copyright ;;
    Vue) echo "$project/ui/node_modules/vue/LICENSE" ;;
    "Unicode character data") echo "/usr/share/icu/$icu/LICENSE" ;;
    "mingw-w64 runtime") echo /usr/share/doc/mingw-w64-x86-64-dev/copyright ;;
  esac
}

# What the LGPL asks the notices to state of a program that uses an LGPL library (its section 6):
# the library may be replaced by a modified build of it, and the program modified for the
# user's own use and reverse engineered to debug such modifications. Whitespace is read as one
# space.
lgpl_terms=(
  "a modified build of either, compatible with this one's interface, can take its place"
  "modifying vyrestone.exe for your own use with such a build, and reverse engineering it to debug those modifications, are permitted"
)

# notices_verdicts <notices> <wants> [<terms>]: reads the notices once. For each component the
# wants give (a "<name>|<version>" line, then its licence files, one absolute path a line), in
# the order of their names: "named: <name>", or that it has no section; then each fault of it:
# it has more than one section or more than one row in the component list; its section (from its
# heading to the next rule) does not give the version, its row is missing or of another version
# (the LGPL is a licence, not a component, and has none); its sections and rows together give
# more than one version (a row gives one whole; each "Version: " line in a section gives the
# version wanted or a row's if it begins with it and a remark in brackets, or else what comes
# before its first " ("); or one of its licence texts is not held whole in its first section,
# its lines in order and unbroken. Then, if terms are given (one a line), whether the notices
# state them, whitespace read as one space. Fails on any fault. Texts are kept as arrays of
# lines: growing one string line by line costs the square of its length.
notices_verdicts() {
  awk -v rule="$rule" -v wants="$2" -v terms="${3:-}" '
    BEGIN {
      while ((getline line < wants) > 0) {
        if (substr(line, 1, 1) == "/") { texts[n]++; text_file[n, texts[n]] = line; continue }
        n++; i = index(line, "|"); name[n] = substr(line, 1, i - 1); want[n] = substr(line, i + 1)
        heading["== " name[n] " =="] = name[n]; wanted[name[n]]
        loose[loose_heading("== " name[n] " ==")] = name[n]
      }
      term_count = split(terms, term, "\n"); keep = 0
      for (t = 1; t <= term_count; t++) if (length(term[t]) > keep) keep = length(term[t])
    }
    { notice[NR] = $0 }
    # Each section: its lines from the first line of its heading to the next rule; its version,
    # from the first "Version: " line among them. A component'"'"'s first section holds its texts.
    $0 == rule { for (s in open) { last[s] = NR - 1; delete open[s]; delete dated[s] } }
    /^Version: / {
      for (s in dated) { version_line[s] = $0; delete dated[s] }
      for (s in open) gives(of[s], "section", substr($0, 10))
    }
    # A heading written otherwise ("== Curl ==", blanks at its end, a no-break or zero-width space,
    # a CR) is a section of the component too, so that no second section or version hides behind
    # it, but never the one it must have.
    index($0, "==") && loose_heading($0) in loose {
      c = loose[loose_heading($0)]; s = ++section_count; of[s] = c; first[s] = NR + 1; last[s] = -1; open[s]; dated[s]
      if ($0 in heading && !(c in first_section)) first_section[c] = s
      sections[c]++
    }
    # The component list: from its title to the first empty line. A row is the component'"'"'s
    # whose name, the longest that fits, begins it.
    /^Components / && !listed { listed = 1; in_list = 1; next }
    in_list && $0 == "" { in_list = 0 }
    in_list {
      rows[++row_count] = $0; c = row_of($0)
      if (c != "") { row_total[c]++; gives(c, "row", substr($0, length(c) + 4)) }
    }
    # The terms: a window over the notices as one line, as long as the longest term.
    term_count {
      window = window "\n" $0; gsub(/[ \t\n]+/, " ", window)
      for (t = 1; t <= term_count; t++) if (index(window, term[t])) stated[t]
      if (length(window) > keep) window = substr(window, length(window) - keep + 1)
    }
    function fault(text) { print "  " text; faults++ }
    # A heading as compared loosely: in lower case, without blanks, control characters or any
    # character beyond ASCII (a no-break or zero-width space, a CR), which a reader does not see.
    function loose_heading(line) {
      line = tolower(line); gsub(/[^!-~]/, "", line)
      return line
    }
    function row_of(row,   c, best) {
      best = ""
      for (c in wanted)
        if ((row == "  " c || index(row, "  " c " ") == 1) && length(c) > length(best)) best = c
      return best
    }
    # gives(c, kind, text): a row or a section gives c a version, in this order.
    function gives(c, kind, text) {
      if (text == "") return
      given_total[c]++; given_kind[c, given_total[c]] = kind; given_text[c, given_total[c]] = text
    }
    # given_version(c, k, want): the version the k-th of them gives, read as described above.
    function given_version(c, k, want,   text, j, row, i) {
      text = given_text[c, k]
      if (given_kind[c, k] == "row") return text
      if (want != "" && (text == want || index(text, want " (") == 1)) return want
      for (j = 1; j <= given_total[c]; j++) {
        if (given_kind[c, j] != "row") continue
        row = given_text[c, j]
        if (text == row || index(text, row " (") == 1) return row
      }
      i = index(text, " (")
      return i ? substr(text, 1, i - 1) : text
    }
    # versions_given(c, want): the versions the notices give c, the one wanted first, ", " between.
    function versions_given(c, want,   k, v, seen, count, listing) {
      split("", seen); count = 0; listing = ""
      for (k = 1; k <= given_total[c]; k++) {
        v = given_version(c, k, want)
        if (v in seen) continue
        seen[v]; count++
        if (v != want) listing = listing ", " v
      }
      if (want in seen) listing = want listing
      else listing = substr(listing, 3)
      return count > 1 ? listing : ""
    }
    function has_row(row,   i) {
      for (i = 1; i <= row_count; i++) if (rows[i] == row || index(rows[i], row " ") == 1) return 1
      return 0
    }
    # holds(c, file): 1 if the section of c holds the text of file as one run of its lines (the
    # first may end a longer line), 0 if not or the file is empty, -1 if it cannot be read.
    function holds(c, file,   k, got, line, j, i, from, to, tail, s) {
      k = 0
      while ((got = getline line < file) > 0) text[++k] = line
      close(file)
      if (got < 0 && k == 0) return -1
      while (k > 1 && text[k] == "") k--
      if (k == 0) return 0
      s = first_section[c]; from = first[s]; to = (last[s] < 0 ? NR : last[s])
      for (j = from; j + k - 1 <= to; j++) {
        tail = length(notice[j]) - length(text[1]) + 1
        if (tail < 1 || substr(notice[j], tail) != text[1]) continue
        for (i = 2; i <= k && notice[j + i - 1] == text[i]; i++) ;
        if (i > k) return 1
      }
      return 0
    }
    END {
      for (t = 1; t <= term_count; t++) if (!(t in stated)) {
        lacks_terms = 1; break
      }
      # The components in the order of their names.
      for (i = 1; i <= n; i++) order[i] = i
      for (i = 2; i <= n; i++) for (j = i; j > 1 && name[order[j]] < name[order[j - 1]]; j--) {
        s = order[j]; order[j] = order[j - 1]; order[j - 1] = s
      }
      for (o = 1; o <= n; o++) {
        i = order[o]; c = name[i]
        if (!(c in first_section)) { fault(c " reaches the folder but the notices have no section for it"); continue }
        print "  named: " c
        if (sections[c] > 1) fault(c " has " sections[c] " sections in the notices, not one")
        if (row_total[c] > 1) fault(c " has " row_total[c] " rows in the component list, not one")
        if (want[i] == "") fault(c ": the version this build used is not known")
        else {
          v = "Version: " want[i]; line = version_line[first_section[c]]
          if (!(line == v || index(line, v " (") == 1))
            fault("the section of " c " does not give " want[i] ", the version this build used")
          if (c != "GNU Lesser General Public License 2.1" && !has_row("  " c " " want[i]))
            fault("the component list has no row for " c " at " want[i])
        }
        listing = versions_given(c, want[i])
        if (listing != "") fault("the notices give " c " more than one version: " listing)
        for (j = 1; j <= texts[i]; j++) {
          file = text_file[i, j]; held = holds(c, file)
          if (held < 0) fault(c ": its licence text " file " is missing from the build machine")
          else if (!held) fault("the section of " c " lacks the text of " file)
        }
      }
      if (lacks_terms) fault("the notices do not state the LGPL'"'"'s terms for relinking and reverse engineering")
      exit (faults > 0)
    }' "$1"
}

# folder_files <folder> [<prefix>]: the files in the folder and below, one a line, as find's
# "! -type d" gives them (a link is listed, not followed), without a process per folder.
folder_files() {
  local entry
  for entry in "$1"/* "$1"/.*; do
    case "${entry##*/}" in . | ..) continue ;; esac
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    if [ -d "$entry" ] && [ ! -L "$entry" ]; then
      folder_files "$entry" "${2:-}${entry##*/}/"
    else
      echo "${2:-}${entry##*/}"
    fi
  done
}

# program_verdict <program>: check_windows_program.sh's verdict on the program, a fault if it
# refuses it. The verdict is kept for the file as it is (its inode, size and modification time),
# since the copies the planted faults check are links to one program, and a fault that changes
# the program replaces the file.
program_verdict() {
  local identity verdict
  identity=$(stat -c '%d.%i.%s.%.9Y' "$1") || { fault "$1 could not be read"; return; }
  local kept=$scratch/program.$identity
  if [ ! -f "$kept.verdict" ]; then
    if verdict=$(cd "${1%/*}" && bash "$project/scripts/check_windows_program.sh" "${1##*/}" \
                   "$program_version" "$program_time_stamp" "${build_machine_folders[@]}" 2>&1); then
      : >"$kept.passed"
    fi
    printf '%s\n' "${verdict:-${1##*/} could not be read}" >"$kept.verdict"
  fi
  [ -f "$kept.passed" ] && return
  verdict=$(<"$kept.verdict")
  fault "${verdict//$'\n'/$'\n'  }"
}

# check <folder> <link map>: prints each fault, one line each, and the components found; fails
# on any fault. Its working files are $scratch/check.<its process>.*.
check() {
  local folder=$1 map=$2 notices=$1/THIRD-PARTY-NOTICES.txt faults=0 facts work=$scratch/check.$BASHPID
  local -A needed=() named_files=() lgpl_dlls=()
  local component line name
  fault() { echo "  $*"; faults=$((faults + 1)); }
  # need <what> <component> [<version>]: the component, with the version this build used.
  need() {
    [ -n "$2" ] || { fault "$1: no component is known for it"; return; }
    [ "$2" = ours ] && return
    needed[$2]=1
    [ -z "${3:-}" ] || version[$2]=$3
  }

  cd "$build" || return 1
  [ -f "$notices" ] || { echo "  $notices is missing"; return 1; }
  [ -f "$map" ] || { echo "  $map is missing"; return 1; }
  tree_facts || { echo "  what the check reads of $build could not be gathered"; return 1; }
  # package_version, source_of, dll_package, dll_sum, loader_sum, version, icu, dependencies,
  # this_tree_folders, build_machine_folders, program_version, program_time_stamp.
  source "$facts/facts.sh"

  # The files the notices name, against the files in the folder.
  local in_list=0
  while IFS= read -r line; do
    if [ "$line" = "Files in this folder" ]; then
      in_list=1
    elif ((in_list)); then
      [ -n "$line" ] || break
      [[ $line =~ ^[[:space:]]*([^[:space:]]+) ]] && named_files[${BASH_REMATCH[1]}]=1
    fi
  done <"$notices"
  ((${#named_files[@]})) || fault "the notices name no files"
  for name in "${!named_files[@]}"; do
    [ -f "$folder/$name" ] || fault "$name is named in the notices but missing from the folder"
  done
  folder_files "$folder" >"$work.files"
  while IFS= read -r name; do
    [ -n "${named_files[$name]:-}" ] || fault "$name is in the folder but the notices do not name it"
    # An archive of the folder would carry a link as a link, not the file it points to here.
    if [ -L "$folder/$name" ]; then
      fault "$name is a symbolic link, not a regular file"
    elif [ ! -f "$folder/$name" ]; then
      fault "$name is not a regular file"
    fi
  done <"$work.files"

  # DLLs in the folder, and what each program in it imports. The DLLs shipped as they are and the
  # files in source/ are compared by their checksums, all taken in one call.
  local pe pes=() dll package sum file
  local -A sum_of=()
  while read -r sum file; do
    sum_of[${file#"$folder"/}]=$sum
  done < <(for file in "$folder"/*.dll "$folder"/source/*; do
             # Only regular files: a named pipe would hold the read for ever (it is a fault above).
             [ -f "$file" ] && [ ! -L "$file" ] && printf '%s\0' "$file"
           done | xargs -0 -r sha256sum -- 2>/dev/null)
  for pe in "$folder"/*.exe "$folder"/*.dll; do
    [ -f "$pe" ] || continue
    pes+=("$pe")
    case "${pe##*/}" in
      vyrestone.exe) ;;
      libgcrypt-*.dll | libgpg-error-*.dll)
        # Debian's DLL, of the version its section gives; LGPL, with its corresponding source.
        package=${dll_package[${pe##*/}]:-}
        if [ -z "$package" ]; then
          fault "${pe##*/} is no installed Debian package's DLL"
        else
          need "${pe##*/}" "${package_component[$package]}" "${package_version[$package]}"
          need "${pe##*/}" "GNU Lesser General Public License 2.1"
          lgpl_dlls[${pe##*/}]=$package
          [ "${sum_of[${pe##*/}]:-}" = "${dll_sum[${pe##*/}]:-none}" ] || fault "${pe##*/} is not the DLL $package installed"
        fi ;;
      WebView2Loader.dll)
        # The loader of the package version the program was compiled against (below).
        need "${pe##*/}" "Microsoft Edge WebView2 loader" ;;
      *) need "${pe##*/}" "" ;;
    esac
  done
  # The imports of all the programs, read in one call: "<program>|<DLL>".
  : >"$work.imports"
  ((${#pes[@]})) && x86_64-w64-mingw32-objdump -p "${pes[@]}" | awk '
    /:[ \t]+file format / { pe = $0; sub(/:[ \t]+file format .*/, "", pe); sub(/.*\//, "", pe); next }
    /^[ \t]*DLL Name: / { dll = $0; sub(/^[ \t]*DLL Name: /, "", dll); print pe "|" dll }' >"$work.imports"
  while IFS='|' read -r pe dll; do
    [ -f "$folder/$dll" ] || [[ ${dll,,} =~ $windows_dll ]] ||
      fault "$pe imports $dll, which is neither in the folder nor part of Windows"
  done <"$work.imports"

  # The program as it ships, held to the rules its link is: no symbol table, none of the build
  # machine's folders, the version it states; a folder put together by hand may hold another
  # build. The DLLs are not: each is compared above, byte for byte, with the file of the package
  # it comes from, as that package built it (Debian's keep their symbol tables).
  if [ -f "$folder/vyrestone.exe" ]; then
    program_verdict "$folder/vyrestone.exe"
  elif [ -z "${named_files[vyrestone.exe]:-}" ]; then
    fault "the folder holds no vyrestone.exe"
  fi
  # The notices are the build's own text, held to the same rule: none of its machine's folders,
  # with or without a "/" after it (the pattern is check_windows_program.sh's).
  local machine_folder named_line status
  for machine_folder in "${build_machine_folders[@]}"; do
    named_line=$(grep -m 1 -aP "(?<![.\w])\Q${machine_folder%/}\E(?![\w+~-]|\.\w)" "$notices") && status=0 || status=$?
    if ((status == 0)); then
      fault "THIRD-PARTY-NOTICES.txt: names the build machine's folder $machine_folder: $named_line"
      break
    elif ((status > 1)); then
      fault "THIRD-PARTY-NOTICES.txt could not be searched for the build machine's folders (grep -P failed)"
      break
    fi
  done

  # What the linker took in: the archive members it pulled, and every object loaded whole (but
  # "dll stuff", the linker's own import tables), each split into its file and archive member,
  # the file read as this tree's. Each file is resolved once, all in one call.
  awk "${this_tree_folders[@]}" -v inputs="$work.inputs" "$this_tree_awk"'
    /^Archive member included/ {a=1; next}
    a && /^Discarded input sections/ {a=0}
    a && /^[^ \t]/ && /\(/ {input($1)}
    /^LOAD / && $0 != "LOAD dll stuff" && $2 !~ /\.a$/ {input($2)}
    # "<archive>(<member>)" is split at its last "(".
    function input(what,   i, file, member) {
      if (what in seen) return
      seen[what]; file = what; member = ""
      if (what ~ /\)$/ && what ~ /\(/) {
        for (i = length(what); substr(what, i, 1) != "("; i--) ;
        file = substr(what, 1, i - 1); member = substr(what, i + 1, length(what) - i - 1)
      }
      file = this_tree(file)
      print what "|" file "|" member > inputs
      if (!(file in listed)) { listed[file]; print file }
    }' "$map" >"$work.linked-files"
  : >>"$work.inputs"
  local files=()
  mapfile -t files <"$work.linked-files"
  : >"$work.resolved"
  ((${#files[@]})) && realpath -m -- "${files[@]}" >"$work.resolved"
  # Each input with its real path and the package that owns it; the objects of ours among them,
  # named as ninja's records are in the facts, give the headers they were compiled with.
  awk -F'|' -v build="$build/" '
    FILENAME == ARGV[1] { owner[$1] = $2; next }
    FILENAME == ARGV[2] { file[FNR] = $0; next }
    FILENAME == ARGV[3] { real[file[FNR]] = $0; next }
    FILENAME == ARGV[4] {
      inputs++; r = real[$2]
      print "input|" $1 "|" r "|" $3 "|" owner[r]
      if (match(r, /\/libvyre_[a-z0-9_]+\.a$/)) object = substr(r, RSTART + 4, RLENGTH - 6) " " $3
      else if (index(r, build "CMakeFiles/vyrestone.dir/") == 1) object = substr(r, length(build) + 1)
      else next
      if (!(object in linked)) { linked[object]; objects++ }
      next
    }
    $1 in linked && !($2 in seen) { seen[$2]; headers++; print "header|" $2 "|" $3 "|" $4 }
    END { print "counts|" inputs + 0 "|" objects + 0 "|" headers + 0 }' \
    "$facts/owners" "$work.linked-files" "$work.resolved" "$work.inputs" "$facts/headers" >"$work.linked"
  local kind what a b c
  while IFS='|' read -r kind what a b c; do
    case "$kind" in
      # input|<input>|<real path>|<archive member>|<owning package>
      input) input_component "$a" "$b" "$c"; need "$what" "$component" "${c:+${package_version[$c]}}" ;;
      # header|<header>|<component>|<version>: the WebView2 SDK's give its version.
      header) need "$what" "$a" "$b" ;;
      # counts|<inputs>|<objects of ours>|<their headers>
      counts)
        ((what)) || fault "the link map names nothing linked"
        ((a)) || fault "the link map names no objects of ours"
        ((b)) || fault "ninja records no headers for the linked objects of ours" ;;
    esac
  done <"$work.linked"
  if [ -f "$folder/WebView2Loader.dll" ]; then
    [ "${sum_of[WebView2Loader.dll]:-}" = "${loader_sum[${version[Microsoft Edge WebView2 loader]:-none}]:-none}" ] ||
      fault "WebView2Loader.dll is not the loader of the WebView2 package the program was compiled against (${version[Microsoft Edge WebView2 loader]:-none})"
  fi

  # The page's runtime dependencies, bundled into the embedded page.
  local dependency
  for dependency in "${dependencies[@]}"; do
    case "$dependency" in
      vue) need "page dependency $dependency" Vue ;;
      "?") fault "ui/package.json could not be read" ;;
      *) need "page dependency $dependency" "" ;;
    esac
  done

  # Each component: its section, with the version this build used and its licence texts whole,
  # and its row in the component list; for the LGPL DLLs, the terms the LGPL asks for. All read
  # in one pass over the notices.
  for component in "${!needed[@]}"; do
    printf '%s|%s\n' "$component" "${version[$component]:-}"
    licence_files "$component"
  done >"$work.wants"
  local terms=""
  ((${#lgpl_dlls[@]})) && printf -v terms '%s\n' "${lgpl_terms[@]}"
  notices_verdicts "$notices" "$work.wants" "$terms" || faults=$((faults + 1))

  # The LGPL DLLs' corresponding source in source/: Debian's source package of each DLL's
  # version, file by file as apt verified it.
  local source_name source_version listed version_listed
  for dll in "${!lgpl_dlls[@]}"; do
    read -r source_name source_version <<<"${source_of[${lgpl_dlls[$dll]}]}"
    listed=0
    while read -r name version_listed sum file; do
      [ "$name $version_listed" = "$source_name $source_version" ] || continue
      listed=1
      if [ ! -f "$folder/source/$file" ]; then
        fault "the corresponding source of $dll ($source_name $source_version) lacks source/$file"
      elif [ "${sum_of[source/$file]:-}" != "$sum" ]; then
        fault "source/$file is not the file of $source_name $source_version that apt verified against Debian's signed index"
      fi
    done <"$facts/indexed"
    ((listed)) || fault "$dll: Debian's index in $fetched/third-party/apt lists no source package $source_name $source_version"
  done
  ((faults == 0))
}

# Scratch space: the facts of each tree checked, each check's working files, and the copies below.
scratch=$(mktemp -d "$fetched/.notices-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

status=0
echo "== The program folder against its notices"
if ! check "$build/vyrestone" "$build/vyrestone.map"; then
  echo "FAILED: the notices do not match the folder"; status=1
fi

# The check on a copy of the build tree, in another folder: what the check reads of it, the
# fetched sources and the WebView2 SDK linked rather than copied. Its facts are its own, gathered
# from the copy.
mkdir -p "$scratch/tree/win64/CMakeFiles" "$scratch/tree/win64/generated"
cp -a "$build/vyrestone" "$build/vyrestone.map" "$build/build.ninja" "$build/.ninja_deps" "$build/.ninja_log" \
  "$build/CMakeCache.txt" "$build/linux-headers" "$scratch/tree/win64/"
cp -a "$build/CMakeFiles/rules.ninja" "$scratch/tree/win64/CMakeFiles/"
cp -a "$build/generated/unicode" "$scratch/tree/win64/generated/"
cp -al "$fetched/third-party" "$fetched/webview2-sdk" "$scratch/tree/"
if (build=$scratch/tree/win64 fetched=$scratch/tree; check "$build/vyrestone" "$build/vyrestone.map") >"$scratch/log" 2>&1; then
  echo "ok: the check passes on a copy of the build tree"
else
  echo "FAILED: the check fails on a copy of the build tree:"; grep -v 'named:' "$scratch/log"; status=1
fi
rm -rf "$scratch/tree"

# The check itself: each fault below, made in a copy of the folder or of the link map, must make
# it fail, for that fault's own reason. Each fault has copies of its own, $copy and $copy_map,
# made in one call from a template; all are hard links to the build's files: a fault replaces or
# removes a file (sed -i, mv and rm do), and one written into in place is first given a copy of
# its own (own_copy), so no fault reaches the build.
mkdir "$scratch/template" && cp -al "$build/vyrestone" "$build/vyrestone.map" "$scratch/template/"
faults_planted=0
fresh_copy() {
  faults_planted=$((faults_planted + 1))
  cp -al "$scratch/template" "$scratch/fault.$faults_planted"
  copy=$scratch/fault.$faults_planted/vyrestone copy_map=$scratch/fault.$faults_planted/vyrestone.map
  notices=$copy/THIRD-PARTY-NOTICES.txt
}
own_copy() { cp "$1" "$1.own" && mv "$1.own" "$1"; }
# printed <line> <log>: whether the log holds the line.
printed() {
  local line
  while IFS= read -r line; do [ "$line" = "$1" ] && return 0; done <"$2"
  return 1
}
expect_failure() { # <what> <the reason line it must print>
  if (check "$copy" "$copy_map") >"$scratch/log" 2>&1; then
    echo "FAILED: the check passed $1"; status=1
  elif printed "  $2" "$scratch/log"; then
    echo "ok: the check fails $1: $2"
  else
    echo "FAILED: the check failed $1, but not for its reason (\"$2\"):"
    grep -v 'named:' "$scratch/log" | head -n 5; status=1
  fi
}
# without_section <heading>: the notices without that section, from the rule above its heading
# to the next rule.
without_section() {
  awk -v head="== $1 ==" -v rule="$rule" '
    $0 == rule {if (held != "") printf "%s", held; held = $0 "\n"; skip = 0; next}
    held != "" {if ($0 == head) {held = ""; skip = 1; next}; printf "%s", held; held = ""}
    !skip {print}
    END {if (held != "") printf "%s", held}' "$notices" >"$notices.new" && mv "$notices.new" "$notices"
}
# without_text <heading>: the section kept to its heading and the lines below it, its text gone.
without_text() {
  awk -v head="== $1 ==" -v rule="$rule" '
    $0 == head {f = 1; print; next}
    f == 1 && /^In: / {f = 2; print; next}
    f == 2 && $0 == rule {f = 0}
    f != 2 {print}' "$notices" >"$notices.new" && mv "$notices.new" "$notices"
}
# with_second_section <heading> [<sed script>]: the notices with that section given again at
# their end, from its rule to the next, passed through the sed script.
with_second_section() {
  { cat "$notices"
    awk -v head="== $1 ==" -v rule="$rule" '
      $0 == rule { if (in_section) exit; above = NR; next }
      $0 == head && NR == above + 1 { in_section = 1; printf "\n\n%s\n", rule }
      in_section' "$notices" | sed "${2:-}"
  } >"$notices.new" && mv "$notices.new" "$notices"
}
# in_program <objcopy options>: the copy's vyrestone.exe as objcopy changes it (a file of its own),
# with the time stamp the build gave it (objcopy writes its own time there unless told so).
read -r pe_time_stamp program_version < <(awk -F= '
  $1 == "VYRE_PE_TIME_STAMP:INTERNAL" { stamp = $2 } $1 == "CMAKE_PROJECT_VERSION:STATIC" { version = $2 }
  END { print (stamp == "" ? 0 : stamp), version }' "$build/CMakeCache.txt")
in_program() {
  SOURCE_DATE_EPOCH=$pe_time_stamp x86_64-w64-mingw32-objcopy "$@" "$copy/vyrestone.exe" "$copy/vyrestone.exe.new" &&
    mv "$copy/vyrestone.exe.new" "$copy/vyrestone.exe"
}
gcrypt_dll=$(cd "$build/vyrestone" && ls libgcrypt-*.dll)
gpg_error_dll=$(cd "$build/vyrestone" && ls libgpg-error-*.dll)
gcrypt_version=$(dpkg-query -W -f='${Version}' libgcrypt-mingw-w64-dev)
read -r gcrypt_source gcrypt_source_version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' libgcrypt-mingw-w64-dev)
read -r gpg_error_source gpg_error_source_version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' libgpg-error-mingw-w64-dev)
gcrypt_dsc=${gcrypt_source}_${gcrypt_source_version#*:}.dsc
gpg_error_dsc=${gpg_error_source}_${gpg_error_source_version#*:}.dsc
gcrypt_orig=$(sed -n 's/^ [0-9a-f]\{64\} [0-9]* \(.*\.orig\.tar\.[a-z0-9]*\)$/\1/p' "$build/vyrestone/source/$gcrypt_dsc" | head -n 1)
curl_version=$(dpkg-parsechangelog -l "$fetched/third-party/curl/debian/changelog" -S Version)
argon2_version=$(awk '/^  Argon2 /{print $2; exit}' "$build/vyrestone/THIRD-PARTY-NOTICES.txt")

fresh_copy
rm "$copy/source/$gcrypt_dsc"
expect_failure "when a named source file is missing" "source/$gcrypt_dsc is named in the notices but missing from the folder"
fresh_copy
touch "$copy/zlib1.dll"
expect_failure "when the folder holds a file the notices do not name" "zlib1.dll is in the folder but the notices do not name it"
fresh_copy
sed -i '/^== winpthreads ==$/d' "$notices"
expect_failure "when the notices lack a linked component" "winpthreads reaches the folder but the notices have no section for it"
fresh_copy
without_section "GNU Lesser General Public License 2.1"
expect_failure "when the notices lack the LGPL's section" \
  "GNU Lesser General Public License 2.1 reaches the folder but the notices have no section for it"
for component in curl nlohmann/json "GNU Lesser General Public License 2.1" Argon2 Vue; do
  fresh_copy
  without_text "$component"
  first=$(licence_files "$component" | head -n 1)
  expect_failure "when $component's section keeps its heading but lacks its licence text" \
    "the section of $component lacks the text of $first"
done
fresh_copy
# One line of the LGPL's section 6 (what the program's distributor must allow) left out.
sed -i '/^  6\. As an exception to the Sections above/d' "$notices"
expect_failure "when one line of the LGPL's text is missing" \
  "the section of GNU Lesser General Public License 2.1 lacks the text of /usr/share/common-licenses/LGPL-2.1"
fresh_copy
sed -i '/^  Argon2 /,+1d' "$notices"
expect_failure "when a component's row is missing from the component list" \
  "the component list has no row for Argon2 at $argon2_version"
fresh_copy
sed -i '/^The corresponding source of /,/^$/d' "$notices"
expect_failure "when the notices lack the LGPL's terms for relinking and reverse engineering" \
  "the notices do not state the LGPL's terms for relinking and reverse engineering"
fresh_copy
rm "$copy/source/$gcrypt_orig"
sed -i "\\|^  source/$gcrypt_orig |d" "$notices"
expect_failure "when an LGPL DLL's source archive is missing with its line" \
  "the corresponding source of $gcrypt_dll ($gcrypt_source $gcrypt_source_version) lacks source/$gcrypt_orig"
fresh_copy
rm -r "$copy/source"
sed -i '\|^  source/|d' "$notices"
expect_failure "when the whole source folder is missing with its lines" \
  "the corresponding source of $gpg_error_dll ($gpg_error_source $gpg_error_source_version) lacks source/$gpg_error_dsc"
fresh_copy
own_copy "$copy/source/$gpg_error_dsc"
printf '\n' >>"$copy/source/$gpg_error_dsc"
expect_failure "when a source archive is not the one Debian's index lists" \
  "source/$gpg_error_dsc is not the file of $gpg_error_source $gpg_error_source_version that apt verified against Debian's signed index"
fresh_copy
sed -i '/^== libgcrypt ==$/,/^Version: /s/^Version: .*/Version: 1.8.0-1/' "$notices"
expect_failure "when the notices give another version of a shipped DLL" \
  "the section of libgcrypt does not give $gcrypt_version, the version this build used"
fresh_copy
sed -i "s/$(sed 's/\./\\./g' <<<"$curl_version")/7.88.0-1/g" "$notices"
expect_failure "when the notices give another version of a component compiled in" \
  "the section of curl does not give $curl_version, the version this build used"
fresh_copy
own_copy "$copy_map"
printf 'Archive member included to satisfy reference by file (symbol)\n\n%s\n' \
  "/usr/x86_64-w64-mingw32/lib/libz.a(inflate.o)" >>"$copy_map"
expect_failure "when a library it does not know is linked in" \
  "/usr/x86_64-w64-mingw32/lib/libz.a(inflate.o): no component is known for it"
fresh_copy
with_second_section curl
expect_failure "when a component's section is given twice, word for word" "curl has 2 sections in the notices, not one"
fresh_copy
with_second_section curl "0,/^Version: /s/^Version: [^ ]*/Version: 7.74.0-1.3+deb11u14/"
expect_failure "when a second section gives a component another version" \
  "the notices give curl more than one version: $curl_version, 7.74.0-1.3+deb11u14"
fresh_copy
sed -i '/^Components /,/^$/{/^  curl /{N;p}}' "$notices"
expect_failure "when a component's row is given twice, word for word" "curl has 2 rows in the component list, not one"
fresh_copy
sed -i '/^Components /,/^$/s/^  curl .*/  curl 7.74.0-1.3+deb11u14/' "$notices"
expect_failure "when a component's row gives another version than its section" \
  "the notices give curl more than one version: $curl_version, 7.74.0-1.3+deb11u14"
fresh_copy
# Symbols as a link without -s leaves them: the rule is the same for two or thirty thousand.
in_program --add-symbol wWinMain=.text:0x0,global,function --add-symbol vyre_page_table=.rdata:0x0,global,object
expect_failure "when the program carries a symbol table" "vyrestone.exe: carries a symbol table (2 symbols)"
fresh_copy
# A source file's path as __FILE__ leaves it, without the build's prefix maps: in a read-only
# data section of its own, mapped after the image's last.
source_path=$project/app/shell/win32/main.cpp
printf '%s\0' "$source_path" >"$scratch/source-path"
read -r image_base image_size < <(x86_64-w64-mingw32-objdump -p "$copy/vyrestone.exe" |
  awk '$1 == "ImageBase" { base = $2 } $1 == "SizeOfImage" { size = $2 } END { print base, size }')
printf -v image_end '0x%x' $((16#$image_base + 16#$image_size))
in_program --add-section .rdpath="$scratch/source-path" --set-section-flags .rdpath=contents,alloc,load,readonly,data \
  --change-section-address .rdpath="$image_end"
expect_failure "when the program names a folder of the build machine" \
  "vyrestone.exe: names the build machine's folder $project: $source_path"
fresh_copy
# The link's time in the COFF header, as GNU ld writes it unless told not to.
own_copy "$copy/vyrestone.exe"
pe_header=$(od -An -t u4 -j 60 -N 4 "$copy/vyrestone.exe" | tr -d ' ')
printf '\x00\x2f\x9e\x67' | dd of="$copy/vyrestone.exe" bs=1 seek=$((pe_header + 8)) conv=notrunc status=none
expect_failure "when the program carries the time it was linked at" \
  "vyrestone.exe: carries the time stamp 1738419968 (2025-02-01 14:26:08 UTC), not $pe_time_stamp"
fresh_copy
# The same path in UTF-16, as a wide string literal leaves it.
printf '%s' "$source_path" | iconv -t UTF-16LE >"$scratch/wide-source-path" && printf '\0\0' >>"$scratch/wide-source-path"
in_program --add-section .rdpath="$scratch/wide-source-path" \
  --set-section-flags .rdpath=contents,alloc,load,readonly,data --change-section-address .rdpath="$image_end"
expect_failure "when the program names a folder of the build machine in UTF-16" \
  "vyrestone.exe: names the build machine's folder $project in UTF-16: $source_path"
fresh_copy
rm "$copy/vyrestone.exe"
sed -i '/^  vyrestone\.exe /d' "$notices"
expect_failure "when the folder lacks the program and the notices do not name it" "the folder holds no vyrestone.exe"
fresh_copy
sed -i "s|^\(  THIRD-PARTY-NOTICES\.txt  *\).*|\1this file, written in $build|" "$notices"
expect_failure "when the notices name a folder of the build machine" \
  "THIRD-PARTY-NOTICES.txt: names the build machine's folder $project: $(grep -m 1 '^  THIRD-PARTY-NOTICES' "$notices")"
fresh_copy
with_second_section curl "0,/^Version: /s/^Version: [^ ]*/Version: 7.74.0-1.3+deb11u14/; s/^== curl ==\$/== Curl == /"
expect_failure "when a second section, its heading written otherwise, gives a component another version" \
  "curl has 2 sections in the notices, not one"
fresh_copy
# DWARF sections kept when only the symbol table went (objcopy --strip-all --keep-section=.debug_*),
# as one section after the image's last, under its long name.
head -c 256 /dev/zero >"$scratch/debug-info"
in_program --long-section-names enable --add-section .debug_info="$scratch/debug-info" \
  --set-section-flags .debug_info=readonly,debug --change-section-address .debug_info="$image_end"
expect_failure "when the program carries debugging sections but no symbol table" \
  "vyrestone.exe: carries debugging sections (.debug_info)"
# with_version_resource <field> <value>: the copy's vyrestone.exe, a file of its own, with one field
# of its version resource rewritten in place: a text (FileVersion, ProductVersion) to one as long,
# or a fixed version (FILEVERSION, PRODUCTVERSION, in VS_FIXEDFILEINFO) to "a,b,c,d".
with_version_resource() {
  own_copy "$copy/vyrestone.exe"
  python3 - "$copy/vyrestone.exe" "$1" "$2" <<'EOF'
import struct, sys
path, field, value = sys.argv[1:]
with open(path, "r+b") as exe:
    data = exe.read()
    if field in ("FILEVERSION", "PRODUCTVERSION"):
        # The signature and structure version, then the file version's two halves (major and
        # minor, then patch and build), then the product version's.
        at = data.index(struct.pack("<II", 0xFEEF04BD, 0x10000)) + (8 if field == "FILEVERSION" else 16)
        major, minor, patch, build = map(int, value.split(","))
        new = struct.pack("<HHHH", minor, major, build, patch)
    else:
        # A String's key in UTF-16, then its text from the next 32-bit boundary. A key given in
        # lower case is the build's key written so, as Windows would still find it.
        key = (field + "\0").encode("utf-16-le")
        written = {"fileversion": "FileVersion", "productversion": "ProductVersion"}.get(field, field)
        at = data.index((written + "\0").encode("utf-16-le"))
        exe.seek(at)
        exe.write(key)
        at += len(key)
        at += -at % 4
        new = value.encode("utf-16-le")
    exe.seek(at)
    exe.write(new)
EOF
}
# Each field wrong alone, the others as the build gave them; each digit one on (1.1.1 is 2.2.2).
IFS=. read -r major minor patch fourth <<<"$program_version"
fixed_version="$major,$minor,$patch,${fourth:-0}"
for field in FileVersion FILEVERSION; do
  case "$field" in
    FILE*) wanted=$fixed_version ;;
    *) wanted="\"$program_version\"" ;;
  esac
  given=$(tr 0-9 1-90 <<<"$wanted")
  fresh_copy
  with_version_resource "$field" "$(tr -d '"' <<<"$given")"
  expect_failure "when the version resource's $field alone is not the version" \
    "vyrestone.exe: its version resource gives $field $given, not $wanted (the version is $program_version)"
done
# Windows finds the texts by their keys in any case: a key in lower case is still read.
fresh_copy
with_version_resource fileversion "$(tr 0-9 1-90 <<<"$program_version")"
expect_failure "when the version resource's FileVersion, its key in lower case, is not the version" \
  "vyrestone.exe: its version resource gives FileVersion \"$(tr 0-9 1-90 <<<"$program_version")\", not \"$program_version\" (the version is $program_version)"
fresh_copy
# The project folder bare, as a -DVYRE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" compiles it in, after
# paths that merely look alike: a relative one that ends as it does, and folders whose names begin
# as its name does. The reason line lists every string that names the folder: the bare one alone.
printf '%s\0' "..$project/app/shell/win32/main.cpp" "${project}2/app/main.cpp" "$project-old" "$project.old/VERSION" \
  "$project" >"$scratch/bare-path"
in_program --add-section .rdpath="$scratch/bare-path" --set-section-flags .rdpath=contents,alloc,load,readonly,data \
  --change-section-address .rdpath="$image_end"
expect_failure "when the program names a folder of the build machine with no / after it" \
  "vyrestone.exe: names the build machine's folder $project: $project"
fresh_copy
sed -i "s|^\(  THIRD-PARTY-NOTICES\.txt  *\).*|\1this file, written from $project|" "$notices"
expect_failure "when the notices name a folder of the build machine with no / after it" \
  "THIRD-PARTY-NOTICES.txt: names the build machine's folder $project: $(grep -m 1 '^  THIRD-PARTY-NOTICES' "$notices")"
fresh_copy
# A heading with a no-break space, a zero-width space and a CR, none of which shows on screen.
with_second_section curl "0,/^Version: /s/^Version: [^ ]*/Version: 7.74.0-1.3+deb11u14/; s/^== curl ==\$/==\xc2\xa0cu\xe2\x80\x8brl ==\r/"
expect_failure "when a second section, its heading holding characters that do not show, gives a component another version" \
  "curl has 2 sections in the notices, not one"
fresh_copy
# Debian's own file, linked to: the same bytes here, but a link in an archive of the folder.
rm "$copy/$gcrypt_dll" && ln -s "/usr/x86_64-w64-mingw32/bin/$gcrypt_dll" "$copy/$gcrypt_dll"
expect_failure "when a DLL is a symbolic link to its package's file" "$gcrypt_dll is a symbolic link, not a regular file"
fresh_copy
# A named pipe is no file to ship, and reading one would wait for a writer for ever.
mkfifo "$copy/source/pipe"
expect_failure "when the folder holds a named pipe" "source/pipe is not a regular file"
exit "$status"
