// Reading the files that people hand to tarnreg: a script or a .reg file, or stdin for "-".
#pragma once

#include <string>

// The whole file. A directory, a FIFO, a socket or a device is refused without blocking on it
// (only "-" reads a stream), and so is a file that cannot be opened; *error then says which.
bool ReadInputFile(const std::string& path, std::string* bytes, std::string* error);
// How a path appears in messages: "<stdin>" for "-".
std::string InputName(const std::string& path);
