// Type descriptions as they travel: TYPEATTR, FUNCDESC and VARDESC with their ELEMDESCs and
// TYPEDESC chains, and TLIBATTR. The receiver's copy lives in a DescriptionCopy that owns every
// block the record points into, so that it is freed in one piece without asking the sender.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "com/remote/marshal.h"
#include "typelib/typelib.h"

namespace tarn::com {

// A TYPEDESC chain deeper than this is bad data, not a type.
constexpr int kMaxTypeDepth = 32;

class DescriptionCopy {
public:
    DescriptionCopy();
    DescriptionCopy(const DescriptionCopy&) = delete;
    DescriptionCopy& operator=(const DescriptionCopy&) = delete;
    ~DescriptionCopy();

    TYPEATTR* TypeAttr() { return &head_.typeAttr; }
    FUNCDESC* FuncDesc() { return &head_.func; }
    VARDESC* VarDesc() { return &head_.var; }
    // The record's address, by which its release finds it.
    const void* Key() const { return &head_; }

private:
    friend class DescriptionReader;
    union Head {
        TYPEATTR typeAttr;
        FUNCDESC func;
        VARDESC var;
    } head_;
    std::deque<TYPEDESC> types_;
    std::vector<std::unique_ptr<unsigned char[]>> arrays_;
    std::vector<ELEMDESC> params_;
    std::vector<SCODE> scodes_;
    std::deque<PARAMDESCEX> defaults_;
    std::deque<VARIANT> values_;
    BSTR schema_ = nullptr;
};

HRESULT WriteTypeAttr(CallWriter& out, const TYPEATTR& attr);
HRESULT WriteFuncDesc(CallWriter& out, const FUNCDESC& desc);
HRESULT WriteVarDesc(CallWriter& out, const VARDESC& desc);
void WriteLibAttr(CallWriter& out, const TLIBATTR& attr);

HRESULT ReadTypeAttr(CallReader& in, std::unique_ptr<DescriptionCopy>* copy);
HRESULT ReadFuncDesc(CallReader& in, std::unique_ptr<DescriptionCopy>* copy);
HRESULT ReadVarDesc(CallReader& in, std::unique_ptr<DescriptionCopy>* copy);
HRESULT ReadLibAttr(CallReader& in, TLIBATTR* attr);

}  // namespace tarn::com
