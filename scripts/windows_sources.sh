#!/usr/bin/env bash
# Fetches the sources the Windows build compiles itself, from Debian's source packages, into
# build/third-party/: cpp-httplib (its whole header, for the Windows test host) into
# build/third-party/cpp-httplib, curl (libcurl, for the update check and the audit upload) into
# build/third-party/curl, and the Argon2 reference implementation (Argon2id for the Windows crypto
# seam) into build/third-party/argon2: Debian 13's orig tarball of upstream's 20190702 release,
# since Debian 12's tarball of 20171227, the release the Linux form links as libargon2, is not
# served. scripts/windows_source_versions.sh names, in the build's log, each of these whose
# version differs from the package the Linux form uses.
# Nothing fetched is committed. Idempotent: a package already unpacked is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
third_party=$here/build/third-party
state=$third_party/apt
mkdir -p "$third_party" "$state/lists/partial" "$state/archives/partial"

# apt's options for one source list, with lists and downloads of its own under $state.
apt_options() {
  local list=$1 lists=$2
  mkdir -p "$lists/partial"
  printf '%s\n' \
    -o "Dir::Etc::sourcelist=$here/scripts/apt/$list" \
    -o "Dir::Etc::sourceparts=-" \
    -o "Dir::State::Lists=$lists" \
    -o "Dir::Cache::archives=$state/archives" \
    -o "APT::Get::List-Cleanup=0" \
    -o "Debug::NoLocking=1" \
    -o "APT::Sandbox::User=root"
}

packages=(cpp-httplib curl)
wanted=()
for name in "${packages[@]}"; do
  [ -f "$third_party/$name/.unpacked" ] || wanted+=("$name")
done
if ((${#wanted[@]})); then
  mapfile -t options < <(apt_options debian-sources.list "$state/lists")
  apt-get "${options[@]}" -q update >/dev/null
  cd "$third_party"
  for name in "${wanted[@]}"; do
    # apt checks the files against the signed source lists; dpkg-source then only unpacks them.
    rm -f "$name"_*
    apt-get "${options[@]}" -q source --download-only "$name" >/dev/null
    rm -rf "$name"
    dpkg-source --no-check -x "$name"_*.dsc "$name" >/dev/null
    touch "$name/.unpacked"
  done
  cd "$here"
fi

# Argon2: trixie serves the orig tarball but not the .dsc or Debian's changes, so apt fetches
# the tarball (checked against the signed index before it is kept) and then reports the rest
# missing; the tarball alone is unpacked. Debian's changes only concern its own build.
if [ ! -f "$third_party/argon2/.unpacked" ]; then
  mapfile -t options < <(apt_options debian-trixie-sources.list "$state/lists-trixie")
  apt-get "${options[@]}" -q update >/dev/null
  cd "$third_party"
  rm -f argon2_*
  apt-get "${options[@]}" -q source --download-only argon2 >/dev/null 2>&1 || true
  tarball=(argon2_*.orig.tar.*)
  if [ ! -f "${tarball[0]}" ]; then
    echo "windows_sources.sh: the argon2 source tarball could not be fetched" >&2
    exit 1
  fi
  # The same check apt made, done again here since apt's run as a whole reported a failure.
  index=("$state"/lists-trixie/*_trixie_main_source_Sources*)
  /usr/lib/apt/apt-helper cat-file "${index[0]}" |
    awk '/^Package: /{p=($2=="argon2")} p&&/^Checksums-Sha256:/{c=1;next} c&&/^ /{print $1 "  " $3; next} {c=0}' |
    grep -F "  ${tarball[0]}" | sha256sum --check --quiet -
  rm -rf argon2
  mkdir argon2
  tar -xf "${tarball[0]}" -C argon2 --strip-components=1
  touch argon2/.unpacked
fi

# The corresponding source of the two LGPL libraries the Windows program ships as DLLs: Debian's
# source packages of exactly the versions installed for mingw-w64 (the .dsc, the upstream tarball
# with its signature and Debian's changes), kept packed in build/third-party/lgpl-source, from
# where the Windows build copies them into the program's folder. Fetched again when an installed
# version changes.
lgpl_source=$third_party/lgpl-source
lgpl_wanted=()
for dev in libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev; do
  lgpl_wanted+=("$(dpkg-query -W -f='${source:Package}=${source:Version}' "$dev")")
done
if [ "$(cat "$lgpl_source/.fetched" 2>/dev/null)" != "${lgpl_wanted[*]}" ]; then
  mapfile -t options < <(apt_options debian-sources.list "$state/lists")
  apt-get "${options[@]}" -q update >/dev/null
  rm -rf "$lgpl_source"
  mkdir -p "$lgpl_source"
  cd "$lgpl_source"
  for wanted in "${lgpl_wanted[@]}"; do
    if ! apt-get "${options[@]}" -q source --download-only "$wanted" >/dev/null; then
      echo "windows_sources.sh: Debian no longer serves the source of $wanted, the version the Windows DLLs come from" >&2
      exit 1
    fi
  done
  echo "${lgpl_wanted[*]}" >.fetched
  cd "$here"
fi
