#include "KeyPath.h"

#include "registrar/RootKeyNames.h"

std::string KeyPath::FullName() const
{
    std::string name = RootKeyLongName(root);
    return subKey.empty() ? name : name + "\\" + subKey;
}

bool ParseKeyPath(const std::string& text, KeyPath* path)
{
    size_t slash = text.find('\\');
    path->root = RootKeyFromName(text.substr(0, slash).c_str());
    path->subKey = slash == std::string::npos ? std::string() : text.substr(slash + 1);
    return path->root != nullptr;
}
