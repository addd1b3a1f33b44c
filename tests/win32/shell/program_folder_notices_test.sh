#!/usr/bin/env bash
# Checks the Windows program folder against its THIRD-PARTY-NOTICES.txt: every file in the folder
# is named there and every file named there is in the folder, every third-party component that
# reaches the folder has its section, and each DLL shipped is the one of the version its section
# gives. The components are read from what the build really used, not from the notices' own
# list: the link map of vyrestone.exe (each object and archive member linked in, mapped through
# the Debian package that owns it or the library built from a fetched source), the headers the
# linked objects of ours were compiled with (header-only libraries, the generated Unicode
# tables), the DLLs each program in the folder imports, and the page's runtime dependencies,
# which are bundled into the embedded page. Runs on the build machine, without Wine and without
# the program's symbols. Then shows that the check fails on copies of the folder and the link map
# with one fault each.
#   program_folder_notices_test.sh <win64 build folder> [<project folder>]
set -uo pipefail
build=$(cd "$1" && pwd)
project=$(cd "${2:-$(dirname "$0")/../../..}" && pwd)
# The folder the scripts fetch sources and the WebView2 SDK into (build/).
fetched=$(realpath -m "$build/..")
cd "$build"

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
declare -A owner=()
for package in "${!package_component[@]}"; do
  while IFS= read -r path; do owner[$path]=$package; done < <(dpkg -L "$package" 2>/dev/null)
done

# Windows' own DLLs, which a program may import without shipping them.
windows_dll='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|shell32|shlwapi|comdlg32|comctl32|uuid|dwmapi|ws2_32|bcrypt|crypt32|secur32|winhttp|msvcrt|ntdll|version|userenv|rpcrt4|api-ms-win-[a-z0-9-]+)\.dll$'

# input_component <real path> <archive member>: sets component to the component of one linked
# input (an object, or an archive's member), "ours", or nothing if unknown.
input_component() {
  local real=$1 member=$2
  component=""
  case "$real" in
    "$build"/libvyre_curl.a) component=curl ;;
    "$build"/libvyre_brotli_decoder.a) component=Brotli ;;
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
  [ -n "$component" ] || [ -z "${owner[$real]:-}" ] || component=${package_component[${owner[$real]}]}
}

