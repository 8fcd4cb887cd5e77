#include "StoreCopy.h"

#include <sys/stat.h>

#include "Report.h"
#include "registry/store_control.h"

StoreCopy::StoreCopy() : m_store(TarnRegStorePath())
{
    ShowStoreAs(m_store);
    // A store that does not exist yet is an empty one: trying a script on it creates no file.
    struct stat status;
    if (m_store != ":memory:" && stat(m_store.c_str(), &status) != 0)
        m_begun = tarn::registry::UseStore(":memory:");
    else
        m_begun = TarnRegUseMemoryCopy();
}

StoreCopy::~StoreCopy()
{
    // Every handle of the copy goes with it; the tool opens its keys afresh after a dry run.
    if (m_keep) return;
    if (m_begun == ERROR_SUCCESS) tarn::registry::UseStore(m_store.c_str());
    ShowStoreAs("");
}
