#!/usr/bin/env bash
# The main job: shows the registry store at work in a store of its own.
set -euo pipefail
build=$1
store=$(mktemp -d)/registry.db
export TARN_REGISTRY=$store
"$build/tarnreg" export HKCR
