// One subkey, named by its exact bytes. The store splits paths at backslash characters of the
// code page, so a name whose bytes hold a 0x5C that is no backslash in the store's code page
// (a trail byte of 932 met under UTF-8) cannot be given as a path there; it is opened with 932,
// where it is one name.
#pragma once

#include <string>

#include "registrar/KeyHolder.h"

LONG OpenChild(HKEY parent, const std::string& name, REGSAM access, CKeyHolder* child);
LONG CreateChild(HKEY parent, const std::string& name, CKeyHolder* child);
