// The home folder of an account in a file laid out as /etc/passwd, for a program that cannot ask
// the C library's account sources.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "registry/registry.h"

namespace tarn::registry {

std::string HomeInAccountFile(const char* path, uid_t uid)
{
    FILE* accounts = std::fopen(path, "re");
    if (!accounts) return "";
    std::string home;
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, accounts) > 0) {
        line[std::strcspn(line, "\r\n")] = '\0';
        // name:password:uid:gid:comment:home:shell
        char* fields[7] = {};
        char* at = line;
        int count = 0;
        for (; count < 7 && at; ++count) {
            fields[count] = at;
            at = std::strchr(at, ':');
            if (at) *at++ = '\0';
        }
        if (count < 6 || !*fields[2] || !std::strchr("0123456789", *fields[2])) continue;
        char* end = nullptr;
        const unsigned long long id = std::strtoull(fields[2], &end, 10);
        if (*end != '\0' || id != (unsigned long long)uid) continue;
        home = fields[5];
        break;
    }
    std::free(line);
    std::fclose(accounts);
    return home;
}

}  // namespace tarn::registry
