// The registry functions over the persistent store (one SQLite database).
//
// Where the store is: $TARN_REGISTRY (":memory:" gives a private in-memory store), else
// $XDG_DATA_HOME/tarn/registry.db (~/.local/share when XDG_DATA_HOME is unset). It opens at
// the first registry call. Choices where we differ from, or narrow, the Windows registry:
// - names keep their case and compare with ASCII case folding only;
// - a key name (one path component) is limited to 255 bytes of ANSI text, not characters, so
//   that a name always fits a MAX_PATH buffer; a longer one gets ERROR_INVALID_PARAMETER;
// - the seven roots are independent trees (HKCR is not a view of HKLM and HKCU), there is one
//   registry view, and keys have no class and no security beyond a read-only mark;
// - like Windows, the functions return their code and leave the thread's last error alone.
#pragma once

#include <chrono>
#include <string>

#include <sys/types.h>

#include "base/types.h"

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;
typedef FILETIME* LPFILETIME;

typedef LONG LSTATUS;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)
#define HKEY_PERFORMANCE_DATA ((HKEY)(ULONG_PTR)0x80000004u)
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)0x80000005u)
#define HKEY_DYN_DATA ((HKEY)(ULONG_PTR)0x80000006u)

// Access rights of a key handle.
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_WOW64_RES 0x0300u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE 0x20019u
#define KEY_ALL_ACCESS 0xF003Fu

// Value kinds.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_RESOURCE_LIST 8u
#define REG_FULL_RESOURCE_DESCRIPTOR 9u
#define REG_RESOURCE_REQUIREMENTS_LIST 10u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// Key options and create dispositions.
#define REG_OPTION_RESERVED 0u
#define REG_OPTION_NON_VOLATILE 0u
#define REG_OPTION_VOLATILE 1u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                        REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
LSTATUS RegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM view, DWORD reserved);
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved,
                      LPSTR keyClass, LPDWORD classChars, PFILETIME lastWrite);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD reserved,
                         LPDWORD subKeys, LPDWORD maxSubKeyChars, LPDWORD maxClassChars,
                         LPDWORD values, LPDWORD maxValueNameChars, LPDWORD maxValueBytes,
                         LPDWORD securityBytes, PFILETIME lastWrite);
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD size);
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameChars,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);

// Our own services around the store, for tools and tests.
namespace tarn::registry {

// Where the store is, or will be when it opens: the rule above. *fromAccount: whether the
// user's account gave it, with neither TARN_REGISTRY, an absolute XDG_DATA_HOME nor HOME set.
std::string StorePath(bool* fromAccount = nullptr);
// The home folder of this process's user in the system's account database; empty when unknown.
// Its own file: a statically linked program links one that reads /etc/passwd in its place.
std::string AccountHome();
// The home folder of `uid` in `path`, a file laid out as /etc/passwd; empty when it names none.
std::string HomeInAccountFile(const char* path, uid_t uid);
// Drops the open store and every handle of this process (later calls on them get
// ERROR_INVALID_HANDLE) and opens the store at `path` instead.
LSTATUS UseStore(const char* path);
// Marks the key `subKey` of `key` read-only, or writable again. A read-only key refuses
// opening for write access, new values, value deletion, new subkeys and its own deletion
// with ERROR_ACCESS_DENIED, also through handles opened before the mark.
LSTATUS SetReadOnly(HKEY key, LPCSTR subKey, bool readOnly);
// How long a writer waits for another's run before it gives up with ERROR_BUSY (20 s).
void SetWaitLimit(std::chrono::milliseconds limit);
// Opens the store now unless it is open, for a process that will read it soon and has a
// processor to spare meanwhile; a failure is left for the next call to meet.
void OpenAhead();

}  // namespace tarn::registry
