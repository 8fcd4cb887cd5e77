// Fixture executables for the resource services: a .res image built record by record, carried
// in the resource section of a minimal ELF file, as the build does for the real executable.
#pragma once

#include <elf.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system.h"

namespace tarn::fixture {

using Bytes = std::vector<unsigned char>;

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline void Put16(Bytes* out, uint16_t value)
{
    out->push_back(static_cast<unsigned char>(value));
    out->push_back(static_cast<unsigned char>(value >> 8));
}

inline void Put32(Bytes* out, uint32_t value)
{
    Put16(out, static_cast<uint16_t>(value));
    Put16(out, static_cast<uint16_t>(value >> 16));
}

inline void Pad4(Bytes* out)
{
    while (out->size() % 4) out->push_back(0);
}

// A type or name: "#id" gives an ordinal, anything else a UTF-16 name.
inline void PutName(Bytes* out, const std::string& name)
{
    if (!name.empty() && name[0] == '#') {
        Put16(out, 0xFFFF);
        Put16(out, static_cast<uint16_t>(std::stoul(name.substr(1))));
        return;
    }
    for (char c : name) Put16(out, static_cast<unsigned char>(c));
    Put16(out, 0);
}

class ResFile {
public:
    ResFile() { Add("#0", "#0", {}, 0); }  // the leading empty record of every .res file

    ResFile& Add(const std::string& type, const std::string& name, const Bytes& data, uint16_t language = 1033)
    {
        Bytes header;
        PutName(&header, type);
        PutName(&header, name);
        Pad4(&header);
        Put32(&header, 0);         // data version
        Put16(&header, 0x1030);    // memory flags
        Put16(&header, language);
        Put32(&header, 0);         // version
        Put32(&header, 0);         // characteristics
        Put32(&m_bytes, static_cast<uint32_t>(data.size()));
        Put32(&m_bytes, static_cast<uint32_t>(header.size() + 8));
        m_bytes.insert(m_bytes.end(), header.begin(), header.end());
        m_bytes.insert(m_bytes.end(), data.begin(), data.end());
        Pad4(&m_bytes);
        return *this;
    }
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// A 64-bit ELF file whose only content is a section with the given name and bytes.
// `emptyBefore` sections of no kind come between the null section and the named one.
inline Bytes ElfWithSection(const Bytes& content, const char* sectionName = TARN_RESOURCE_SECTION,
                            size_t emptyBefore = 0)
{
    std::string names = std::string(1, '\0') + sectionName + '\0' + ".shstrtab" + '\0';
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = static_cast<Elf64_Half>(3 + emptyBefore);
    header.e_shstrndx = static_cast<Elf64_Half>(2 + emptyBefore);

    Bytes file(sizeof header);
    size_t contentAt = file.size();
    file.insert(file.end(), content.begin(), content.end());
    size_t namesAt = file.size();
    file.insert(file.end(), names.begin(), names.end());
    while (file.size() % 8) file.push_back(0);
    header.e_shoff = file.size();
    std::memcpy(file.data(), &header, sizeof header);

    std::vector<Elf64_Shdr> sections(3 + emptyBefore);
    Elf64_Shdr& named = sections[1 + emptyBefore];
    named.sh_name = 1;
    named.sh_type = SHT_PROGBITS;
    named.sh_offset = contentAt;
    named.sh_size = content.size();
    Elf64_Shdr& nameTable = sections[2 + emptyBefore];
    nameTable.sh_name = static_cast<Elf64_Word>(2 + std::strlen(sectionName));
    nameTable.sh_type = SHT_STRTAB;
    nameTable.sh_offset = namesAt;
    nameTable.sh_size = names.size();
    const auto* raw = reinterpret_cast<const unsigned char*>(sections.data());
    file.insert(file.end(), raw, raw + sections.size() * sizeof(Elf64_Shdr));
    return file;
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of one resource of a file, through the services under test; empty when absent.
inline bool ReadResource(const std::string& path, LPCSTR type, LPCSTR name, Bytes* out)
{
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return false;
    HRSRC resource = FindResourceA(module, name, type);
    HGLOBAL data = resource ? LoadResource(module, resource) : nullptr;
    if (data) {
        auto* bytes = static_cast<const unsigned char*>(LockResource(data));
        out->assign(bytes, bytes + SizeofResource(module, resource));
    }
    FreeLibrary(module);
    return data != nullptr;
}

}  // namespace tarn::fixture
