#!/usr/bin/env bash
# Installs what is missing, builds for Linux and Windows, and runs the main job. The install and
# build output goes to a log file, named if a step fails.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$top/build"
log=$top/build/run.log
: >"$log"
# Names the step before it starts and its time when it is done, so that a long build shows
# where it is.
step=0
quietly() {
  local what=$1 started=$SECONDS
  shift
  step=$((step + 1))
  printf '[%d/3] %s ... ' "$step" "$what"
  if "$@" >>"$log" 2>&1; then
    echo "done ($((SECONDS - started)) s)"
    return 0
  fi
  echo "failed"
  echo "$what failed; the log is $log. Its end:" >&2
  tail -n 20 "$log" >&2
  exit 1
}
echo "Installing what is missing and building for Linux and Windows (log: $log)"
quietly "Installing the Debian packages" bash "$top/tools/deps.sh"
quietly "The Linux build" bash "$top/tools/build.sh" linux
quietly "The Windows build" bash "$top/tools/build.sh" windows
bash "$top/tools/main-job.sh" "$top/build/linux" "$top/build/windows/TarnLauncher.exe"
