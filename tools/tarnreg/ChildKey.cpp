/*
 * Opens or creates one subkey, running the call under code page 932 when the name holds a
 * backslash character in the current one. WithWholeName switches the page, makes the call and then
 * sets the previous page again.
 */
#include "ChildKey.h"

namespace {

bool HasBackslashCharacter(const std::string& name)
{
    for (LPCSTR at = name.c_str(); *at; at = CharNextA(at))
        if (*at == '\\') return true;
    return false;
}

template <typename Step>
LONG WithWholeName(const std::string& name, Step step)
{
    if (!HasBackslashCharacter(name)) return step();
    UINT codePage = GetACP();
    if (codePage == 932 || !tarn::SetAnsiCodePage(932)) return ERROR_INVALID_PARAMETER;
    // The name is tested again, now under 932: 83 5C is one character there, but a true backslash
    // still splits and is refused.
    LONG rc = HasBackslashCharacter(name) ? ERROR_INVALID_PARAMETER : step();
    tarn::SetAnsiCodePage(codePage);
    return rc;
}

}  // namespace

LONG OpenChild(HKEY parent, const std::string& name, REGSAM access, CKeyHolder* child)
{
    return WithWholeName(name, [&] { return child->OpenKey(parent, name.c_str(), access); });
}

LONG CreateChild(HKEY parent, const std::string& name, CKeyHolder* child)
{
    return WithWholeName(name, [&] { return child->CreateKey(parent, name.c_str(), KEY_READ | KEY_WRITE); });
}
