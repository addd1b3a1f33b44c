#!/usr/bin/env bash
# The page's tool chain on the Node.js and npm that Debian 12 ships, as a user of a stock Debian
# 12 has them: Debian's nodejs and npm packages and the packages npm needs are downloaded,
# unpacked, and stood over /usr in a mount namespace of this script's own; there a clean clone of
# the committed tree runs the set-up, builds the page, runs the page's unit tests and one browser
# test. With --program the clone builds the Linux program there too (the browser test then uses
# its test host; otherwise the one in build/release). Without a test host the browser test is
# left out: a line "debian_node: left out: ..." names it and the last line says what ran.
# The packages are kept in VYRE_DEBIAN_NODE_CACHE (build/debian-node unless set; CI keeps them
# outside its clone) and fetched again only when Debian's lists name other versions. The download
# waits on the network: --fetch-only fetches and unpacks them and ends, so a caller can do it
# beside other work, and --no-fetch then runs the checks on what was fetched.
# Needs root, for the namespace and the overlay; without it the check is skipped (exit 77).
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)
with_program=0 fetch=1 check=1
for arg in "$@"; do
  case "$arg" in
    --program) with_program=1 ;;
    --fetch-only) check=0 ;;
    --no-fetch) fetch=0 ;;
    *) echo "debian_node: unknown option $arg" >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null 2>&1; then
  echo "debian_node: skipped: needs root and unshare to stand Debian's Node.js over /usr"
  exit 77
fi

state=${VYRE_DEBIAN_NODE_CACHE:-$here/build/debian-node}
root=$state/root
mkdir -p "$state"
# One run at a time uses the cache.
exec 9>"$state/.lock"
flock 9

if [ "$fetch" -eq 1 ]; then
  # Debian's packages go in first, on the machine itself: inside the namespace /usr is read-only.
  bash scripts/setup.sh >/dev/null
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
  mapfile -t wanted < <(
    { printf '%s\n' nodejs libnode108 npm
      comm -23 <(apt-cache "${options[@]}" depends --recurse --no-recommends --no-suggests --no-conflicts \
                   --no-breaks --no-replaces --no-enhances nodejs npm | grep -E '^[a-z0-9]' | sort -u) \
               <(dpkg-query -W -f='${Package} ${Status}\n' | awk '/ install ok installed$/ {print $1}' | sort -u)
    } | sort -u)
  # The files apt-get download names them by (an epoch's colon written %3a), for the versions the
  # lists name now; files of other versions go.
  mapfile -t files < <(apt-cache "${options[@]}" show --no-all-versions "${wanted[@]}" |
    awk '/^Package:/ {p = $2} /^Version:/ {v = $2} /^Architecture:/ {a = $2}
         /^$/ && p != "" {gsub(":", "%3a", v); print p "_" v "_" a ".deb"; p = ""}
         END {if (p != "") {gsub(":", "%3a", v); print p "_" v "_" a ".deb"}}' | sort -u)
  (cd "$state/debs" && comm -23 <(ls | sort) <(printf '%s\n' "${files[@]}") | xargs -r rm -f --)
  # apt checks each file against the signed lists (a file already here whole is kept); dpkg then
  # only unpacks them.
  (cd "$state/debs" && apt-get "${options[@]}" -q download "${wanted[@]}" >/dev/null)
  for deb in "${files[@]}"; do
    [ -f "$state/debs/$deb" ] || { echo "debian_node: $deb was not fetched" >&2; exit 1; }
  done
  if ! printf '%s\n' "${files[@]}" | cmp -s - "$root/.unpacked"; then
    rm -rf "$root"
    mkdir -p "$root"
    for deb in "${files[@]}"; do dpkg -x "$state/debs/$deb" "$root"; done
    printf '%s\n' "${files[@]}" >"$root/.unpacked"
  fi
fi
[ "$check" -eq 1 ] || { echo "debian_node: Debian's Node.js and npm fetched and unpacked in $root"; exit 0; }
[ -f "$root/.unpacked" ] || { echo "debian_node: nothing fetched in $state (run without --no-fetch)" >&2; exit 1; }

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
browser_test=tests/ui/browser/idle_lock.test.mjs
if [ -x "$host" ]; then
  VYRE_TEST_HOST=$host PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 node --test "$browser_test"
  # Without --program the host is the outer tree's, and so is the page it embeds.
  echo "debian_node: set-up, page build, page unit tests and browser test $browser_test" \
    "(against $host and the page it embeds) passed on $(node --version)"
else
  # The browser test drives the back end through the test host, which only the C++ build makes.
  if [ -e "$host" ]; then
    echo "debian_node: left out: browser test $browser_test: the test host $host is not executable"
  else
    echo "debian_node: left out: browser test $browser_test: no test host at $host" \
      "(bash scripts/build.sh release vyrestone-test-host builds it; --program builds it in the clone)"
  fi
  echo "debian_node: set-up, page build and page unit tests passed on $(node --version); browser test $browser_test not run"
fi
INSIDE
