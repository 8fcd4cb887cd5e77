// Closes a kernel handle however the test ends.
#pragma once

#include "platform/system.h"

struct Handle {
    HANDLE value;
    ~Handle()
    {
        if (value) CloseHandle(value);
    }
};
