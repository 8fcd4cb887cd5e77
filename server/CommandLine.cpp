#include "server/CommandLine.h"

LPCSTR FindNextOption(LPCSTR text, LPCSTR openers)
{
    if (!text) return nullptr;
    // Lead-byte aware, so a trail byte that looks like "/" is never taken for an opener.
    for (; *text; text = CharNextA(text))
        for (LPCSTR opener = openers; *opener; opener = CharNextA(opener))
            if (*text == *opener) return CharNextA(text);
    return nullptr;
}

ServerMode ChooseMode(LPCSTR commandLine)
{
    // The whole rest of the line is compared, so a keyword followed by anything at all serves.
    for (LPCSTR rest = FindNextOption(commandLine, "-/"); rest; rest = FindNextOption(rest, "-/")) {
        if (lstrcmpiA(rest, "UnregServer") == 0) return ServerMode::Unregister;
        if (lstrcmpiA(rest, "RegServer") == 0) return ServerMode::Register;
    }
    return ServerMode::Serve;
}

bool StartedForClient(LPCSTR commandLine)
{
    for (LPCSTR rest = FindNextOption(commandLine, "-/"); rest; rest = FindNextOption(rest, "-/"))
        if (lstrcmpiA(rest, "Embedding") == 0) return true;
    return false;
}
