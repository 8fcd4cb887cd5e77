// A reader of our own for the Windows build's image: its header fields, the libraries it
// imports, and its resource directory flattened to (type, name, language) -> bytes.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tarn::fixture {

// Parses a PE32 file held in memory by following the offsets in its headers, and leaves the
// results in public fields. Read does the work and fills the section table first, because Offset
// needs it to turn import and resource addresses into file positions. The small readers go through
// Fits, which records a read past the end in m_failed and lets them return zero or empty text;
// Read reports that at its close. Use a new object for each file, since Read appends to its lists
// and does not reset them.
class PeImage {
public:
    using Key = std::tuple<std::string, std::string, uint16_t>;

    uint16_t machine = 0;
    uint16_t optionalMagic = 0;
    uint16_t subsystem = 0;
    std::set<std::string> imports;  // lower case
    std::vector<std::string> sectionNames;  // long ones read from the string table
    std::map<Key, std::vector<unsigned char>> resources;

    bool Read(const std::vector<unsigned char>& file, std::string* error)
    {
        // Used only while Read runs; the results are copies, so the caller may pass a temporary.
        m_file = &file;
        // The DOS header keeps the position of the PE header at 0x3C. In a file too short for that
        // it reads as 0, and the signature check then fails.
        uint32_t pe = U32(0x3C);
        if (U16(0) != 0x5A4D || Bytes(pe, 4) != std::string("PE\0\0", 4)) return Fail(error, "not a PE image");
        machine = U16(pe + 4);
        uint16_t sectionCount = U16(pe + 6);
        uint16_t optionalSize = U16(pe + 20);
        uint32_t optional = pe + 24;
        optionalMagic = U16(optional);
        if (optionalMagic != 0x10B) return Fail(error, "not PE32");
        subsystem = U16(optional + 68);
        // In PE32 the data directories start 96 bytes into the optional header, 8 bytes each:
        // entry 1 is imports, at +8, and entry 2 resources, at +16.
        uint32_t directories = optional + 96;
        uint32_t importRva = U32(directories + 8);
        uint32_t resourceRva = U32(directories + 16);
        // The section table follows the optional header at its declared size, with 40 bytes per
        // section.
        for (uint32_t i = 0, at = optional + optionalSize; i < sectionCount; ++i, at += 40) {
            m_sections.push_back({U32(at + 12), std::max(U32(at + 8), U32(at + 16)), U32(at + 20)});
            std::string name = Bytes(at, 8);
            name = name.substr(0, name.find('\0'));
            // A long name ("/4") is an offset into the string table after the symbols.
            if (name.size() > 1 && name[0] == '/' && std::isdigit(static_cast<unsigned char>(name[1])))
                name = CString(U32(pe + 12) + U32(pe + 16) * 18 + static_cast<uint32_t>(std::stoul(name.substr(1))));
            sectionNames.push_back(name);
        }

        // Import descriptors are 20 bytes and end at one whose name address is 0. With no import
        // directory Offset gives 0 and the loop is skipped; reads past the end also give 0 and
        // stop it.
        for (uint32_t at = Offset(importRva); at && U32(at + 12); at += 20) {
            std::string name = CString(Offset(U32(at + 12)));
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            imports.insert(name);
        }
        m_resources = Offset(resourceRva);
        if (!m_resources) return Fail(error, "no resource directory");
        for (auto& [type, typeDir] : Directory(m_resources))
            for (auto& [name, nameDir] : Directory(m_resources + typeDir))
                for (auto& [language, leaf] : Directory(m_resources + nameDir)) {
                    // Directory offsets count from the start of the resource section, but the data
                    // entry found here holds an image address, which needs Offset.
                    uint32_t entry = m_resources + leaf;
                    resources[{type, name, static_cast<uint16_t>(std::stoul(language.substr(1)))}] =
                        std::vector<unsigned char>(m_file->begin() + Offset(U32(entry)),
                                                   m_file->begin() + Offset(U32(entry)) + U32(entry + 4));
                }
        if (m_failed) return Fail(error, "image cut short");
        return true;
    }

private:
    struct Section {
        uint32_t rva, size, raw;
    };

    bool Fail(std::string* error, const char* what)
    {
        *error = what;
        return false;
    }
    bool Fits(uint32_t at, uint32_t size)
    {
        // Compared by subtraction because at + size could wrap in 32 bits; the first test keeps
        // the subtraction from going below zero.
        bool fits = at <= m_file->size() && size <= m_file->size() - at;
        if (!fits) m_failed = true;
        return fits;
    }
    uint16_t U16(uint32_t at)
    {
        if (!Fits(at, 2)) return 0;
        return static_cast<uint16_t>((*m_file)[at] | (*m_file)[at + 1] << 8);
    }
    uint32_t U32(uint32_t at) { return U16(at) | static_cast<uint32_t>(U16(at + 2)) << 16; }
    std::string Bytes(uint32_t at, uint32_t size)
    {
        if (!Fits(at, size)) return {};
        return std::string(m_file->begin() + at, m_file->begin() + at + size);
    }
    std::string CString(uint32_t at)
    {
        std::string text;
        while (Fits(at, 1) && (*m_file)[at]) text.push_back(static_cast<char>((*m_file)[at++]));
        return text;
    }
    uint32_t Offset(uint32_t rva)
    {
        for (const Section& s : m_sections)
            if (rva >= s.rva && rva < s.rva + s.size) return rva - s.rva + s.raw;
        // 0 means that no section holds the address, and callers treat it as absent.
        return 0;
    }
    // One level of the resource tree: entry names ("#n" or the name) with their target offsets.
    std::vector<std::pair<std::string, uint32_t>> Directory(uint32_t at)
    {
        std::vector<std::pair<std::string, uint32_t>> entries;
        // Named entries and numbered ones are counted separately but stored in one run after the
        // 16-byte header.
        uint32_t count = U16(at + 12) + U16(at + 14);
        for (uint32_t i = 0; i < count && !m_failed; ++i) {
            uint32_t entry = at + 16 + i * 8;
            // The top bit of the target marks a subdirectory; it is masked off because Read
            // already knows the depth. In the name, the same bit marks an offset to a
            // length-prefixed UTF-16 string instead of a number.
            uint32_t name = U32(entry), target = U32(entry + 4) & 0x7FFFFFFF;
            std::string text;
            if (name & 0x80000000) {
                uint32_t string = m_resources + (name & 0x7FFFFFFF);
                for (uint16_t k = 0, n = U16(string); k < n; ++k) text.push_back(static_cast<char>(U16(string + 2 + 2 * k)));
            } else {
                text = "#" + std::to_string(name);
            }
            entries.emplace_back(text, target);
        }
        return entries;
    }

    const std::vector<unsigned char>* m_file = nullptr;
    std::vector<Section> m_sections;
    uint32_t m_resources = 0;
    bool m_failed = false;
};

}  // namespace tarn::fixture
