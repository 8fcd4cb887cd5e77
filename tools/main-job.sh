#!/usr/bin/env bash
# The main job: the server registers itself into a registry store of its own, tarnreg shows
# what it wrote, and the server removes it again. The store goes away after.
set -euo pipefail
build=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
export TARN_REGISTRY=$folder/registry.db
server=$build/tarnlauncher
tarnreg() { "$build/tools/tarnreg" "$@"; }

echo "== tarnlauncher /RegServer"
"$server" /RegServer
echo "(exit status 0)"
tarnreg export HKCR

echo "== tarnlauncher /UnregServer: what NoRemove keeps stays"
"$server" /UnregServer
echo "(exit status 0)"
tarnreg export HKCR
