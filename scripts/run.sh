#!/usr/bin/env bash
# Starts the desktop application from the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=build/release/app/shell/vyrestone
if [ ! -x "$exe" ]; then
  echo "The desktop shell is not built yet; the libraries and tests are (see make test)." >&2
  exit 0
fi
exec "$exe"
