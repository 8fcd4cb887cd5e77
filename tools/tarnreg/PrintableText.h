// Text from the store or from a script, made safe to show on a terminal: key and value names
// may hold any byte, and a raw escape sequence must never reach the user's screen.
#pragma once

#include <string>

// `text` (ANSI code page) as UTF-8 for the terminal: tab, line feed and carriage return as
// \t, \n, \r, other control characters and bytes that are no valid character of the code page
// as \xNN.
std::string Printable(const std::string& text);
