#include <cstdlib>
#include <cstring>

#include "base/faults.h"
#include "oleauto/oleauto.h"

namespace {

// The block: 4 spare bytes (so the characters are 8-aligned), the byte count, the
// characters, then two zero bytes.
constexpr size_t kHeader = 8;
constexpr size_t kMaxBytes = 0x7FFFFFF0;

BYTE* BlockOf(BSTR text) { return reinterpret_cast<BYTE*>(text) - kHeader; }

bool Planned(tarn::faults::Point service)
{
    uint32_t code;
    return tarn::faults::Take(service, &code);
}

// Copies `bytes` bytes from `source` (or zeroes when there is none) into a new BSTR.
BSTR Allocate(const void* source, size_t bytes)
{
    if (bytes > kMaxBytes) return nullptr;
    auto* block = static_cast<BYTE*>(std::calloc(1, kHeader + bytes + sizeof(OLECHAR) + 1));
    if (!block) return nullptr;
    uint32_t count = (uint32_t)bytes;
    std::memcpy(block + sizeof(uint32_t), &count, sizeof count);
    if (source && bytes) std::memcpy(block + kHeader, source, bytes);
    return reinterpret_cast<BSTR>(block + kHeader);
}

size_t Length(const OLECHAR* text)
{
    size_t length = 0;
    while (text[length]) ++length;
    return length;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text)
{
    if (Planned(tarn::faults::Point::SysAllocString) || !text) return nullptr;
    return Allocate(text, Length(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    if (Planned(tarn::faults::Point::SysAllocStringLen)) return nullptr;
    return Allocate(text, (size_t)length * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT byteLength)
{
    if (Planned(tarn::faults::Point::SysAllocStringByteLen)) return nullptr;
    return Allocate(bytes, byteLength);
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length)
{
    if (!target || Planned(tarn::faults::Point::SysReAllocStringLen)) return FALSE;
    // The new text may lie inside the old string, so the old one goes last.
    BSTR fresh = Allocate(text, (size_t)length * sizeof(OLECHAR));
    if (!fresh) return FALSE;
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

INT SysReAllocString(BSTR* target, const OLECHAR* text)
{
    if (!target || Planned(tarn::faults::Point::SysReAllocString)) return FALSE;
    BSTR fresh = text ? Allocate(text, Length(text) * sizeof(OLECHAR)) : nullptr;
    if (text && !fresh) return FALSE;
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

void SysFreeString(BSTR text)
{
    if (text) std::free(BlockOf(text));
}

UINT SysStringByteLen(BSTR text)
{
    if (!text) return 0;
    uint32_t count;
    std::memcpy(&count, BlockOf(text) + sizeof(uint32_t), sizeof count);
    return count;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }
