// What went wrong in a script run and where, for tools that show it to script writers. The
// engine fills one in only when it is given one, and it never changes a run's result.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/system.h"

struct ScriptDiagnostic {
    // Where expansion made the text longer or shorter: a placeholder or a "%%" at `source`
    // (sourceLength bytes) became expandedLength bytes at `expanded`.
    struct Span {
        size_t expanded, expandedLength, source, sourceLength;
    };

    HRESULT result = S_OK;  // S_OK while nothing is recorded
    size_t offset = 0;      // of the token at fault, in the script text as given (not expanded)
    char message[200] = {};
    // Keep failures that a walk reads on after (inside blocks read parse-only), which a run
    // ignores but a script writer wants to hear about.
    bool reportIgnored = false;
    std::vector<Span> spans;

    bool Recorded() const { return FAILED(result); }
    // The offset in the script as given of a byte of the expanded text; a byte of an inserted
    // value maps to its placeholder.
    size_t SourceOffset(size_t expandedOffset) const;
};