# header_component <real path>: sets component to the component of one header compiled into an
# object of ours, "ours", or nothing if unknown.
header_component() {
  component=""
  case "$1" in
    "$build"/generated/unicode/*) component="Unicode character data" ;;
    "$fetched"/third-party/curl/*) component=curl ;;
    "$fetched"/third-party/brotli/*) component=Brotli ;;
    "$fetched"/third-party/argon2/*) component=Argon2 ;;
    "$fetched"/webview2-sdk/*) component="Microsoft Edge WebView2 loader" ;;
    */pthread.h | */pthread_*.h | */sched.h | */semaphore.h) component=winpthreads ;;
    "$build"/* | "$project"/app/* | "$project"/core/*) component=ours ;;
    *) [ -z "${owner[$1]:-}" ] || component=${package_component[${owner[$1]}]} ;;
  esac
}

# check <folder> <link map>: prints each fault and the components found; fails on any fault.
check() {
  local folder=$1 map=$2 notices=$1/THIRD-PARTY-NOTICES.txt faults=0
  local -A needed=() named_files=()
  fault() { echo "  $*"; faults=$((faults + 1)); }
  need() { [ -n "$2" ] || { fault "$1: no component is known for it"; return; }; [ "$2" = ours ] || needed[$2]=1; }
  section_has() { awk -v head="== $1 ==" -v line="$2" '$0==head{f=1;next} f&&/^== /{exit} f&&$0==line{found=1} END{exit !found}' "$notices"; }

  [ -f "$notices" ] || { echo "  $notices is missing"; return 1; }
  [ -f "$map" ] || { echo "  $map is missing"; return 1; }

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
        # Debian's DLL, of the version its section gives.
        local package=${owner[/usr/x86_64-w64-mingw32/bin/${pe##*/}]:-}
        if [ -z "$package" ]; then
          fault "${pe##*/} is no installed Debian package's DLL"
        else
          need "${pe##*/}" "${package_component[$package]}"
          cmp -s "$pe" "/usr/x86_64-w64-mingw32/bin/${pe##*/}" || fault "${pe##*/} is not the DLL $package installed"
          section_has "${package_component[$package]}" "Version: $(dpkg-query -W -f='${Version}' "$package")" ||
            fault "${pe##*/}: the notices do not give the installed version of $package"
        fi ;;
      WebView2Loader.dll)
        # The loader of the package version its section gives.
        need "${pe##*/}" "Microsoft Edge WebView2 loader"
        local version
        version=$(awk '/^== Microsoft Edge WebView2 loader ==$/{f=1;next} f&&/^Version: /{print $2; exit}' "$notices")
        cmp -s "$pe" "$fetched/webview2-sdk/packages/microsoft.web.webview2/$version/build/native/x64/WebView2Loader.dll" ||
          fault "WebView2Loader.dll is not the loader of the WebView2 package version the notices give (${version:-none})" ;;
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
  local inputs=() files=() reals=() members=() objects=() i input component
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
  mapfile -t reals < <(realpath -m -- "${files[@]}")
  for i in "${!inputs[@]}"; do
    input_component "${reals[i]}" "${members[i]}"
    need "${inputs[i]}" "$component"
    if [[ ${reals[i]} =~ /libvyre_([a-z0-9_]+)\.a$ ]]; then
      objects+=("CMakeFiles/vyre_${BASH_REMATCH[1]}.dir/.*/${members[i]}")
    elif [[ ${reals[i]} == "$build"/CMakeFiles/vyrestone.dir/* ]]; then
      objects+=("${reals[i]#"$build"/}")
    fi
  done
  ((${#objects[@]})) || fault "the link map names no objects of ours"

  # The headers our linked objects were compiled with.
  local pattern headers=() header
  pattern=$(printf '%s|' "${objects[@]}")
  mapfile -t headers < <(ninja -C "$build" -t deps 2>/dev/null | awk -v want="^(${pattern%|}):" '
    /^[^ \t]/ {take = ($0 ~ want); next}
    take && NF {print $1}' | sort -u | xargs -r realpath -m -- | sort -u)
  for header in "${headers[@]}"; do
    header_component "$header"
    need "$header" "$component"
  done
  ((${#headers[@]})) || fault "ninja records no headers for the linked objects of ours"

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

  while read -r component; do
    if grep -qxF "== $component ==" "$notices"; then
      echo "  named: $component"
    else
      fault "$component reaches the folder but the notices have no section for it"
    fi
  done < <(printf '%s\n' "${!needed[@]}" | sort)
  ((faults == 0))
}

status=0
echo "== The program folder against its notices"
if ! check "$build/vyrestone" "$build/vyrestone.map"; then
  echo "FAILED: the notices do not match the folder"; status=1
fi

# The check itself: each fault below, made in a copy of the folder or of the link map, must make
# it fail.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fresh_copy() {
  rm -rf "$scratch/folder"
  cp -r "$build/vyrestone" "$scratch/folder"
  cp "$build/vyrestone.map" "$scratch/map"
}
expect_failure() { # <what>
  if check "$scratch/folder" "$scratch/map" >"$scratch/log" 2>&1; then
    echo "FAILED: the check passed $1"; status=1
  else
    echo "ok: the check fails $1: $(grep -v 'named:' "$scratch/log" | head -n 1 | sed 's/^ *//')"
  fi
}
fresh_copy
rm "$scratch/folder"/source/*.dsc
expect_failure "when a named source file is missing"
fresh_copy
touch "$scratch/folder/zlib1.dll"
expect_failure "when the folder holds a file the notices do not name"
fresh_copy
sed -i '/^== winpthreads ==$/d' "$scratch/folder/THIRD-PARTY-NOTICES.txt"
expect_failure "when the notices lack a linked component"
fresh_copy
sed -i '/^== libgcrypt ==$/,/^Version: /s/^Version: .*/Version: 1.8.0-1/' "$scratch/folder/THIRD-PARTY-NOTICES.txt"
expect_failure "when the notices give another version of a shipped DLL"
fresh_copy
printf 'Archive member included to satisfy reference by file (symbol)\n\n%s\n' \
  "/usr/x86_64-w64-mingw32/lib/libz.a(inflate.o)" >>"$scratch/map"
expect_failure "when a library it does not know is linked in"
exit "$status"
