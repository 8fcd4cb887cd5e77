// The executable's type library: loaded from its own file (or the ".tlb" beside it),
// registered and unregistered.
#pragma once

#include "platform/system.h"

// On success the library and the UTF-16 path it loaded from, both owned by the caller.
HRESULT LoadModuleTypeLibrary(HINSTANCE module, BSTR* path, ITypeLib** library);
HRESULT RegisterModuleTypeLibrary(HINSTANCE module);
HRESULT UnregisterModuleTypeLibrary(HINSTANCE module);

// The folder of a help file, its last "\", "/" or ":" included; empty without one. False
// when the help file does not fit MAX_PATH units.
bool HelpDirectory(BSTR helpFile, OLECHAR (&directory)[MAX_PATH]);
