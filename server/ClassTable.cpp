#include "server/ClassTable.h"

#include "launch/Identifiers.h"
#include "launch/Launch.h"
#include "launch/LaunchClassObject.h"

namespace {

// Launch has no description, no component categories and nothing to do at start or end.
LPCSTR NoDescription() { return nullptr; }
const CategoryTableEntry* NoCategories() { return nullptr; }
void NoHook(bool) {}

}  // namespace

ClassTableEntry ClassTable[] = {
    {&CLSID_Launch, &CLaunch::RunClassScript, &CLaunchClassObject::Create, &CLaunch::CreateInstance, nullptr, 0,
     &NoDescription, &NoCategories, &NoHook},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
};
