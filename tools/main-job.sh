#!/usr/bin/env bash
# The main job: two processes meet through the Launch server, which the runtime starts on demand
# and which ends by itself when its last client is gone. Everything runs in a registry store and
# runtime folder of its own, which go away after, with any process the job started.
set -euo pipefail
build=$1
windows=${2:-}
folder=$(mktemp -d)
export TARN_REGISTRY=$folder/registry.db TARN_RUNTIME_DIR=$folder/runtime
server=$build/tarnlauncher
tarnctl=$build/tools/tarnctl
share_pid= server_pid= server_start=

now() { date +%H:%M:%S.%3N; }
# A process's start time in clock ticks since boot; empty once it is gone (a zombie counts as gone).
start_time() { [ -r "/proc/$1/stat" ] && awk '{ sub(/^.*\) /, ""); if ($1 != "Z") print $20 }' "/proc/$1/stat" 2>/dev/null || true; }
alive() { [ -n "$1" ] && [ -n "$(start_time "$1")" ]; }
finish() {
  alive "$share_pid" && kill -TERM "$share_pid" 2>/dev/null || true
  # Only the server this job saw, and only while its pid still names that process.
  if [ -n "$server_pid" ] && [ "$(start_time "$server_pid")" = "$server_start" ]; then kill -TERM "$server_pid" 2>/dev/null || true; fi
  rm -rf "$folder"
}
trap finish EXIT
# Waits up to $2 tenths of a second for the command $1 to succeed.
wait_for() { for ((i = 0; i < $2; i++)); do eval "$1" && return 0; sleep 0.1; done; return 1; }

"$server" /RegServer
echo "1. registered the Linux server into a store of its own ($TARN_REGISTRY)"

fetched=$("$tarnctl" fetch 2>&1) && status=0 || status=$?
# Its first line is the error; the next one names the runtime folder it looked in.
first=${fetched%%$'\n'*}
echo "2. fetch before anything is shared: ${first#tarnctl: } (exit status $status)"
[[ $fetched == *0x800A0001* ]] || { echo "   the empty Launcher's error 0x800A0001 was expected"; exit 1; }

"$tarnctl" share "Hello from the main job" >"$folder/share.out" 2>&1 &
share_pid=$!
wait_for "grep -q '^owner:' '$folder/share.out'" 300 || { echo "share did not start:"; cat "$folder/share.out"; exit 1; }
echo "3. started tarnctl share \"Hello from the main job\" in the background (pid $share_pid)"

"$tarnctl" fetch >"$folder/fetch.out" &
fetch_pid=$!
wait "$fetch_pid"
fetched=$(cat "$folder/fetch.out")
text=$(sed -n 's/^text: //p' <<<"$fetched")
owner=$(sed -n 's/^owner: //p' <<<"$fetched")
server_pid=$("$tarnctl" status | awk '/ TarnLauncher\.Launch/ { print $1; exit }')
server_start=$(start_time "$server_pid")
echo "4. fetch from another process (pid $fetch_pid): text \"$text\", owner $owner (the sharer); the server started on demand is pid $server_pid"

pinged=$("$tarnctl" ping -n 10000)
raw=$("$tarnctl" socket-ping -n 10000)
activation=$(sed -n 's/^activation: \(.*\) us (server started: \(.*\))$/\1 us, server started: \2/p' <<<"$pinged")
echo "5. ping: get_Launcher round trip ${pinged##*round trip: } through the runtime, ${raw##*round trip: } over a bare Unix socket (activation $activation)"

kill -INT "$share_pid"
stopped=$(now)
stopped_ns=$(date +%s%N)
wait "$share_pid" && share_status=0 || share_status=$?
share_pid=
wait_for "! alive $server_pid" 300 || { echo "the server $server_pid did not end within 30 s"; exit 1; }
ended_ns=$(date +%s%N)
seconds=$(awk -v from="$stopped_ns" -v to="$ended_ns" 'BEGIN { printf "%.1f", (to - from) / 1e9 }')
echo "6. stopped the sharer at $stopped (exit status $share_status); the server $server_pid ended by itself at $(now), $seconds s later"
server_pid=

"$server" /UnregServer
echo "7. unregistered the server"
[ -n "$windows" ] && echo "The Windows executable: $windows"
exit 0
