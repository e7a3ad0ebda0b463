#!/usr/bin/env bash
# Installs what is missing, builds talvoren in Release and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
./deps.sh >&2
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVOREN_TESTS=OFF >/dev/null
cmake --build build/release --target talvoren >&2
exec build/release/src/talvoren "$@"
