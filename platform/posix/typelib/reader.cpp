// Reading the compiled "MSFT" type-library format. Every offset in the file is checked before
// use: a library comes from a file or resource that anyone may have damaged.
#include <cstring>
#include <map>

#include "typelib/model.h"

namespace tarn::typelib {
namespace {

// Returned when a count, offset, length or enum value read from the file does not fit. A wrong
// signature or format word gives TYPE_E_UNSUPFORMAT instead.
constexpr HRESULT kBadData = TYPE_E_INVDATAREAD;
constexpr size_t kHeaderSize = 0x54;
constexpr size_t kTypeInfoSize = 0x64;
// Sets both the size of segments_ and the number of 16-byte directory entries ReadHeader demands,
// so the two cannot drift apart.
constexpr int kSegments = 15;
// Bounds the recursion in ReadType, since a damaged descriptor can refer to itself or to one of
// its ancestors.
constexpr int kMaxTypeDepth = 16;

// Each value is a position in the file's segment directory, so the numbers are part of the format
// and the gaps must stay. ReadHeader range-checks the skipped entries too, but nothing here reads
// their contents.
enum SegmentIndex {
    kTypeInfoSeg = 0,
    kImpInfoSeg = 1,
    kImpFilesSeg = 2,
    kRefTabSeg = 3,
    kGuidSeg = 5,
    kNameSeg = 7,
    kStringSeg = 8,
    kTypeDescSeg = 9,
    kArrayDescSeg = 10,
    kCustDataSeg = 11,
};

// Both fields are absolute file values. A segment missing from the file keeps length 0, so
// InSegment refuses a request for one or more bytes of it.
struct Segment {
    size_t offset = 0;
    size_t length = 0;
};

// Library text is 8-bit; names are ASCII in practice, anything else is taken as Latin-1.
std::u16string Widen(const uint8_t* text, size_t length)
{
    std::u16string wide(length, u'\0');
    for (size_t i = 0; i < length; ++i) wide[i] = text[i];
    return wide;
}

// Decodes one library image held in a buffer it borrows. ReadHeader must run first: it fills the
// segment table, the type count and the IDispatch reference that the other methods depend on.
// After that, references are resolved through InSegment, which yields absolute positions for At.
// Text is copied out by Widen, so the decoded names and strings do not point into the buffer.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    HRESULT Read(Library& library);

private:
    // The subtraction comes after offset <= size_, so it cannot wrap; testing offset + length <=
    // size_ could overflow and accept a huge length.
    bool Has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }

    // Copies with memcpy because records may lie at unaligned addresses, and takes the bytes in
    // host order. When the range does not fit, `value` keeps what the caller put there. Many
    // callers ignore the result because a preceding InSegment, Has or record-size check already
    // covers the read.
    template <typename T>
    bool At(size_t offset, T& value) const
    {
        if (!Has(offset, sizeof(T))) return false;
        std::memcpy(&value, data_ + offset, sizeof(T));
        return true;
    }

    // An offset inside a segment, checked to leave `length` bytes before the segment's end.
    bool InSegment(int segment, int64_t offset, size_t length, size_t& absolute) const
    {
        // The offset is 64-bit so that callers can add a record's fixed part to an int32 offset
        // without overflow. For a 16-byte segment, offset 12 with length 8 fails because 8 > 16 -
        // 12. Since ReadHeader has checked that each segment lies within the file, a position
        // accepted here lies within it too.
        const Segment& s = segments_[segment];
        if (offset < 0 || (uint64_t)offset > s.length || length > s.length - (size_t)offset) return false;
        absolute = s.offset + (size_t)offset;
        return true;
    }

    HRESULT ReadHeader(Library& library);
    HRESULT ReadName(int32_t offset, std::u16string& name) const;
    HRESULT ReadString(int32_t offset, std::optional<std::u16string>& text) const;
    HRESULT ReadGuid(int32_t offset, GUID& guid) const;
    HRESULT ReadType(int32_t encoding, TypeShape& type, int depth) const;
    HRESULT ReadConstant(int32_t encoding, Constant& constant) const;
    HRESULT ReadImports(Library& library) const;
    HRESULT ReadTypeInfo(size_t index, TypeDescription& type) const;
    HRESULT ReadImplTypes(TYPEKIND kind, int32_t datatype1, WORD count, TypeDescription& type) const;
    HRESULT ReadMembers(size_t block, WORD functions, WORD variables, TypeDescription& type) const;
    HRESULT ReadFunction(size_t record, size_t recordEnd, Function& function) const;
    HRESULT ReadVariable(size_t record, size_t recordEnd, Variable& variable) const;

