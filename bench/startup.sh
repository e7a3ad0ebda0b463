#!/usr/bin/env bash
# Start-up cost of talvoren: the median wall time of `talvoren --version`
# against a trivial program linked against exactly the same shared libraries,
# over many interleaved runs of a Release build. Fails when talvoren takes
# more than 1.5 times as long, or when it links libcurl (loaded on first use).
# Usage: bench/startup.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-500}
build=build/bench

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVOREN_BENCH=ON \
  -DTALVOREN_TESTS=OFF >/dev/null
cmake --build "$build" --target talvoren startup_timer >/dev/null
bin="$build/src/talvoren"
base="$build/bench/startup_baseline"

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort; }
if needed "$bin" | grep -qi curl; then
  echo "FAIL: talvoren links libcurl:" >&2
  ldd "$bin" | grep -i curl >&2
  exit 1
fi

# The baseline loads exactly what talvoren loads, and nothing that the
# compiler driver would add on its own.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
libs=()
while read -r soname; do
  case "$soname" in
    libc.so.*) ;;
    *) libs+=("-l:$soname") ;;
  esac
done < <(needed "$bin")
"$cxx" -O2 -o "$base" bench/startup_baseline.cpp -Wl,--no-as-needed "${libs[@]}" -Wl,--as-needed
if [ "$(needed "$bin")" != "$(needed "$base")" ]; then
  echo "FAIL: the baseline does not load the same libraries" >&2
  diff <(needed "$bin") <(needed "$base") >&2 || true
  exit 1
fi
echo "both load: $(needed "$bin" | tr '\n' ' ')"

read -r -d '' -a figures < <("$build/bench/startup_timer" "$runs" "$bin" --version -- "$base" \
  && printf '\0') || true
talvoren_us=${figures[0]}
baseline_us=${figures[2]}
ratio=$(awk -v a="$talvoren_us" -v b="$baseline_us" 'BEGIN { printf "%.2f", a / b }')
echo "runs: $runs each, interleaved"
echo "talvoren --version: median ${talvoren_us} us (min ${figures[1]} us)"
echo "baseline:           median ${baseline_us} us (min ${figures[3]} us)"
echo "ratio: ${ratio} (limit 1.50)"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }' || { echo "FAIL: start-up too slow" >&2; exit 1; }
echo "OK"
