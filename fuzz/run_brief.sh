#!/bin/sh
# Builds the dispatcher's fuzz target with clang (library instrumented too) and runs it for about 30 seconds.
# Exits non-zero when the build fails or the fuzzer finds a crash, a leak or a sanitizer report.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${MESHHUBD_FUZZ_BUILD:-"$here/../build-fuzz"}
seconds=${MESHHUBD_FUZZ_SECONDS:-30}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address" >/dev/null
ninja -C "$build" bus_dispatch_fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
# Seeds: the first byte picks master (1) and the debug mirror (2); the rest is the request.
printf '\001{"DeviceAddr":"00124b0001020304","Epoint":1,"Cluster_ID":6,"Command":1,"SendMode":2,"Data":{}}' >"$work/corpus/onoff"
printf '\000{"Cluster_ID":0,"Command":4017}' >"$work/corpus/alarm_on_slave"
printf '\003{"Cluster_ID":0,"Command":163,"Data":{"PrivateKey":"x","List":[{"Password":1}]}}' >"$work/corpus/mirror"
printf '\001{"cmd":"write","DeviceAddr":300,"Data":[1]}' >"$work/corpus/cmd"

cd "$work"
"$build/bus_dispatch_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$work/corpus"
