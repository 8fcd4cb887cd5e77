// This process's side of publishing: the records of the classes it serves to other processes.
#pragma once

#include "base/types.h"

namespace tarn::com::activation {

// Writes this process's record for `clsid`, naming its endpoint; replaces any older record.
HRESULT PublishClass(REFCLSID clsid);
// Takes this process's record for `clsid` away; a newer process's record stays.
void WithdrawClass(REFCLSID clsid);

}  // namespace tarn::com::activation
