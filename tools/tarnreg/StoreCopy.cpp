#include "StoreCopy.h"

#include "registry/store_control.h"

StoreCopy::StoreCopy() : m_store(TarnRegStorePath()) { m_begun = TarnRegUseMemoryCopy(); }

StoreCopy::~StoreCopy()
{
    // Every handle of the copy goes with it; the tool opens its keys afresh after a dry run.
    if (m_begun == ERROR_SUCCESS) tarn::registry::UseStore(m_store.c_str());
}
