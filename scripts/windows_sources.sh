#!/usr/bin/env bash
# Fetches the sources the Windows build compiles itself, from Debian's source packages, into
# build/third-party/: brotli (its decoder, for the embedded page) into build/third-party/brotli
# and cpp-httplib (its whole header, for the Windows test host) into build/third-party/cpp-httplib.
# Nothing fetched is committed. Idempotent: a package already unpacked is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
third_party=$here/build/third-party
state=$third_party/apt
mkdir -p "$third_party" "$state/lists/partial" "$state/archives/partial"

packages=(brotli cpp-httplib)
wanted=()
for name in "${packages[@]}"; do
  [ -f "$third_party/$name/.unpacked" ] || wanted+=("$name")
done
((${#wanted[@]})) || exit 0

apt_options=(
  -o "Dir::Etc::sourcelist=$here/scripts/apt/debian-sources.list"
  -o "Dir::Etc::sourceparts=-"
  -o "Dir::State::Lists=$state/lists"
  -o "Dir::Cache::archives=$state/archives"
  -o "APT::Get::List-Cleanup=0"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=root"
)
apt-get "${apt_options[@]}" -q update >/dev/null
cd "$third_party"
for name in "${wanted[@]}"; do
  # apt checks the files against the signed source lists; dpkg-source then only unpacks them.
  rm -f "$name"_*
  apt-get "${apt_options[@]}" -q source --download-only "$name" >/dev/null
  rm -rf "$name"
  dpkg-source --no-check -x "$name"_*.dsc "$name" >/dev/null
  touch "$name/.unpacked"
done
