/*
 * Maps an offset in the expanded text back to the script as given, with a binary search that needs
 * the spans sorted by `expanded`.
 */
#include "registrar/ScriptDiagnostic.h"

#include <algorithm>

size_t ScriptDiagnostic::SourceOffset(size_t expandedOffset) const
{
    auto after = std::upper_bound(spans.begin(), spans.end(), expandedOffset,
                                  [](size_t offset, const Span& span) { return offset < span.expanded; });
    if (after == spans.begin()) return expandedOffset;
    const Span& span = *(after - 1);
    if (expandedOffset < span.expanded + span.expandedLength) return span.source;
    // With 6 bytes at 10 expanded to 20 bytes at 10, offset 35 gives 10 + 6 + (35 - 10 - 20) = 21.
    return span.source + span.sourceLength + (expandedOffset - span.expanded - span.expandedLength);
}
