// The replacements that bind a registry script to one installation of the server. The server
// adds them for its own path; tarnreg adds the same for the path it is given, so that a script
// registered by hand reads exactly what the server would write.
#pragma once

#include "platform/system.h"
#include "registrar/IRegistrarBase.h"
#include "registrar/RegObject.h"

// "APPID": the server has no application-specific value for it, so it is empty.
HRESULT PutAppIdReplacement(IRegistrarBase* registrar);
// "Module" (the path with single quotes doubled, in double quotes) and then "Module_Raw" (the
// same without the double quotes), for a UTF-16 path of fewer than MAX_PATH units. Both go
// into the script in the system code page, the one the path was read in.
HRESULT PutModulePathReplacements(CRegObject* registrar, LPCOLESTR widePath);
