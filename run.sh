#!/usr/bin/env bash
# Installs what is missing, builds for Linux and Windows, and runs the main job.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
bash "$top/tools/deps.sh"
bash "$top/tools/build.sh" linux
bash "$top/tools/build.sh" windows
bash "$top/tools/main-job.sh" "$top/build/linux"
