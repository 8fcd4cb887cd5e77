// The options that tarnreg's script commands share with its other commands.
#pragma once

#include <string>

// "--codepage N" before the command: the code page in which scripts are read (65001 or 932).
// Returns how many arguments it took (0 when `option` is not it); sets *failure (the exit
// code) for a value that is missing or not served.
int TakeCodePageOption(const std::string& option, const std::string* value, int* failure);
