// How tarnreg tells of failures: one line on stderr and a non-zero exit. Names from the store
// or the command line pass through Printable before they reach the terminal.
#pragma once

#include <string>

#include "KeyPath.h"
#include "platform/system.h"

constexpr int kExitFailure = 1;  // the registry, a file or a script refused
constexpr int kExitUsage = 2;    // the command line is not understood

// Prints "tarnreg: <what>: error 0x8007XXXX: meaning" and returns kExitFailure.
int ReportFailure(const std::string& what, HRESULT result);
// A refused registry operation: the command, the key, the result with its meaning and the
// store file, e.g. "tarnreg: delete HKEY_CLASSES_ROOT\A: error 0x80070005: Access is denied
// (store /home/u/.local/share/tarn/registry.db)". `value` is named when given.
int ReportRegistryFailure(const std::string& command, const KeyPath& key, LONG code, const std::string* value = nullptr);
// A failure of the store as a whole: "tarnreg: <what>: error ... (store FILE)", and why the
// store was refused when it was.
int ReportStoreFailure(const std::string& what, LONG code);
// From now on a write that waits for another program's writer says so on stderr at once.
void TellOfWaits();
// Why the store refused, or could not read or write after it opened, when that is known.
void TellOfStoreTrouble(LONG code);
// Prints "tarnreg: <what>" and returns kExitFailure.
int ReportError(const std::string& what);
// Prints "tarnreg: <what>" and the usage hint; returns kExitUsage.
int ReportUsage(const std::string& what);
// The store that this process uses, for messages.
std::string StoreFileName();
// Names `file` as the store in messages while the registry is a stand-in for it (a dry run);
// an empty name ends that.
void ShowStoreAs(const std::string& file);
