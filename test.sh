#!/usr/bin/env bash
# Installs what is missing, checks the sources' formatting, builds, runs the whole test suite,
# then again under ASan+UBSan. Both builds treat warnings as errors.
set -euo pipefail
cd "$(dirname "$0")"
./deps.sh
scripts/check_format.sh
jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVOREN_WERROR=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test -j "$jobs" --output-on-failure
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVOREN_SANITIZE=ON -DTALVOREN_WERROR=ON
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure
