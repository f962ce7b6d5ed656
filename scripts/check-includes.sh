#!/usr/bin/env bash
# Keeps the folders of src/ in their floors: a file may include headers of its own folder and of
# the folders its library links (directly or through them), never of a folder above it or beside
# it. The links are read from each folder's CMakeLists.txt (viva_add_library's DEPS and
# target_link_libraries), so the rule follows the build as it is. Prints each include that breaks
# it, with the file and line, and fails when there is one.
#   scripts/check-includes.sh [SOURCE_DIR]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
src="$root/src"

declare -A direct closure
folders=()
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  folders+=("$folder")
  deps=""
  if [ -f "$dir/CMakeLists.txt" ]; then
    # Every viva_* library named in the folder's build file but its own: what it links.
    deps=$(grep -v '^\s*#' "$dir/CMakeLists.txt" | grep -oE '\bviva_[a-z0-9_]+\b' |
             sed 's/^viva_//' | sort -u | tr '\n' ' ')
  fi
  direct[$folder]=$deps
done

# The folders each folder may include: itself and everything its links reach.
for folder in "${folders[@]}"; do
  reach=" $folder "
  queue=($folder)
  while [ ${#queue[@]} -gt 0 ]; do
    next=${queue[0]}
    queue=("${queue[@]:1}")
    for dep in ${direct[$next]:-}; do
      [ -d "$src/$dep" ] || continue
      if [[ $reach != *" $dep "* ]]; then
        reach+="$dep "
        queue+=("$dep")
      fi
    done
  done
  closure[$folder]=$reach
done

broken=0
for folder in "${folders[@]}"; do
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    included=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${rest#*:}")
    other=${included%%/*}
    [ "$other" != "$included" ] || continue   # no folder: a generated or system header
    [ -d "$src/$other" ] || continue
    if [[ ${closure[$folder]} != *" $other "* ]]; then
      echo "${file#"$root"/}:$line: includes $included, but src/$folder does not link src/$other"
      broken=1
    fi
  done < <(grep -nH -E '^\s*#\s*include "' "$src/$folder"/*.h "$src/$folder"/*.cc 2>/dev/null || true)
done

if [ "$broken" -ne 0 ]; then
  echo "check-includes: a folder includes one it does not link (see above)" >&2
  exit 1
fi
echo "check-includes: every include of src/ follows the links of its folder's library"
