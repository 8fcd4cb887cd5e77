/*
 * Resolves the ProgID to a CLSID and looks for it among the publications; an unresolved ProgID
 * counts as not running.
 */
#include "RunningServers.h"

#include "Activation.h"
#include "com/activation/publication.h"

bool LaunchServerRunning()
{
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(kLaunchProgId, &clsid))) return false;
    for (const auto& record : tarn::com::activation::ListPublications())
        if (record.clsid == clsid) return true;
    return false;
}
