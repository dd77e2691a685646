#!/usr/bin/env bash
# Checks formatting (.clang-format) and runs clang-tidy (.clang-tidy) over the project's sources.
#
#   tools/lint/lint.sh [--fix] [--build DIR] [paths...]
#
# Paths default to the files changed against HEAD (staged or not); pass folders or files to check
# others, or "all" for every source. clang-tidy reads DIR/compile_commands.json (default: build).
# Needs clang-format and clang-tidy 16 or newer (the standard library's <expected> needs it):
#   apt-get install clang-format clang-tidy-16
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build"
fix=0
paths=()
while (($#)); do
  case "$1" in
    --fix) fix=1 ;;
    --build) build="$(cd "$2" && pwd)"; shift ;;
    *) paths+=("$1") ;;
  esac
  shift
done

pick() { for c in "$@"; do command -v "$c" >/dev/null 2>&1 && { echo "$c"; return; }; done; }
tidy="$(pick clang-tidy-19 clang-tidy-18 clang-tidy-17 clang-tidy-16)"
[ -z "$tidy" ] || tidy="$root/tools/lint/clang-tidy.sh"
format="$(pick clang-format clang-format-16 clang-format-14)"

cd "$root"
if ((${#paths[@]} == 0)); then
  mapfile -t files < <(git diff --name-only HEAD -- '*.cpp' '*.h' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
elif [ "${paths[0]}" = all ]; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(git ls-files -- "${paths[@]}" | grep -E '\.(cpp|h)$' || true)
fi
((${#files[@]})) || { echo "lint: nothing to check"; exit 0; }

status=0
if [ -n "$format" ]; then
  if ((fix)); then
    "$format" -i "${files[@]}"
  else
    "$format" --dry-run --Werror "${files[@]}" || status=1
  fi
else
  echo "lint: clang-format not found; skipping format check" >&2
fi

if [ -z "$tidy" ]; then
  echo "lint: clang-tidy 16 or newer not found; skipping (apt-get install clang-tidy-16)" >&2
  exit $status
fi
[ -f "$build/compile_commands.json" ] || { echo "lint: no $build/compile_commands.json; configure first" >&2; exit 2; }
# The compile database names g++'s -std=c++23; clang 16 spells the same standard c++2b.
db="$(mktemp -d)"
trap 'rm -rf "$db"' EXIT
sed 's/-std=c++23/-std=c++2b/g; s/-std=gnu++23/-std=gnu++2b/g' "$build/compile_commands.json" > "$db/compile_commands.json"
for f in "${files[@]}"; do
  [[ "$f" == *.cpp ]] || continue
  args=(-p "$db" --quiet)
  ((fix)) && args+=(--fix)
  "$tidy" "${args[@]}" "$f" 2>/dev/null || status=1
done
exit $status
