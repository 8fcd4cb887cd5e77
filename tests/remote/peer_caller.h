// The classes of the peer's own objects: one whose put_Item calls back into the object it is
// given, and a late-bound one that echoes values and writes to by-reference arguments.
#pragma once

#include "platform/system.h"

// {4F1D2C7B-8A35-4E6C-B907-1D2E3F4A5B6C}
inline const CLSID CLSID_TestCaller = {0x4F1D2C7B, 0x8A35, 0x4E6C, {0xB9, 0x07, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B, 0x6C}};

// {4F1D2C7B-8A35-4E6C-B907-1D2E3F4A5B6D}
inline const CLSID CLSID_TestEcho = {0x4F1D2C7B, 0x8A35, 0x4E6C, {0xB9, 0x07, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B, 0x6D}};
// Its members, by DISPID: Echo returns its one argument's value; WriteBack writes a new value
// to each by-reference argument (see the peer) and returns the count it wrote.
enum EchoMember : DISPID { kEchoEcho = 1, kEchoWriteBack = 2 };
