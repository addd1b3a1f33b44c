#!/usr/bin/env bash
# Names, in the Windows build's log, each library the build compiles from a fetched source whose
# version differs from the Debian package the Linux form links in its place, so that a security
# update the Linux form has and the Windows sources lack is seen. A difference warns and does
# not fail the build: the fetched source is the newest Debian serves for it, and an update that
# no served source carries yet cannot be built. A difference named below as known is shown with
# its reason; any other one is a warning, with what to do about it.
#   windows_source_versions.sh <third-party folder>
set -euo pipefail
third_party=$1

# Known differences: "<component> <Windows version> <Linux version>" and the reason it is not
# a security concern.
declare -A known=(
  ["Argon2 0~20190702+dfsg 0~20171227-0.3+deb12u1"]="Debian 12's tarball is not served; 20190702 is upstream's release after 20171227, with no security fix in between, the same algorithm with the same answers (the known-answer tests run on both forms), and Debian 12's +deb12u1 changes only packaging (threading in the installer's package, a Breaks)"
)

installed_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "(not installed)"; }

differences=0
compare() { # <component> <Windows version> <Linux package> <how to refetch>
  local linux
  linux=$(installed_version "$3")
  if [ "$2" = "$linux" ]; then
    echo "  $1 $2: the version of $3, which the Linux build uses"
  elif [ -n "${known["$1 $2 $linux"]:-}" ]; then
    echo "  $1 $2: differs from $3 $linux, which the Linux build uses (a known difference: ${known["$1 $2 $linux"]})"
  else
    echo "  warning: $1 $2 differs from $3 $linux, which the Linux build uses; $4"
    differences=$((differences + 1))
  fi
}

changelog_version() { dpkg-parsechangelog -l "$third_party/$1/debian/changelog" -S Version 2>/dev/null || echo "(unknown)"; }
refetch() { echo "if Debian now serves the source of $1's newer version, remove build/third-party/$1 and build again to fetch it"; }

echo "The Windows build's own compiles of fetched sources, against the Linux packages they stand for:"
compare curl "$(changelog_version curl)" libcurl4-openssl-dev "$(refetch curl)"
compare cpp-httplib "$(changelog_version cpp-httplib)" libcpp-httplib-dev "$(refetch cpp-httplib) (the Windows test host only)"
tarball=("$third_party"/argon2_*.orig.tar.*)
argon2=$(basename "${tarball[0]}")
argon2=${argon2#argon2_}
compare Argon2 "${argon2%.orig.tar.*}" libargon2-1 "$(refetch argon2)"
((differences == 0)) || echo "  warning: $differences of them differ from the Linux form without a known reason (see above)"
exit 0
