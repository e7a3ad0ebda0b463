#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ source is not in the repository's
# clang-format style. The formatter is pinned: another version formats some
# constructs otherwise. With --fix, formats those files in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=clang-format-14
command -v "$formatter" >/dev/null || { echo "$formatter not found (./deps.sh installs it)" >&2; exit 1; }
unformatted=()
while IFS= read -r -d '' file; do
  "$formatter" --style=file "$file" | cmp -s - "$file" || unformatted+=("$file")
done < <(git ls-files -z -- '*.cpp' '*.hpp')
[ ${#unformatted[@]} -eq 0 ] && exit 0
if [ "${1:-}" = "--fix" ]; then
  "$formatter" --style=file -i "${unformatted[@]}"
  exit 0
fi
printf 'not in clang-format style (run scripts/check_format.sh --fix):\n' >&2
printf '  %s\n' "${unformatted[@]}" >&2
exit 1
