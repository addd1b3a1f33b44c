#!/usr/bin/env bash
# Builds the page (Vite) into ui/dist, which both shells embed, and changes there only the files
# whose contents differ: Vite writes every file again on each build, and a new time on an
# unchanged file would embed the page again and relink what embeds it. The build goes to a
# folder of its own beside ui/dist first; files it no longer makes are removed from ui/dist.
#   build_page.sh [page folder]   (ui beside this script's folder unless given)
set -euo pipefail
cd "${1:-$(dirname "$0")/../ui}"
dist=dist
staging=.dist-staging
rm -rf "$staging"
trap 'rm -rf "$staging"' EXIT
npm run --silent build -- --outDir "$staging" --emptyOutDir

mkdir -p "$dist"
(cd "$dist" && find . -type f -print0) | while IFS= read -r -d '' file; do
  [ -f "$staging/$file" ] || rm -f "$dist/$file"
done
find "$dist" -mindepth 1 -type d -empty -delete
(cd "$staging" && find . -type f -print0) | while IFS= read -r -d '' file; do
  cmp -s "$staging/$file" "$dist/$file" && continue
  mkdir -p "$(dirname "$dist/$file")"
  mv -f "$staging/$file" "$dist/$file"
done
