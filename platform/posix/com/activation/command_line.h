// The arguments of a Windows command line, as a LocalServer32 value holds one.
#pragma once

#include <string>
#include <vector>

namespace tarn::com::activation {

// Splits `line` the way Windows splits a process command line: the program name runs to the
// next quote when it starts with one, else to the first blank; the arguments follow the
// backslash-and-quote rules (2n backslashes and a quote: n backslashes and a quote that
// toggles quoting; 2n+1: n backslashes and a literal quote; a doubled quote inside quotes is a
// literal quote). A line that starts with a blank has an empty program name.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace tarn::com::activation
