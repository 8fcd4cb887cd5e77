/*
 * Copies unit by unit, holding back one slot for the terminator: with capacity 4, a'b comes out as
 * a''.
 */
#include "registration/EscapeSingleQuotes.h"

void EscapeSingleQuotes(LPOLESTR destination, size_t capacity, LPCOLESTR source)
{
    if (capacity == 0) return;
    size_t written = 0;
    for (; written < capacity - 1 && *source; ++source) {
        destination[written++] = *source;
        if (*source == OLECHAR('\'') && written < capacity - 1) destination[written++] = OLECHAR('\'');
    }
    destination[written] = 0;
}
