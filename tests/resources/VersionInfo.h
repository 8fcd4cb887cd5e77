// Readers for two resource formats: a string-table block and a version-information tree.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarn::fixture {

// Decodes resource bytes held in memory. Word joins two bytes, low byte first, and gives 0 where
// fewer than two remain, so both readers can run over truncated input without reading outside the
// buffer. StringBlock reads its strings one after another, while ParseVersionInfo descends three
// levels below the root, checks the length of each node before using it, and fills the caller's
// VersionInfo as it goes.
inline uint16_t Word(const std::vector<unsigned char>& bytes, size_t at)
{
    return at + 2 <= bytes.size() ? static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8) : 0;
}

// The 16 strings of a block, each a length and that many UTF-16 units.
inline std::vector<std::u16string> StringBlock(const std::vector<unsigned char>& bytes)
{
    // An empty slot has length 0 and still adds an empty string, so a string's index is its slot
    // in the block.
    std::vector<std::u16string> strings;
    size_t at = 0;
    while (at + 2 <= bytes.size() && strings.size() < 16) {
        uint16_t length = Word(bytes, at);
        at += 2;
        std::u16string text;
        for (uint16_t i = 0; i < length; ++i, at += 2) text.push_back(Word(bytes, at));
        strings.push_back(text);
    }
    return strings;
}

struct VersionInfo {
    uint32_t fixed[13] = {};
    std::u16string stringBlock;
    std::map<std::u16string, std::u16string> strings;
    uint32_t translation = 0;
};

// Walks the tree of (length, value length, type, key, value, children) nodes.
inline bool ParseVersionInfo(const std::vector<unsigned char>& bytes, VersionInfo* info, std::string* error)
{
    struct Node {
        size_t end, value, valueLength, children;
        bool text;
        std::u16string key;
    };
    // A header is three words, hence the minimum of 6. This also keeps the walks moving: a node of
    // length 0 would leave its sibling loop at the same offset for good.
    auto node = [&](size_t at, Node* n) {
        uint16_t length = Word(bytes, at);
        if (length < 6 || at + length > bytes.size()) return false;
        n->end = at + length;
        n->valueLength = Word(bytes, at + 2);
        n->text = Word(bytes, at + 4) == 1;
        n->key.clear();
        size_t p = at + 6;
        for (; p + 2 <= n->end && Word(bytes, p); p += 2) n->key.push_back(Word(bytes, p));
        // Steps over the key's terminator and rounds up to a multiple of 4. For the 15-unit root
        // key, p is 6 + 30 = 36, then 38, so the value starts at 40 and, with 52 bytes of value,
        // the children at 92.
        p = (p + 2 + 3) & ~size_t(3);
        n->value = p;
        // A text value gives its length in 16-bit units, a binary one in bytes.
        size_t valueBytes = n->text ? n->valueLength * 2 : n->valueLength;
        n->children = (p + valueBytes + 3) & ~size_t(3);
        return n->value <= n->end;
    };
    auto text = [&](size_t at, size_t units) {
        std::u16string value;
        for (size_t i = 0; i < units; ++i) {
            char16_t unit = Word(bytes, at + 2 * i);
            if (!unit) break;
            value.push_back(unit);
        }
        return value;
    };
    Node root;
    if (!node(0, &root) || root.key != u"VS_VERSION_INFO" || root.valueLength != 52) {
        *error = "no VS_VERSION_INFO with a fixed part";
        return false;
    }
    for (int i = 0; i < 13; ++i)
        info->fixed[i] = Word(bytes, root.value + 4 * i) | static_cast<uint32_t>(Word(bytes, root.value + 4 * i + 2)) << 16;
    for (size_t at = root.children; at < root.end;) {
        Node child;
        // A malformed node ends the walk of its level alone; what was gathered before it stays,
        // and the result is still true.
        if (!node(at, &child)) break;
        for (size_t inner = child.children; inner < child.end;) {
            Node block;
            if (!node(inner, &block)) break;
            if (child.key == u"StringFileInfo") {
                info->stringBlock = block.key;
                for (size_t s = block.children; s < block.end;) {
                    Node entry;
                    if (!node(s, &entry)) break;
                    // The copy stops at the first zero unit, so a terminator counted in the length
                    // is not stored. A repeated key keeps its last value.
                    info->strings[entry.key] = text(entry.value, entry.valueLength);
                    s = (entry.end + 3) & ~size_t(3);
                }
            } else if (child.key == u"VarFileInfo" && block.key == u"Translation") {
                info->translation = Word(bytes, block.value) | static_cast<uint32_t>(Word(bytes, block.value + 2)) << 16;
            }
            inner = (block.end + 3) & ~size_t(3);
        }
        at = (child.end + 3) & ~size_t(3);
    }
    return true;
}

}  // namespace tarn::fixture
