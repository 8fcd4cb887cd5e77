// Whether a server publishes the Launch class now, from the runtime folder's records (a record
// of a process that is gone does not count).
#pragma once

bool LaunchServerRunning();
