#!/usr/bin/env bash
# Checks the Windows program folder against its THIRD-PARTY-NOTICES.txt: every file in the folder
# is named there and every file named there is in the folder; every third-party component that
# reaches the folder has its section and its row in the component list, both with the version
# this build used; each section holds its component's licence text whole, as the package or
# source it comes from gives it; each DLL shipped is the one of the version its section gives;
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
# records name the folders the build ran in, read as the copy's). Then shows that the check
# passes on a copy of the build tree, and fails on copies of the folder and the link map with one
# fault each, for that fault's own reason.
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
declare -A owner=() package_version=()
for package in "${!package_component[@]}"; do
  while IFS= read -r path; do owner[$path]=$package; done < <(dpkg -L "$package" 2>/dev/null)
  package_version[$package]=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null)
done
# A rule of the notices, the line above each section's heading.
rule=$(printf '=%.0s' {1..80})

# Windows' own DLLs, which a program may import without shipping them.
windows_dll='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|shell32|shlwapi|comdlg32|comctl32|uuid|dwmapi|ws2_32|bcrypt|crypt32|secur32|winhttp|msvcrt|ntdll|version|userenv|rpcrt4|api-ms-win-[a-z0-9-]+)\.dll$'

# input_component <real path> <archive member>: sets component to the component of one linked
# input (an object, or an archive's member), "ours", or nothing if unknown, and component_package
# to the Debian package that installed it, if one did.
input_component() {
  local real=$1 member=$2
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
  component_package=${owner[$real]:-}
  [ -n "$component" ] || [ -z "$component_package" ] || component=${package_component[$component_package]}
}

