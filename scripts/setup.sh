#!/usr/bin/env bash
# Installs what building, running and testing Vyrestone needs on Debian 12.
# Idempotent: packages already present are skipped, npm installs only when the lock changed.
# The page's tools run on Debian 12's own Node.js (18) as well as on later ones. The WebView2 SDK
# is not fetched here: the Windows build restores it (scripts/webview2_sdk.sh) and leaves the
# Windows program out, saying why, where it cannot be had; the Linux program needs none of it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev libargon2-dev argon2 nlohmann-json3-dev libicu-dev libbrotli-dev brotli libcpp-httplib-dev
  libcurl4-openssl-dev zlib1g-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-16 libclang-rt-16-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth x11-utils xdotool imagemagick dbus-x11 dbus fonts-noto-cjk
  chromium 7zip openssl python3 ca-certificates
  g++-mingw-w64-x86-64-posix wine64 wine libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
)
# Node.js may come from elsewhere with its own npm; take Debian's only when none is there.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Page dependencies: never let a tool fetch its own browser.
if [ -f "$here/ui/package.json" ]; then
  export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1
  if ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 18 ? 0 : 1)'; then
    echo "setup: the page's tools need Node.js 18 or later; $(command -v node) is $(node --version)" >&2
    exit 1
  fi
  stamp="$here/ui/node_modules/.vyre-lock-stamp"
  lock="$here/ui/package-lock.json"
  if [ ! -f "$stamp" ] || { [ -f "$lock" ] && ! cmp -s "$lock" "$stamp"; }; then
    (cd "$here/ui" && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi)
    [ -f "$lock" ] && cp "$lock" "$stamp" || touch "$stamp"
  fi
fi
