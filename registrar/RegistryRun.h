// A root block of a script, with its undoing, as one run of the registry, so that other
// programs never see half a registration and never write into the middle of one.
#pragma once

#include "registrar/Registry.h"

class CRegistryRun {
public:
    // Begins a run when `wanted`; Begun() is the registry's code for that.
    CRegistryRun(IRegistry& registry, bool wanted) : m_registry(registry)
    {
        if (!wanted) return;
        m_begun = registry.BeginRun();
        m_open = m_begun == ERROR_SUCCESS;
    }
    // A run left open by an early return keeps what it wrote: the undoing has run by then.
    ~CRegistryRun() { End(); }
    CRegistryRun(const CRegistryRun&) = delete;
    CRegistryRun& operator=(const CRegistryRun&) = delete;

    LONG Begun() const { return m_begun; }
    LONG End()
    {
        if (!m_open) return ERROR_SUCCESS;
        m_open = false;
        return m_registry.EndRun();
    }

private:
    IRegistry& m_registry;
    LONG m_begun = ERROR_SUCCESS;
    bool m_open = false;
};
