// The registry below a key as sorted text lines, so that tests compare whole trees:
//   A            a key (path from the dumped key)
//   A\B
//   A|@=S:x      the default value of A, a string
//   A|V=D:5      a named value; B: hex bytes, M: strings joined by '|'
#pragma once

#include <string>

#include "platform/system.h"

std::string RegistryTree(HKEY key);
std::string RegistryTree(HKEY root, const char* path);
