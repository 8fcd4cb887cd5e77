#!/usr/bin/env bash
# The main job: shows the registry store at work, in a store of its own that goes away after.
set -euo pipefail
build=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
export TARN_REGISTRY=$folder/registry.db
tarnreg() { "$build/tools/tarnreg" "$@"; }

clsid='{3D7A5C21-9E04-4B6F-A1C8-52E0B7F4D913}'
appid='{A9E2106B-4C7D-4F3A-8B15-6D0C2E9F47A8}'
echo "== entries like those of registration, written with tarnreg set"
tarnreg set 'HKCR\TarnLauncher.Launch.1' @ sz 'Launch Class'
tarnreg set 'HKCR\TarnLauncher.Launch.1\CLSID' @ sz "$clsid"
tarnreg set "HKCR\\CLSID\\$clsid" @ sz 'Launch Class'
tarnreg set "HKCR\\CLSID\\$clsid" AppID sz "$appid"
tarnreg set "HKCR\\CLSID\\$clsid\\LocalServer32" @ sz '"C:\Program Files\Tarn\TarnLauncher.exe"'
tarnreg set "HKCR\\AppID\\$appid" Flags dword 0x2a
tarnreg set "HKCR\\AppID\\$appid" Blob binary de,ad,be,ef
tarnreg set "HKCR\\AppID\\$appid" Names multi_sz first second
tarnreg export HKCR

echo "== names compare without case: the class key exported as hkey_classes_root\\clsid"
tarnreg export 'hkey_classes_root\clsid'

echo "== the ProgID tree deleted; what is missing is an error with its HRESULT"
tarnreg delete 'HKCR\TarnLauncher.Launch.1'
tarnreg export 'HKCR\TarnLauncher.Launch.1' || echo "(exit status $?)"
tarnreg export
