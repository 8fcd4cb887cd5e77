// The identifiers that the server, its type library and its registry entries share.
#pragma once

#include "platform/system.h"

extern const CLSID CLSID_Launch;
extern const IID IID_ILaunch;
extern const GUID LIBID_TARNLAUNCHERLib;
extern const GUID APPID_TarnLauncher;
