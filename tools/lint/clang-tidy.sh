#!/usr/bin/env bash
# clang-tidy for this code base: picks clang-tidy 16 or newer and adapts g++'s command line.
# The compiler flags name -std=c++23, which clang 16 spells c++2b; and libstdc++ only offers
# std::expected when __cpp_concepts says 202002, which clang 16 implements but does not announce.
# Usable as CMake's CMAKE_CXX_CLANG_TIDY:
#   cmake -DCMAKE_CXX_CLANG_TIDY=$PWD/tools/lint/clang-tidy.sh ...
set -euo pipefail
tidy=""
for c in clang-tidy-19 clang-tidy-18 clang-tidy-17 clang-tidy-16; do
  command -v "$c" >/dev/null 2>&1 && { tidy="$c"; break; }
done
[ -n "$tidy" ] || { echo "clang-tidy 16 or newer is needed (apt-get install clang-tidy-16)" >&2; exit 2; }
args=()
for a in "$@"; do
  case "$a" in
    -std=c++23) args+=(-std=c++2b) ;;
    -std=gnu++23) args+=(-std=gnu++2b) ;;
    *) args+=("$a") ;;
  esac
done
exec "$tidy" --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L "${args[@]}"