    const uint8_t* data_;
    size_t size_;
    size_t typeInfoCount_ = 0;
    // The library's reference to IDispatch, used by ReadImplTypes as the base of a dispinterface
    // or interface that names none; -1 means the library has no such reference.
    int32_t dispatchHref_ = -1;
    Segment segments_[kSegments];
};

// The header must come first, because imports and type records are found through its segment
// table. The first failure stops the work and leaves `library` partly filled, so its contents
// count only when the result is a success.
HRESULT Reader::Read(Library& library)
{
    HRESULT hr = ReadHeader(library);
    if (FAILED(hr)) return hr;
    hr = ReadImports(library);
    if (FAILED(hr)) return hr;
    library.types.resize(typeInfoCount_);
    for (size_t i = 0; i < typeInfoCount_; ++i) {
        hr = ReadTypeInfo(i, library.types[i]);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT Reader::ReadHeader(Library& library)
{
    // Only the signature and the format word are needed at first, so a short file of another
    // format is reported as unsupported, not as damaged. The full header size is required only
    // once both have matched.
    if (size_ < 8) return kBadData;
    if (std::memcmp(data_, "MSFT", 4) != 0) return TYPE_E_UNSUPFORMAT;
    uint32_t format = 0, lcid = 0, varflags = 0, version = 0, flags = 0, helpContext = 0;
    int32_t libid = -1, count = 0, helpString = -1, name = -1, helpFile = -1;
    At(4, format);
    if (format != 0x00010002) return TYPE_E_UNSUPFORMAT;
    if (size_ < kHeaderSize) return kBadData;
    At(0x08, libid);
    At(0x10, lcid);
    At(0x14, varflags);
    At(0x18, version);
    At(0x1C, flags);
    At(0x20, count);
    At(0x24, helpString);
    At(0x2C, helpContext);
    At(0x38, name);
    At(0x3C, helpFile);
    At(0x4C, dispatchHref_);
    // The record index lives in 16 bits of each record's first word.
    if (count < 0 || count > 0xFFFF) return kBadData;
    typeInfoCount_ = (size_t)count;

    // The directory follows the fixed header, an extra word present when bit 0x100 is set, and one
    // word per type. With that bit and three types it starts at 84 + 4 + 12 = 100. A wrong start
    // would make every segment position meaningless.
    size_t directory = kHeaderSize + ((varflags & 0x100) ? 4 : 0) + 4 * typeInfoCount_;
    if (!Has(directory, kSegments * 16)) return kBadData;
    for (int i = 0; i < kSegments; ++i) {
        int32_t offset = 0, length = 0;
        At(directory + 16 * i, offset);
        At(directory + 16 * i + 4, length);
        // An offset of -1 marks a segment the file does not have. It is skipped before the range
        // check, which would otherwise reject the whole library.
        if (offset == -1) continue;
        if (offset < 0 || length < 0 || !Has((size_t)offset, (size_t)length)) return kBadData;
        segments_[i] = {(size_t)offset, (size_t)length};
    }
    // This check lets ReadTypeInfo compute a record's position from its index and read its fields
    // without testing each one.
    if (segments_[kTypeInfoSeg].length < typeInfoCount_ * kTypeInfoSize) return kBadData;

    library.lcid = lcid;
    // The low four bits can hold values beyond the last SYSKIND, so they are compared before the
    // cast.
    if ((varflags & 0xF) > SYS_WIN64) return TYPE_E_UNSUPFORMAT;
    library.syskind = (SYSKIND)(varflags & 0xF);
    // The major number is in the low half: 0x00020001 is version 1.2.
    library.major = (WORD)(version & 0xFFFF);
    library.minor = (WORD)(version >> 16);
    library.flags = (WORD)flags;
    library.helpContext = helpContext;
    // GUID, name and string lookups need the segment table, so they come after the directory loop.
    // A libid offset of -1 is accepted and leaves library.libid as it was.
    HRESULT hr = libid == -1 ? S_OK : ReadGuid(libid, library.libid);
    if (FAILED(hr)) return hr;
    hr = ReadName(name, library.name);
    if (FAILED(hr)) return hr;
    hr = ReadString(helpString, library.docString);
    if (FAILED(hr)) return hr;
    return ReadString(helpFile, library.helpFile);
}

// A name record has 12 bytes ahead of its text, with the length in the byte at 8. The range is
// checked twice, first for that fixed part and then for the text, because the length can be
// trusted to exist only after the first check. Offset -1 means no name and gives an empty one.
HRESULT Reader::ReadName(int32_t offset, std::u16string& name) const
{
    name.clear();
    if (offset == -1) return S_OK;
    size_t record;
    uint8_t length = 0;
    if (!InSegment(kNameSeg, offset, 12, record)) return kBadData;
    At(record + 8, length);
    if (!InSegment(kNameSeg, (int64_t)offset + 12, length, record)) return kBadData;
    name = Widen(data_ + record, length);
    return S_OK;
}

// The text follows a 16-bit length. Offset -1 leaves `text` without a value, while a record of
// length 0 gives an empty string, so callers can tell an absent string from an empty one.
HRESULT Reader::ReadString(int32_t offset, std::optional<std::u16string>& text) const
{
    text.reset();
    if (offset == -1) return S_OK;
    size_t record;
    uint16_t length = 0;
    if (!InSegment(kStringSeg, offset, 2, record)) return kBadData;
    At(record, length);
    if (!InSegment(kStringSeg, (int64_t)offset + 2, length, record)) return kBadData;
    text = Widen(data_ + record, length);
    return S_OK;
}

HRESULT Reader::ReadGuid(int32_t offset, GUID& guid) const
{
    size_t record;
    if (!InSegment(kGuidSeg, offset, 16, record)) return kBadData;
    At(record, guid.Data1);
    At(record + 4, guid.Data2);
    At(record + 6, guid.Data3);
    std::memcpy(guid.Data4, data_ + record + 8, 8);
    return S_OK;
}

// A negative encoding holds a simple type in its low 16 bits; any other is an offset to an 8-byte
// descriptor whose second word depends on the type: the encoding of the pointed-to or element
// type, a type reference, or an array descriptor's offset. Callers start at depth 0 and each
// nested level adds one, so a chain deeper than kMaxTypeDepth ends in kBadData instead of
// exhausting the stack.
HRESULT Reader::ReadType(int32_t encoding, TypeShape& type, int depth) const
{
    if (depth > kMaxTypeDepth) return kBadData;
    if (encoding < 0) {
        type.vt = (VARTYPE)(encoding & 0xFFFF);
        VARTYPE base = type.vt & VT_TYPEMASK;
        // These four types need a further reference, which the inline form has no room for.
        // Accepting one would give a shape without its `inner` or `href`.
        if (base == VT_PTR || base == VT_SAFEARRAY || base == VT_CARRAY || base == VT_USERDEFINED)
            return kBadData;
        return S_OK;
    }
    size_t record;
    uint16_t vt = 0;
    int32_t reference = 0;
    if (!InSegment(kTypeDescSeg, encoding, 8, record)) return kBadData;
    At(record, vt);
    At(record + 4, reference);
    type.vt = vt & VT_TYPEMASK;
    switch (type.vt) {
    case VT_PTR:
    case VT_SAFEARRAY:
        type.inner.resize(1);
        return ReadType(reference, type.inner[0], depth + 1);
    case VT_USERDEFINED:
        type.href = (HREFTYPE)reference;
        return S_OK;
    case VT_CARRAY: {
        size_t array;
        int32_t element = 0;
        uint16_t dimensions = 0;
        if (!InSegment(kArrayDescSeg, reference, 8, array)) return kBadData;
        At(array, element);
        At(array + 4, dimensions);
        // The 8-byte head, which holds the element type and the dimension count, is followed by 8
        // bytes per dimension. Two dimensions therefore need 16 bytes from reference + 8. The
        // whole range is checked here, so the loop's reads need no tests, and `array` now points
        // at the first bound.
        if (dimensions == 0 || !InSegment(kArrayDescSeg, (int64_t)reference + 8, 8u * dimensions, array))
            return kBadData;
        for (uint16_t d = 0; d < dimensions; ++d) {
            SAFEARRAYBOUND bound{};
            At(array + 8 * d, bound.cElements);
            At(array + 8 * d + 4, bound.lLbound);
            type.bounds.push_back(bound);
        }
        type.inner.resize(1);
        return ReadType(element, type.inner[0], depth + 1);
    }
    default:
        return S_OK;
    }
}

// A small constant is packed into the encoding itself; others are stored in the custom-data
// segment as a 16-bit type followed by the value. Integers of every width end up in the 64-bit
// `number`, strings in `text`.
HRESULT Reader::ReadConstant(int32_t encoding, Constant& constant) const
{
    if (encoding < 0) {
        // Bits 26 to 30 are the type and the low 26 bits the value, which is not sign-extended.
        // For 0x8C000005 the type is 3 (VT_I4) and the number 5.
        constant.vt = (VARTYPE)((encoding >> 26) & 0x1F);
        constant.number = encoding & 0x03FFFFFF;
        return S_OK;
    }
    size_t record;
    uint16_t vt = 0;
    if (!InSegment(kCustDataSeg, encoding, 2, record)) return kBadData;
    At(record, vt);
    size_t width = 0;
    switch (vt) {
    case VT_I1: case VT_UI1: width = 1; break;
    case VT_I2: case VT_UI2: case VT_BOOL: width = 2; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: width = 4; break;
    case VT_I8: case VT_UI8: width = 8; break;
    case VT_BSTR: {
        uint32_t length = 0;
        // The string's 32-bit length follows the 2-byte type, and its text follows the length,
        // hence the offsets 2 and 6.
        if (!InSegment(kCustDataSeg, (int64_t)encoding + 2, 4, record)) return kBadData;
        At(record, length);
        if (!InSegment(kCustDataSeg, (int64_t)encoding + 6, length, record)) return kBadData;
        constant.vt = VT_BSTR;
        constant.text = Widen(data_ + record, length);
        return S_OK;
    }
    default:
        // A constant of a type we do not hand out: the library stays usable without it.
        constant.vt = VT_EMPTY;
        return S_OK;
    }
    if (!InSegment(kCustDataSeg, (int64_t)encoding + 2, width, record)) return kBadData;
    // Starting from zero leaves the upper bytes clear, which is already the right result for
    // unsigned types.
    uint64_t raw = 0;
    std::memcpy(&raw, data_ + record, width);
    bool isSigned = vt == VT_I1 || vt == VT_I2 || vt == VT_I4 || vt == VT_INT || vt == VT_I8 || vt == VT_BOOL ||
                    vt == VT_ERROR;
    // Extends the sign to 64 bits. A VT_I2 stored as 0xFFFE has bit 15 set, so ~0ull << 16 is
    // added and the number becomes -2; a VT_UI2 with the same bytes stays 65534. Width 8 is left
    // out because it needs no extension and a shift by 64 is undefined.
    if (isSigned && width < 8 && (raw >> (8 * width - 1)) & 1) raw |= ~0ull << (8 * width);
    constant.vt = vt;
    constant.number = (int64_t)raw;
    return S_OK;
}

// Walks the 12-byte import records, adding one ImportedType for each and one ImportedLibrary for
// each distinct file offset. Bytes at the end that do not make a whole record are ignored.
HRESULT Reader::ReadImports(Library& library) const
{
    // Maps an offset in the import-files segment to an index in library.imports, so that types
    // from the same file share one entry.
    std::map<int32_t, size_t> files;
    const Segment& infos = segments_[kImpInfoSeg];
    for (size_t entry = 0; entry + 12 <= infos.length; entry += 12) {
        uint8_t flags = 0;
        int32_t file = 0, reference = 0;
        At(infos.offset + entry + 2, flags);
        At(infos.offset + entry + 4, file);
        At(infos.offset + entry + 8, reference);

        auto known = files.find(file);
        if (known == files.end()) {
            size_t record;
            int32_t libid = 0;
            uint16_t major = 0, minor = 0, sizeField = 0;
            ImportedLibrary imported;
            if (!InSegment(kImpFilesSeg, file, 14, record)) return kBadData;
            At(record, libid);
            At(record + 4, imported.lcid);
            At(record + 8, major);
            At(record + 10, minor);
            At(record + 12, sizeField);
            imported.major = major;
            imported.minor = minor;
            HRESULT hr = ReadGuid(libid, imported.libid);
            if (FAILED(hr)) return hr;
            // The length is stored above the two lowest bits: a field of 0x31 gives 12 characters.
            size_t nameLength = sizeField >> 2;
            if (!InSegment(kImpFilesSeg, (int64_t)file + 14, nameLength, record)) return kBadData;
            imported.file = Widen(data_ + record, nameLength);
            // The index is taken before the push_back, when size() is still the position the new
            // entry will get.
            known = files.emplace(file, library.imports.size()).first;
            library.imports.push_back(std::move(imported));
        }

        ImportedType type;
        // A reference to an imported type is its record's offset with bit 0 set. Records are 12
        // bytes, so that bit is free: the second one has href 12 | 1 = 13.
        type.href = (HREFTYPE)(entry | 1);
        type.library = known->second;
        // Bit 0 chooses how the type is identified in its library: by a GUID when set, by its
        // index when clear. A GUID reference of -1 is accepted and the type is kept without one.
        if (flags & 1) {
            if (reference != -1) {
                GUID guid{};
                HRESULT hr = ReadGuid(reference, guid);
                if (FAILED(hr)) return hr;
                type.guid = guid;
            }
        } else {
            type.index = reference;
        }
        library.importedTypes.push_back(type);
    }
    return S_OK;
}

// Requires index < typeInfoCount_, which ReadHeader has matched against the segment's length.
HRESULT Reader::ReadTypeInfo(size_t index, TypeDescription& type) const
{
    size_t record = segments_[kTypeInfoSeg].offset + index * kTypeInfoSize;
    uint32_t kindWord = 0, counts = 0, flags = 0, version = 0, helpContext = 0, instanceSize = 0;
    int32_t members = 0, guid = -1, name = -1, docString = -1, datatype1 = -1;
    uint16_t implCount = 0, vtableSize = 0;
    At(record, kindWord);
    At(record + 0x04, members);
    At(record + 0x18, counts);
    At(record + 0x2C, guid);
    At(record + 0x30, flags);
    At(record + 0x34, name);
    At(record + 0x38, version);
    At(record + 0x3C, docString);
    At(record + 0x44, helpContext);
    At(record + 0x4C, implCount);
    At(record + 0x4E, vtableSize);
    At(record + 0x50, instanceSize);
    At(record + 0x54, datatype1);

    // One word holds the kind in bits 0 to 3 and the alignment in bits 11 to 15: 0x2003 is kind 3,
    // an interface, with alignment 4.
    type.kind = (TYPEKIND)(kindWord & 0xF);
    if (type.kind >= TKIND_MAX) return kBadData;
    type.alignment = (WORD)((kindWord >> 11) & 0x1F);
    type.flags = (WORD)flags;
    type.major = (WORD)(version & 0xFFFF);
    type.minor = (WORD)(version >> 16);
    type.helpContext = helpContext;
    type.instanceSize = instanceSize;
    type.vtableSize = vtableSize;
    HRESULT hr = guid == -1 ? S_OK : ReadGuid(guid, type.guid);
    if (FAILED(hr)) return hr;
    hr = ReadName(name, type.name);
    if (FAILED(hr)) return hr;
    hr = ReadString(docString, type.docString);
    if (FAILED(hr)) return hr;
    // The meaning of datatype1 depends on the kind: the first implementation record for a coclass,
    // the base's reference for an interface or dispinterface, and a type encoding for an alias. It
    // must not be interpreted before the kind is known.
    hr = ReadImplTypes(type.kind, datatype1, implCount, type);
    if (FAILED(hr)) return hr;
    if (type.kind == TKIND_ALIAS) {
        hr = ReadType(datatype1, type.alias, 0);
        if (FAILED(hr)) return hr;
    }
    // Functions are counted in the low half and variables in the high half, so 0x00020005 means
    // five and two. A type with neither returns before its member offset is looked at.
    WORD functions = (WORD)(counts & 0xFFFF), variables = (WORD)(counts >> 16);
    if (functions + variables == 0) return S_OK;
    if (members < 0) return kBadData;
    return ReadMembers((size_t)members, functions, variables, type);
}

HRESULT Reader::ReadImplTypes(TYPEKIND kind, int32_t datatype1, WORD count, TypeDescription& type) const
{
    if (count == 0) return S_OK;
    if (kind == TKIND_COCLASS) {
        // Implementation records form a linked list, each giving the offset of the next. The loop
        // is bounded by `count`, so a list that loops back still ends, and the last record's link
        // is never followed. A list shorter than `count` fails as soon as its end marker or a bad
        // link is used as an offset.
        int32_t next = datatype1;
        for (WORD i = 0; i < count; ++i) {
            size_t record;
            ImplType impl;
            if (!InSegment(kRefTabSeg, next, 16, record)) return kBadData;
            At(record, impl.href);
            At(record + 4, impl.flags);
            At(record + 12, next);
            type.implTypes.push_back(impl);
        }
        return S_OK;
    }
    if (kind == TKIND_INTERFACE || kind == TKIND_DISPATCH) {
        // A pure dispinterface names no base; its base is the library's IDispatch.
        int32_t base = datatype1 != -1 ? datatype1 : dispatchHref_;
        if (base != -1) type.implTypes.push_back({(HREFTYPE)base, 0});
    }
    return S_OK;
}

// `block` is an absolute file offset, not one inside a segment. There the block holds a byte
// count, that many bytes of records, and then three parallel arrays with one word per member: ids,
// names and record offsets. Functions come before variables in all three.
HRESULT Reader::ReadMembers(size_t block, WORD functions, WORD variables, TypeDescription& type) const
{
    uint32_t recordBytes = 0;
    size_t count = (size_t)functions + variables;
    if (!At(block, recordBytes)) return kBadData;
    size_t records = block + 4;
    if (!Has(records, recordBytes)) return kBadData;
    size_t arrays = records + recordBytes;
    if (!Has(arrays, 12 * count)) return kBadData;

    for (size_t i = 0; i < count; ++i) {
        int32_t memid = 0, name = -1, offset = 0;
        At(arrays + 4 * i, memid);
        // With three members the ids start at 0, the names at 12 and the offsets at 24 from
        // `arrays`.
        At(arrays + 4 * (count + i), name);
        At(arrays + 4 * (2 * count + i), offset);
        // An offset must fall before recordEnd, because ReadFunction and ReadVariable subtract the
        // record's start from that end without a check of their own.
        if (offset < 0 || (uint32_t)offset >= recordBytes) return kBadData;
        std::u16string memberName;
        HRESULT hr = ReadName(name, memberName);
        if (FAILED(hr)) return hr;
        if (i < functions) {
            Function function;
            hr = ReadFunction(records + offset, records + recordBytes, function);
            if (FAILED(hr)) return hr;
            function.memid = memid;
            function.name = std::move(memberName);
            type.functions.push_back(std::move(function));
        } else {
            Variable variable;
            hr = ReadVariable(records + offset, records + recordBytes, variable);
            if (FAILED(hr)) return hr;
            variable.memid = memid;
            variable.name = std::move(memberName);
            type.variables.push_back(std::move(variable));
        }
    }
    return S_OK;
}

// A function record is read from both ends: 0x18 fixed bytes at the front, parameters at the back,
// default values just before them when present, and optional words filling what remains between.
// ReadMembers adds the id and name, which are stored outside the record.
HRESULT Reader::ReadFunction(size_t record, size_t recordEnd, Function& function) const
{
    uint16_t size = 0, paramCount = 0;
    int32_t result = 0;
    uint32_t flags = 0, bits = 0;
    int16_t oVft = 0, optional = 0;
    At(record, size);
    if (size < 0x18 || size > recordEnd - record) return kBadData;
    At(record + 0x04, result);
    At(record + 0x08, flags);
    At(record + 0x0C, oVft);
    At(record + 0x10, bits);
    At(record + 0x14, paramCount);
    At(record + 0x16, optional);

    size_t fixedEnd = record + 0x18, end = record + size;
    bool hasDefaults = bits & 0x1000;
    size_t perParam = hasDefaults ? 16 : 12;
    // Ensures that the parameters and defaults fit behind the fixed part, so the subtractions
    // below cannot run back into it.
    if ((size_t)paramCount * perParam > end - fixedEnd) return kBadData;
    size_t params = end - 12 * (size_t)paramCount;
    size_t defaults = params - (hasDefaults ? 4 * (size_t)paramCount : 0);
    // For a 48-byte record with one parameter and defaults, the parameter starts at 36 and its
    // default at 32. That leaves 32 - 24 = 8 bytes, or two optional words: the help context and
    // the documentation string.
    size_t optionalCount = (defaults - fixedEnd) / 4;

    // Unpacks three fields: 0x0411 gives kind 1 (pure virtual), invoke 2 (property get) and
    // calling convention 4 (stdcall). Each is checked before it is cast to its enum; invoke must
    // be exactly one of the four single-bit values.
    unsigned kind = bits & 7, invoke = (bits >> 3) & 0xF, callconv = (bits >> 8) & 0xF;
    if (kind > FUNC_DISPATCH) return kBadData;
    if (invoke != INVOKE_FUNC && invoke != INVOKE_PROPERTYGET && invoke != INVOKE_PROPERTYPUT &&
        invoke != INVOKE_PROPERTYPUTREF)
        return kBadData;
    if (callconv >= CC_MAX) return kBadData;
    function.kind = (FUNCKIND)kind;
    function.invoke = (INVOKEKIND)invoke;
    function.callconv = (CALLCONV)callconv;
    function.flags = (WORD)flags;
    function.oVft = oVft;
    function.cParamsOpt = optional;

    HRESULT hr = ReadType(result, function.result, 0);
    if (FAILED(hr)) return hr;
    if (optionalCount > 0) At(fixedEnd, function.helpContext);
    if (optionalCount > 1) {
        int32_t docString = -1;
        At(fixedEnd + 4, docString);
        hr = ReadString(docString, function.docString);
        if (FAILED(hr)) return hr;
    }

    for (uint16_t p = 0; p < paramCount; ++p) {
        Param param;
        int32_t typeEncoding = 0, name = -1;
        uint32_t paramFlags = 0;
        At(params + 12 * p, typeEncoding);
        At(params + 12 * p + 4, name);
        At(params + 12 * p + 8, paramFlags);
        param.flags = (USHORT)paramFlags;
        hr = ReadType(typeEncoding, param.type, 0);
        if (FAILED(hr)) return hr;
        if (name != -1) {
            std::u16string text;
            hr = ReadName(name, text);
            if (FAILED(hr)) return hr;
            param.name = std::move(text);
        }
        if (hasDefaults && (param.flags & PARAMFLAG_FHASDEFAULT)) {
            int32_t encoding = -1;
            At(defaults + 4 * p, encoding);
            if (encoding != -1) {
                Constant value;
                hr = ReadConstant(encoding, value);
                if (FAILED(hr)) return hr;
                if (value.vt != VT_EMPTY) param.defaultValue = std::move(value);
            }
        }
        // Keeps the flag and the value in agreement: a default that is absent, or of a type
        // ReadConstant does not hand out, also loses its flag, so a reader of the flag can rely on
        // defaultValue being set.
        if (!param.defaultValue) param.flags &= ~PARAMFLAG_FHASDEFAULT;
        function.params.push_back(std::move(param));
    }
    return S_OK;
}

// Variable records have a fixed part of 0x14 bytes, and their optional fields exist only if the
// record's own size covers them. As with functions, the id and name come from ReadMembers.
HRESULT Reader::ReadVariable(size_t record, size_t recordEnd, Variable& variable) const
{
    uint16_t size = 0, kind = 0;
    int32_t typeEncoding = 0, value = 0;
    uint32_t flags = 0;
    At(record, size);
    if (size < 0x14 || size > recordEnd - record) return kBadData;
    At(record + 0x04, typeEncoding);
    At(record + 0x08, flags);
    At(record + 0x0C, kind);
    At(record + 0x10, value);
    if (kind > VAR_DISPATCH) return kBadData;
    variable.kind = (VARKIND)kind;
    variable.flags = (WORD)flags;
    HRESULT hr = ReadType(typeEncoding, variable.type, 0);
    if (FAILED(hr)) return hr;
    // The same word is a constant's encoding for VAR_CONST and an offset for the other kinds. A
    // constant of a type that is not handed out keeps a value of VT_EMPTY here, unlike a parameter
    // default, which is dropped.
    if (variable.kind == VAR_CONST) {
        Constant constant;
        hr = ReadConstant(value, constant);
        if (FAILED(hr)) return hr;
        variable.value = std::move(constant);
    } else {
        variable.offset = (ULONG)value;
    }
    // Each optional field is read only if the record reaches its end: the help context occupies
    // 0x18 to 0x1C and the string offset 0x1C to 0x20.
    if (size >= 0x1C) At(record + 0x18, variable.helpContext);
    if (size >= 0x20) {
        int32_t docString = -1;
        At(record + 0x1C, docString);
        hr = ReadString(docString, variable.docString);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace

HRESULT ReadLibrary(const uint8_t* data, size_t size, Library& library)
{
    if (!data) return E_INVALIDARG;
    // Clears what an earlier read left, since Reader appends to the lists. A null `data` returns
    // before this and leaves `library` untouched; a later failure does not restore the old
    // contents.
    library = Library{};
    return Reader(data, size).Read(library);
}

}  // namespace tarn::typelib
