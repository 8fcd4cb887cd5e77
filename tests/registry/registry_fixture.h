// A fresh private store for every test, and an owner for the handles a test opens.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"

// TearDown runs before a derived fixture's members are destroyed, so the store has left a test's
// file before the object that owns its directory goes.
class FreshStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tarn::registry::UseStore(":memory:"), ERROR_SUCCESS); }
    void TearDown() override { tarn::registry::UseStore(":memory:"); }
};

// Closes its handle once, on destruction; copying is disabled because two owners would close the
// same handle.
struct Key {
    HKEY h = nullptr;
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key()
    {
        if (h) RegCloseKey(h);
    }
    // Serves as the out parameter of the open calls. It does not close a handle already held, so
    // pass an empty Key.
    HKEY* operator&() { return &h; }
    operator HKEY() const { return h; }
};

inline LONG Create(HKEY parent, const char* path, Key& key, REGSAM access = KEY_READ | KEY_WRITE)
{
    return RegCreateKeyExA(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr);
}

inline LONG CreateOnly(HKEY parent, const char* path)
{
    Key key;
    return Create(parent, path, key);
}

inline LONG SetString(HKEY key, const char* name, const std::string& text)
{
    // The terminator is stored too: "first" takes 6 bytes.
    return RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text.c_str(), (DWORD)text.size() + 1);
}

inline std::string GetString(HKEY key, const char* name, LONG* rc)
{
    char buffer[512] = {};
    DWORD size = sizeof(buffer);
    *rc = RegQueryValueExA(key, name, nullptr, nullptr, (BYTE*)buffer, &size);
    return *rc == ERROR_SUCCESS ? std::string(buffer) : std::string();
}
