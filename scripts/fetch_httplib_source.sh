#!/usr/bin/env bash
# Fetches Debian's cpp-httplib source package (with Debian's patches applied) into
# build/sources/cpp-httplib, for the Windows test host: Debian's installed httplib.h is the split
# form, declarations for its Linux library. The machine's own apt lists are left as they are: the
# source entry and its lists live under build/sources.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=build/sources/cpp-httplib
[ -f "$dest/httplib.h" ] && exit 0
work=build/sources/apt
mkdir -p "$work/lists/partial" "$work/download"
uris=$(sed -nE 's/^URIs: *(\S+).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
echo "deb-src ${uris:-http://deb.debian.org/debian} bookworm main" > "$work/sources.list"
apt_options=(-o "Dir::Etc::sourcelist=$PWD/$work/sources.list" -o Dir::Etc::sourceparts=- -o "Dir::State::Lists=$PWD/$work/lists"
  -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update -q >/dev/null
(cd "$work/download" && apt-get "${apt_options[@]}" source --download-only cpp-httplib >/dev/null)
rm -rf "$dest.tmp"
# apt has checked every file against the signed index already; no Debian keyring is installed
# here for dpkg-source to check the description's own signature again.
dpkg-source --no-check -x "$work"/download/cpp-httplib_*.dsc "$dest.tmp" >/dev/null
mv "$dest.tmp" "$dest"
