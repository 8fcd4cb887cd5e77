// One class of a server: how it registers, how its class object is made and published.
// A server lists its classes in a static table of these, ended by an all-zero entry.
#pragma once

#include "platform/system.h"

struct CategoryTableEntry;

typedef HRESULT (*UpdateRegistryFunc)(BOOL doRegister);
typedef HRESULT (*CreatorFunc)(IUnknown* outer, REFIID iid, void** object);
typedef HRESULT (*ClassObjectCreatorFunc)(CreatorFunc instanceCreator, REFIID iid, void** object);
typedef LPCSTR (*DescriptionFunc)();
typedef const CategoryTableEntry* (*CategoryTableFunc)();
typedef void (*ClassHookFunc)(bool starting);

struct ClassTableEntry {
    const CLSID* classId;                // null ends the table
    UpdateRegistryFunc updateRegistry;
    ClassObjectCreatorFunc createClassObject;
    CreatorFunc createInstance;          // handed to createClassObject
    IUnknown* cachedClassObject;
    DWORD registerCookie;                // from CoRegisterClassObject; 0 while unpublished
    DescriptionFunc getDescription;
    CategoryTableFunc getCategoryTable;
    ClassHookFunc classHook;
};
