#include <iconv.h>

#include <array>
#include <mutex>
#include <vector>

#include "text/code_page.h"

namespace tarn::text {
namespace {

bool IsShiftJisLead(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

// One conversion through iconv: the bytes of `in` in one encoding to the bytes of the other.
bool Convert(iconv_t converter, const std::string& in, std::string& out)
{
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char buffer[16];
    char* source = const_cast<char*>(in.data());
    size_t sourceLeft = in.size();
    char* target = buffer;
    size_t targetLeft = sizeof buffer;
    if (iconv(converter, &source, &sourceLeft, &target, &targetLeft) == static_cast<size_t>(-1)) return false;
    if (sourceLeft != 0) return false;
    out.assign(buffer, target);
    return true;
}

std::string Utf32(char32_t c)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((c >> (8 * i)) & 0xFF);
    return bytes;
}

char32_t FromUtf32(const std::string& bytes)
{
    if (bytes.size() != 4) return kNoCharacter;
    char32_t c = 0;
    for (int i = 3; i >= 0; --i) c = (c << 8) | static_cast<unsigned char>(bytes[i]);
    return c;
}

// Windows' table for 932, read once from the system's converter into lookup tables, so that
// a conversion never waits on iconv and every thread shares one immutable table.
class ShiftJisCodePage final : public CodePage {
public:
    bool Load()
    {
        iconv_t toUnicode = iconv_open("UTF-32LE", "CP932");
        iconv_t fromUnicode = iconv_open("CP932", "UTF-32LE");
        bool loaded = toUnicode != reinterpret_cast<iconv_t>(-1) && fromUnicode != reinterpret_cast<iconv_t>(-1);
        if (loaded) Fill(toUnicode, fromUnicode);
        if (toUnicode != reinterpret_cast<iconv_t>(-1)) iconv_close(toUnicode);
        if (fromUnicode != reinterpret_cast<iconv_t>(-1)) iconv_close(fromUnicode);
        return loaded;
    }

    bool IsLeadByte(BYTE byte) const override { return IsShiftJisLead(byte); }

    // Like Windows' CharNextA: a lead byte takes the next byte with it, whatever it is, unless
    // that is the NUL.
    size_t CharLength(const unsigned char* p, size_t available) const override
    {
        return IsShiftJisLead(p[0]) && available >= 2 && p[1] != 0 ? 2 : 1;
    }

    char32_t Decode(const unsigned char* p, size_t length) const override
    {
        if (length == 1) return single_[p[0]];
        char16_t unit = double_[DoubleIndex(p[0], p[1])];
        return unit ? unit : kNoCharacter;
    }

    bool Encode(char32_t c, std::string& out) const override
    {
        if (c > 0xFFFF || encoded_[c] == 0) return false;
        uint16_t code = encoded_[c];
        if (code & kDoubleMark) out += static_cast<char>(code >> 8);
        out += static_cast<char>(code & 0xFF);
        return true;
    }

    char32_t Replacement() const override { return 0x30FB; }
    bool IsUnicode() const override { return false; }

private:
    // Encoded single bytes are kept as 0x01nn, double bytes as themselves (lead >= 0x81), so
    // that 0 stays free to mean "none".
    static constexpr uint16_t kSingleMark = 0x0100;
    static constexpr uint16_t kDoubleMark = 0x8000;

    static size_t DoubleIndex(unsigned char lead, unsigned char trail) { return (lead - 0x81) * 256 + trail; }

    void Fill(iconv_t toUnicode, iconv_t fromUnicode)
    {
        std::string out;
        single_.fill(kNoCharacter);
        for (int byte = 0; byte < 256; ++byte) {
            if (IsShiftJisLead(static_cast<unsigned char>(byte))) continue;
            if (Convert(toUnicode, std::string(1, static_cast<char>(byte)), out)) single_[byte] = FromUtf32(out);
        }
        double_.assign(DoubleIndex(0xFC, 0xFF) + 1, 0);
        for (int lead = 0x81; lead <= 0xFC; ++lead) {
            if (!IsShiftJisLead(static_cast<unsigned char>(lead))) continue;
            for (int trail = 0x40; trail <= 0xFC; ++trail) {
                std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
                if (!Convert(toUnicode, pair, out)) continue;
                char32_t c = FromUtf32(out);
                if (c != kNoCharacter && c <= 0xFFFF) double_[DoubleIndex(lead, trail)] = static_cast<char16_t>(c);
            }
        }
        // The way back comes from the converter too: where several byte pairs read as one
        // code point, it knows which one Windows writes.
        encoded_.assign(0x10000, 0);
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            if (!Convert(fromUnicode, Utf32(c), out)) continue;
            auto first = static_cast<unsigned char>(out[0]);
            if (out.size() == 1) encoded_[c] = kSingleMark | first;
            if (out.size() == 2) encoded_[c] = static_cast<uint16_t>((first << 8) | static_cast<unsigned char>(out[1]));
        }
    }

    std::array<char32_t, 256> single_{};
    std::vector<char16_t> double_;
    std::vector<uint16_t> encoded_;
};

}  // namespace

const CodePage* ShiftJis()
{
    static ShiftJisCodePage page;
    static bool loaded = page.Load();
    return loaded ? &page : nullptr;
}

}  // namespace tarn::text
