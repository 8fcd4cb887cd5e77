#!/usr/bin/env bash
# Installs what is missing, builds for Linux and Windows, and runs the main job. The install and
# build output goes to a log file, named if a step fails.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$top/build"
log=$top/build/run.log
: >"$log"
quietly() {
  local what=$1
  shift
  "$@" >>"$log" 2>&1 && return 0
  echo "$what failed; the log is $log. Its end:" >&2
  tail -n 20 "$log" >&2
  exit 1
}
echo "Installing what is missing and building for Linux and Windows (log: $log)"
quietly "Installing the Debian packages" bash "$top/tools/deps.sh"
quietly "The Linux build" bash "$top/tools/build.sh" linux
quietly "The Windows build" bash "$top/tools/build.sh" windows
bash "$top/tools/main-job.sh" "$top/build/linux" "$top/build/windows/TarnLauncher.exe"
