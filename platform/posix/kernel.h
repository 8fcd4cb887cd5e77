// Critical sections, events, threads, message queues and system messages.
#pragma once

#include "types.h"
