#!/bin/sh
# Builds every fuzz target with clang (the library instrumented too) and runs each briefly, then prints each target's
# coverage: the counters it reached in its time and how many inputs it ran.
# Exits non-zero when a build fails or a fuzzer finds a crash, a leak or a sanitizer report (in its log, whatever
# its exit status).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${MESHHUBD_FUZZ_BUILD:-"$here/../build-fuzz"}
seconds=${MESHHUBD_FUZZ_SECONDS:-10}
targets=$(sed -n 's/^meshhubd_fuzz_target(\([a-z0-9_]*\))$/\1/p' "$here/CMakeLists.txt")

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMESHHUBD_CURL_PREFIX="${MESHHUBD_CURL_PREFIX:-}" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address" >/dev/null
# shellcheck disable=SC2086
ninja -C "$build" $targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for t in $targets; do
  mkdir -p "$work/$t"
done
# Seeds of the dispatcher: the first byte picks master (1) and the debug mirror (2); the rest is the request. The
# device list holds 00124b0001020304 (a lamp), ...05 (a door sensor) and ...06 endpoints 1 and 2 (a wall switch).
printf '\001{"DeviceAddr":"00124b0001020304","Epoint":1,"Cluster_ID":6,"Command":1,"SendMode":2,"Data":{}}' >"$work/bus_dispatch_fuzz/onoff"
printf '\001{"DeviceAddr":"00124b0001020304","Epoint":1,"Cluster_ID":8,"Command":4,"SendMode":2,"Data":{"Level":128,"TransTime":5}}' >"$work/bus_dispatch_fuzz/level"
printf '\001{"DeviceAddr":"00124b0001020306","Epoint":2,"Cluster_ID":0,"Command":96,"Data":{"DeviceName":"Hall"}}' >"$work/bus_dispatch_fuzz/rename"
printf '\001{"DeviceAddr":"00124b0001020305","Cluster_ID":0,"Command":100,"Data":{"MacName":"Door"}}' >"$work/bus_dispatch_fuzz/macname"
printf '\001{"Cluster_ID":0,"Command":94,"Data":{"Time":60}}' >"$work/bus_dispatch_fuzz/permit"
printf '\001{"Cluster_ID":0,"Command":93,"Data":{}}' >"$work/bus_dispatch_fuzz/list"
printf '\001{"Cluster_ID":0,"Command":86,"Data":{"GwSN":"SN1"}}' >"$work/bus_dispatch_fuzz/sn"
printf '\001{"Cluster_ID":0,"Command":800,"Data":{"ScenesName":"Evening"}}' >"$work/bus_dispatch_fuzz/scene"
printf '\000{"Cluster_ID":0,"Command":4017}' >"$work/bus_dispatch_fuzz/alarm_on_slave"
printf '\003{"Cluster_ID":0,"Command":163,"Data":{"PrivateKey":"x","List":[{"Password":1}]}}' >"$work/bus_dispatch_fuzz/mirror"
printf '\001{"cmd":"write","DeviceAddr":300,"Data":[1]}' >"$work/bus_dispatch_fuzz/cmd"
# Seeds of the scene handlers: the first byte picks the command, the rest is its "Data".
printf '\005{"Type":0,"DeviceAddr":"00124b0001020304","Epoint":1,"ScenesId":0,"TaskList":[{"TaskType":1,"Data1":1}]}' \
  >"$work/automation_scene_fuzz/member"
printf '\006{"Type":2,"MemberNumber":2,"ScenesId":1,"DelayTime":5}' >"$work/automation_scene_fuzz/pause"
printf '\005{"Type":1,"ScenesId":2,"ElseScenesId":1}' >"$work/automation_scene_fuzz/nested"
printf '\002{"ScenesId":1,"DeviceList":[{"Type":2,"MemberNumber":2,"DelayTime":5}]}' >"$work/automation_scene_fuzz/remove"
# Seeds of the alarm handlers: the first byte picks the handler, the rest is the request's "Data".
printf '\005{"UserId":1,"Password":"1111"}' >"$work/security_handlers_fuzz/user"
printf '\030{"ModeId":2,"UserPassword":"1111","Setting":1,"CheckIASStatus":1,"BypassZoneList":[{"ZoneId":3,"BypassType":1}]}' >"$work/security_handlers_fuzz/arm"
printf '\032{"ModeId":1,"ActionType":3,"Actions":[{"Type":0,"DeviceAddr":"0807060504030201","Epoint":1,"TaskList":[{"TaskType":8,"Data1":1,"Data2":2}]},{"Type":1,"ScenesId":2}]}' >"$work/security_handlers_fuzz/actions"
printf '\035{"ActionType":253,"Actions":[{"Type":2,"PushTarget":[{"PushNumber":"1"}]}]}' >"$work/security_handlers_fuzz/push"
printf '\007Topic:/user/ipc/custom/driver/heartbeat\r\nLength:10\r\n\r\n{"id":"5"}uds\000\002on' >"$work/thing_frame_fuzz/heartbeat"
printf '{"StateCode":"Success","ResponseData":{"AesKey":"k","MqttInfo":{"ConnEmqDomainPort":"tcp://h:1"}}}' >"$work/cloud_answer_fuzz/old"
printf '{"code":0,"data":"dcD4MFiqk1Qx3sU1Y00LcworjRabowBk"}' >"$work/cloud_answer_fuzz/secret"
printf '\320\000\062\014\000\006Commonab{"a":1}\040\002\000\000' >"$work/cloud_session_fuzz/packets"

cd "$work"
# The targets run side by side (each is one process), then each one's result is read in turn. The scratch roots the
# targets make land in $TMPDIR, removed at the end.
for t in $targets; do
  echo "fuzz: $t for ${seconds}s"
  TMPDIR="$work" "$build/$t" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$work/$t" 2>"$work/$t.log" &
  eval "pid_$t=$!"
done
# A report is a failure whatever the status: one printed by a thread while the process exits is cut short by the
# exit, whose status is then 0.
reports='ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: [A-Za-z]+Sanitizer'
failed=0
for t in $targets; do
  eval "pid=\$pid_$t"
  if wait "$pid" && ! grep -Eq "$reports" "$work/$t.log"; then
    cov=$(sed -n 's/.*DONE *cov: \([0-9]*\).*/\1/p' "$work/$t.log" | tail -n 1)
    all=$(sed -n 's/^INFO: Loaded [0-9]* modules *(\([0-9]*\) inline 8-bit counters).*/\1/p' "$work/$t.log" | head -n 1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
    echo "fuzz: $t reached ${cov:-?} of ${all:-?} counters in ${seconds}s (${runs:-?} inputs)"
  else
    tail -n 60 "$work/$t.log"; echo "fuzz: $t failed"; failed=1
  fi
done
[ "$failed" = 0 ]
