// Reaching the Launch class the way any client does: its ProgID through the registry store, then
// the class in a server process, started on demand.
#pragma once

#include "platform/system.h"

extern const OLECHAR kLaunchProgId[];  // "TarnLauncher.Launch"

HRESULT ActivateLaunch(REFIID iid, void** object);

// Reports a failed activation; a class that is not registered gets the remedy. Returns kFailed.
int FailActivation(HRESULT result);
