#!/usr/bin/env bash
# The page's tool chain on the Node.js and npm that Debian 12 ships, as a user of a stock Debian
# 12 has them: Debian's nodejs and npm packages and the packages npm needs are downloaded (kept in
# build/debian-node), unpacked, and stood over /usr in a mount namespace of this script's own;
# there a clean clone of the committed tree runs the set-up, builds the page, runs the page's unit
# tests and one browser test. With --program the clone builds the Linux program there too (the
# browser test then uses its test host; otherwise the one in build/release, when built).
# Needs root, for the namespace and the overlay; without it the check is skipped (exit 77).
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
with_program=0
[ "${1:-}" = --program ] && with_program=1

if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null 2>&1; then
  echo "debian_node: skipped: needs root and unshare to stand Debian's Node.js over /usr"
  exit 77
fi

# Debian's packages go in first, on the machine itself: inside the namespace /usr is read-only.
bash scripts/setup.sh >/dev/null

state=$here/build/debian-node
root=$state/root
if [ ! -f "$root/.unpacked" ]; then
  # apt with lists, an (empty) installed-package state and caches of its own, so it picks Debian's
  # versions whatever this machine has installed, and leaves the machine's apt state alone.
  mkdir -p "$state/lists/partial" "$state/archives/partial" "$state/debs" "$state/none"
  : >"$state/status"
  options=(
    -o "Dir::Etc::sourcelist=$here/scripts/apt/debian-binaries.list" -o "Dir::Etc::sourceparts=-"
    -o "Dir::Etc::preferences=/dev/null" -o "Dir::Etc::preferencesparts=$state/none"
    -o "Dir::State::Lists=$state/lists" -o "Dir::State::status=$state/status"
    -o "Dir::Cache::archives=$state/archives" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
    -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root"
  )
  apt-get "${options[@]}" -q update >/dev/null
  # Everything nodejs and npm depend on that this machine lacks; nodejs itself and its library
  # always, since a Node.js from elsewhere may stand under the same package name.
  wanted=(nodejs libnode108 npm)
  while read -r name; do
    dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" || wanted+=("$name")
  done < <(apt-cache "${options[@]}" depends --recurse --no-recommends --no-suggests --no-conflicts \
             --no-breaks --no-replaces --no-enhances nodejs npm | grep -E '^[a-z0-9]' | sort -u)
  # apt checks each file against the signed lists; dpkg then only unpacks them.
  rm -f "$state/debs"/*.deb
  (cd "$state/debs" && apt-get "${options[@]}" -q download $(printf '%s\n' "${wanted[@]}" | sort -u) >/dev/null)
  rm -rf "$root"
  mkdir -p "$root"
  for deb in "$state/debs"/*.deb; do dpkg -x "$deb" "$root"; done
  touch "$root/.unpacked"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vyre-debian-node.XXXXXX")
trap 'rm -rf "$work"' EXIT
git clone -q "$here" "$work/clone"
host=$here/build/release/tests/host/vyrestone-test-host
[ "$with_program" -eq 0 ] || host=$work/clone/build/release/tests/host/vyrestone-test-host

# The overlay lives and dies with the namespace; nothing outside it sees Debian's Node.js.
unshare -m bash -s "$root" "$work/clone" "$with_program" "$host" <<'INSIDE'
set -euo pipefail
root=$1 clone=$2 with_program=$3 host=$4
mount -t overlay overlay -o "lowerdir=$root/usr:/usr" /usr
hash -r
echo "debian_node: $(command -v node) $(node --version), $(command -v npm) $(npm --version)"
node --version | grep -q '^v18\.' || { echo "debian_node: not Debian 12's Node.js" >&2; exit 1; }
npm --version | grep -q '^9\.' || { echo "debian_node: not Debian 12's npm" >&2; exit 1; }
cd "$clone"
bash scripts/setup.sh
if [ "$with_program" -eq 1 ]; then
  VYRE_UNIT_TESTS=OFF VYRE_BENCH=OFF bash scripts/build.sh release
  test -x build/release/app/shell/vyrestone
else
  (cd ui && npm run --silent build)
fi
(cd ui && npm test)
if [ -x "$host" ]; then
  VYRE_TEST_HOST=$host PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 node --test tests/ui/browser/idle_lock.test.mjs
else
  echo "debian_node: no test host built; the browser test is left out"
fi
echo "debian_node: set-up, page build, page unit tests and browser test passed on $(node --version)"
INSIDE