# header_component <real path>: sets component to the component of one header compiled into an
# object of ours, "ours", or nothing if unknown, and component_package as input_component does.
header_component() {
  component="" component_package=${owner[$1]:-}
  case "$1" in
    "$build"/generated/unicode/*) component="Unicode character data" ;;
    "$fetched"/third-party/curl/*) component=curl ;;
    "$fetched"/third-party/argon2/*) component=Argon2 ;;
    "$fetched"/webview2-sdk/*) component="Microsoft Edge WebView2 loader" ;;
    */pthread.h | */pthread_*.h | */sched.h | */semaphore.h) component=winpthreads ;;
    "$build"/* | "$project"/app/* | "$project"/core/*) component=ours ;;
    *) [ -z "$component_package" ] || component=${package_component[$component_package]} ;;
  esac
}

# as_this_tree: each path read, as ninja's records and the link map give it, with the build folder,
# the folder above it and the project folder that the build ran in read as this check's, so a
# copy of the build tree is checked as the tree itself.
as_this_tree() {
  local recorded_build recorded_project
  recorded_build=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
  recorded_project=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
  awk -v rb="${recorded_build:-$build}/" -v rf="$(dirname "${recorded_build:-$build}")/" \
      -v rp="${recorded_project:-$project}/" -v b="$build/" -v f="$fetched/" -v p="$project/" '
    index($0, rb) == 1 { print b substr($0, length(rb) + 1); next }
    index($0, rf) == 1 { print f substr($0, length(rf) + 1); next }
    index($0, rp) == 1 { print p substr($0, length(rp) + 1); next }
    { print }'
}

# The versions this build used of the components not read from an installed package's version.
built_versions() {
  local tarball icu_line
  version[curl]=$(dpkg-parsechangelog -l "$fetched/third-party/curl/debian/changelog" -S Version 2>/dev/null)
  tarball=("$fetched"/third-party/argon2_*.orig.tar.*)
  tarball=$(basename "${tarball[0]}")
  tarball=${tarball#argon2_}
  version[Argon2]=${tarball%.orig.tar.*}
  version[Vue]=$(node -p 'require(process.argv[1]).version' "$project/ui/node_modules/vue/package.json" 2>/dev/null)
  # "// Generated at build time from ICU 72.1 (Unicode 15.0)"
  icu_line=$(head -n 1 "$build/generated/unicode/unicode_tables.inc" 2>/dev/null)
  [[ $icu_line =~ from\ ICU\ ([0-9.]+)\ \(Unicode\ ([0-9.]+)\) ]] &&
    { icu=${BASH_REMATCH[1]}; version[Unicode character data]="${BASH_REMATCH[2]} (from ICU $icu)"; }
  version[GNU Lesser General Public License 2.1]=2.1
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

# section_holds <notices> <component> <file>: whether the component's section (from its heading
# to the next rule) holds the file's text whole, its lines in order and unbroken.
section_holds() {
  [ -s "$3" ] || return 1
  awk -v head="== $2 ==" -v rule="$rule" '
    FNR == NR { text = text $0 "\n"; next }
    $0 == head { f = 1; next }
    f && $0 == rule { exit }
    f { section = section $0 "\n" }
    END { sub(/\n+$/, "\n", text); exit !(index(section, text) > 0) }' "$3" "$1"
}

# What the LGPL asks the notices to state of a program that uses an LGPL library (its section 6):
# the library may be replaced by a modified build of it, and the program modified for the
# user's own use and reverse engineered to debug such modifications. Whitespace is read as one
# space.
lgpl_terms=(
  "a modified build of either, compatible with this one's interface, can take its place"
  "modifying vyrestone.exe for your own use with such a build, and reverse engineering it to debug those modifications, are permitted"
)

# The files of Debian's source package <name> <version> with their SHA-256 checksums, as Debian's
# signed index lists them (the index apt verified the downloaded files against): "<sha256> <file>"
# lines. Each index is read once.
declare -A indexed_source=()
indexed_source_files() {
  local key="$fetched $1 $2" index
  if [ -z "${indexed_source[$key]+read}" ]; then
    indexed_source[$key]=$(for index in "$fetched"/third-party/apt/lists/*_source_Sources*; do
      [ -f "$index" ] && /usr/lib/apt/apt-helper cat-file "$index"
    done | awk -v name="$1" -v version="$2" '
      BEGIN { RS = "" }
      index($0, "Package: " name "\n") == 1 {
        n = split($0, lines, "\n"); v = ""; sums = 0; out = ""
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^Version: /) v = substr(lines[i], 10)
          else if (lines[i] ~ /^Checksums-Sha256:/) sums = 1
          else if (sums && lines[i] ~ /^ /) { split(lines[i], f, " "); out = out f[1] " " f[3] "\n" }
          else sums = 0
        }
        if (v == version) { printf "%s", out; exit }
      }')
  fi
  [ -z "${indexed_source[$key]}" ] || printf '%s\n' "${indexed_source[$key]}"
}

# check <folder> <link map>: prints each fault, one line each, and the components found; fails
# on any fault.
check() {
  local folder=$1 map=$2 notices=$1/THIRD-PARTY-NOTICES.txt faults=0 icu=""
  local -A needed=() named_files=() version=() lgpl_dlls=()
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
  built_versions

  # The files the notices name, against the files in the folder.
  while read -r name; do named_files[$name]=1; done < <(awk '/^Files in this folder$/{f=1;next} f&&/^$/{exit} f{print $1}' "$notices")
  ((${#named_files[@]})) || fault "the notices name no files"
  for name in "${!named_files[@]}"; do
    [ -f "$folder/$name" ] || fault "$name is named in the notices but missing from the folder"
  done
  while read -r name; do
    [ -n "${named_files[$name]:-}" ] || fault "$name is in the folder but the notices do not name it"
  done < <(cd "$folder" && find . ! -type d | sed 's|^\./||')

  # DLLs in the folder, and what each program in it imports.
  local pe dll
  for pe in "$folder"/*.exe "$folder"/*.dll; do
    [ -f "$pe" ] || continue
    case "${pe##*/}" in
      vyrestone.exe) ;;
      libgcrypt-*.dll | libgpg-error-*.dll)
        # Debian's DLL, of the version its section gives; LGPL, with its corresponding source.
        local package=${owner[/usr/x86_64-w64-mingw32/bin/${pe##*/}]:-}
        if [ -z "$package" ]; then
          fault "${pe##*/} is no installed Debian package's DLL"
        else
          need "${pe##*/}" "${package_component[$package]}" "${package_version[$package]}"
          need "${pe##*/}" "GNU Lesser General Public License 2.1"
          lgpl_dlls[${pe##*/}]=$package
          cmp -s "$pe" "/usr/x86_64-w64-mingw32/bin/${pe##*/}" || fault "${pe##*/} is not the DLL $package installed"
        fi ;;
      WebView2Loader.dll)
        # The loader of the package version the program was compiled against (below).
        need "${pe##*/}" "Microsoft Edge WebView2 loader" ;;
      *) need "${pe##*/}" "" ;;
    esac
    while read -r dll; do
      [ -f "$folder/$dll" ] || [[ ${dll,,} =~ $windows_dll ]] ||
        fault "${pe##*/} imports $dll, which is neither in the folder nor part of Windows"
    done < <(x86_64-w64-mingw32-objdump -p "$pe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  done

  # What the linker took in: the archive members it pulled, and every object loaded whole (but
  # "dll stuff", the linker's own import tables). Paths are the build folder's, as the linker saw
  # them; each is resolved once, all in one call.
  local inputs=() files=() reals=() members=() objects=() i input component component_package
  mapfile -t inputs < <(awk '
    /^Archive member included/ {a=1; next}
    a && /^Discarded input sections/ {a=0}
    a && /^[^ \t]/ && /\(/ {print $1}
    /^LOAD / && $0 != "LOAD dll stuff" && $2 !~ /\.a$/ {print $2}' "$map" | sort -u)
  ((${#inputs[@]})) || fault "the link map names nothing linked"
  for input in "${inputs[@]}"; do
    if [[ $input =~ ^(.*)\((.*)\)$ ]]; then files+=("${BASH_REMATCH[1]}") members+=("${BASH_REMATCH[2]}")
    else files+=("$input") members+=(""); fi
  done
  mapfile -t reals < <(printf '%s\n' "${files[@]}" | as_this_tree | xargs -d '\n' realpath -m --)
  for i in "${!inputs[@]}"; do
    input_component "${reals[i]}" "${members[i]}"
    need "${inputs[i]}" "$component" "${component_package:+${package_version[$component_package]}}"
    if [[ ${reals[i]} =~ /libvyre_([a-z0-9_]+)\.a$ ]]; then
      objects+=("CMakeFiles/vyre_${BASH_REMATCH[1]}.dir/.*/${members[i]}")
    elif [[ ${reals[i]} == "$build"/CMakeFiles/vyrestone.dir/* ]]; then
      objects+=("${reals[i]#"$build"/}")
    fi
  done
  ((${#objects[@]})) || fault "the link map names no objects of ours"

  # The headers our linked objects were compiled with; the WebView2 SDK's give its version.
  local pattern headers=() header
  pattern=$(printf '%s|' "${objects[@]}")
  mapfile -t headers < <(ninja -C "$build" -t deps 2>/dev/null | awk -v want="^(${pattern%|}):" '
    /^[^ \t]/ {take = ($0 ~ want); next}
    take && NF {print $1}' | sort -u | as_this_tree | xargs -d '\n' -r realpath -m -- | sort -u)
  for header in "${headers[@]}"; do
    header_component "$header"
    need "$header" "$component" "${component_package:+${package_version[$component_package]}}"
    [[ $header =~ ^$fetched/webview2-sdk/packages/microsoft\.web\.webview2/([^/]+)/ ]] &&
      version[Microsoft Edge WebView2 loader]=${BASH_REMATCH[1]}
  done
  ((${#headers[@]})) || fault "ninja records no headers for the linked objects of ours"
  if [ -f "$folder/WebView2Loader.dll" ]; then
    cmp -s "$folder/WebView2Loader.dll" \
      "$fetched/webview2-sdk/packages/microsoft.web.webview2/${version[Microsoft Edge WebView2 loader]:-}/build/native/x64/WebView2Loader.dll" ||
      fault "WebView2Loader.dll is not the loader of the WebView2 package the program was compiled against (${version[Microsoft Edge WebView2 loader]:-none})"
  fi

  # The page's runtime dependencies, bundled into the embedded page.
  local dependencies=() dependency
  mapfile -t dependencies < <(node -e 'for (const d of Object.keys(require(process.argv[1]).dependencies ?? {})) console.log(d)' \
                                "$project/ui/package.json" || echo "?")
  for dependency in "${dependencies[@]}"; do
    case "$dependency" in
      vue) need "page dependency $dependency" Vue ;;
      "?") fault "ui/package.json could not be read" ;;
      *) need "page dependency $dependency" "" ;;
    esac
  done

  # Each component: its section, with the version this build used and its licence texts whole,
  # and its row in the component list (the LGPL is a licence, not a component, and has none).
  local want text
  while read -r component; do
    if ! grep -qxF "== $component ==" "$notices"; then
      fault "$component reaches the folder but the notices have no section for it"
      continue
    fi
    echo "  named: $component"
    want=${version[$component]:-}
    if [ -z "$want" ]; then
      fault "$component: the version this build used is not known"
    else
      awk -v head="== $component ==" -v want="Version: $want" '
        $0 == head {f = 1; next}
        f && /^Version: / {ok = ($0 == want || index($0, want " (") == 1); exit}
        END {exit !ok}' "$notices" ||
        fault "the section of $component does not give $want, the version this build used"
      [ "$component" = "GNU Lesser General Public License 2.1" ] ||
        awk -v want="  $component $want" '
          /^Components / {f = 1; next}
          f && /^$/ {exit}
          f && ($0 == want || index($0, want " ") == 1) {found = 1; exit}
          END {exit !found}' "$notices" ||
        fault "the component list has no row for $component at $want"
    fi
    while read -r text; do
      [ -n "$text" ] || continue
      if [ ! -f "$text" ]; then
        fault "$component: its licence text $text is missing from the build machine"
      elif ! section_holds "$notices" "$component" "$text"; then
        fault "the section of $component lacks the text of $text"
      fi
    done < <(licence_files "$component")
  done < <(printf '%s\n' "${!needed[@]}" | sort)

  # The LGPL DLLs: the terms the LGPL asks for, and their corresponding source in source/,
  # Debian's source package of each DLL's version, file by file as apt verified it.
  if ((${#lgpl_dlls[@]})); then
    local flat term source_name source_version sum file listed
    flat=$(tr -s ' \n\t' '   ' <"$notices")
    for term in "${lgpl_terms[@]}"; do
      [[ $flat == *"$term"* ]] ||
        { fault "the notices do not state the LGPL's terms for relinking and reverse engineering"; break; }
    done
  fi
  for dll in "${!lgpl_dlls[@]}"; do
    read -r source_name source_version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' "${lgpl_dlls[$dll]}")
    listed=0
    while read -r sum file; do
      listed=1
      if [ ! -f "$folder/source/$file" ]; then
        fault "the corresponding source of $dll ($source_name $source_version) lacks source/$file"
      elif [ "$(sha256sum <"$folder/source/$file" | cut -d' ' -f1)" != "$sum" ]; then
        fault "source/$file is not the file of $source_name $source_version that apt verified against Debian's signed index"
      fi
    done < <(indexed_source_files "$source_name" "$source_version")
    ((listed)) || fault "$dll: Debian's index in $fetched/third-party/apt lists no source package $source_name $source_version"
  done
  ((faults == 0))
}

# Debian's index read once for the build tree's LGPL DLLs, not again for each run of the check.
for package in libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev; do
  read -r name version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$package")
  indexed_source_files "$name" "$version" >/dev/null
done

status=0
echo "== The program folder against its notices"
if ! check "$build/vyrestone" "$build/vyrestone.map"; then
  echo "FAILED: the notices do not match the folder"; status=1
fi

# The check on a copy of the build tree, in another folder: what the check reads of it, the
# fetched sources and the WebView2 SDK linked rather than copied.
scratch=$(mktemp -d "$fetched/.notices-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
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
# it fail, for that fault's own reason.
fresh_copy() {
  rm -rf "$scratch/folder"
  cp -r "$build/vyrestone" "$scratch/folder"
  cp "$build/vyrestone.map" "$scratch/map"
}
notices=$scratch/folder/THIRD-PARTY-NOTICES.txt
expect_failure() { # <what> <the reason line it must print>
  if (check "$scratch/folder" "$scratch/map") >"$scratch/log" 2>&1; then
    echo "FAILED: the check passed $1"; status=1
  elif grep -qxF "  $2" "$scratch/log"; then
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
rm "$scratch/folder/source/$gcrypt_dsc"
expect_failure "when a named source file is missing" "source/$gcrypt_dsc is named in the notices but missing from the folder"
fresh_copy
touch "$scratch/folder/zlib1.dll"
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
rm "$scratch/folder/source/$gcrypt_orig"
sed -i "\\|^  source/$gcrypt_orig |d" "$notices"
expect_failure "when an LGPL DLL's source archive is missing with its line" \
  "the corresponding source of $gcrypt_dll ($gcrypt_source $gcrypt_source_version) lacks source/$gcrypt_orig"
fresh_copy
rm -r "$scratch/folder/source"
sed -i '\|^  source/|d' "$notices"
expect_failure "when the whole source folder is missing with its lines" \
  "the corresponding source of $gpg_error_dll ($gpg_error_source $gpg_error_source_version) lacks source/$gpg_error_dsc"
fresh_copy
printf '\n' >>"$scratch/folder/source/$gpg_error_dsc"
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
printf 'Archive member included to satisfy reference by file (symbol)\n\n%s\n' \
  "/usr/x86_64-w64-mingw32/lib/libz.a(inflate.o)" >>"$scratch/map"
expect_failure "when a library it does not know is linked in" \
  "/usr/x86_64-w64-mingw32/lib/libz.a(inflate.o): no component is known for it"
exit "$status"
