// Text that another process chose, on its way to this user's terminal: it must not move the
// cursor, forge a line of our own output or end early at a NUL.
#pragma once

#include <string>

struct ShownText {
    std::string text;     // control characters as \n, \t, \r, \e or \xNN; a backslash as itself
    bool escaped = false;  // some character was shown escaped
    bool cut = false;      // only the first kShownTextLimit bytes are shown
    size_t length = 0;     // the whole text's length in bytes
    size_t shownBytes = 0; // how many of them are shown
};

constexpr size_t kShownTextLimit = 64 * 1024;

// `text` is UTF-8 (the ANSI code page here); C0 and C1 control characters and DEL are escaped.
ShownText ShowPeerText(const std::string& text);
