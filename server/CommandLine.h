// The command-line scan that picks the executable's mode.
#pragma once

#include "platform/system.h"

enum class ServerMode { Serve, Register, Unregister };

// The position just after the next opener character in text, or null when none is left.
LPCSTR FindNextOption(LPCSTR text, LPCSTR openers);

// Register or unregister only when "-" or "/" and the keyword are the last text on the line.
ServerMode ChooseMode(LPCSTR commandLine);

// Started by the COM runtime for a client: "-Embedding" or "/Embedding" ends the line.
bool StartedForClient(LPCSTR commandLine);
