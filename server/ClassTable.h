// The classes this server can create: Launch, then the end entry.
#pragma once

#include "server/ClassTableEntry.h"

extern ClassTableEntry ClassTable[];
