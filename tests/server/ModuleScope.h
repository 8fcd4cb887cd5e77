// A fresh module for one test in place of the process's own, so that every test starts from a
// module that was just constructed, and the process's module comes back afterwards.
#pragma once

#include <memory>

#include "server/ExeModule.h"

class ModuleScope {
public:
    ModuleScope() : m_previous(g_pModule), m_module(std::make_unique<CExeModule>()) {}
    ModuleScope(const ModuleScope&) = delete;
    ModuleScope& operator=(const ModuleScope&) = delete;
    ~ModuleScope()
    {
        m_module.reset();
        g_pModule = m_previous;
    }

    CExeModule& operator*() const { return *m_module; }
    CExeModule* operator->() const { return m_module.get(); }

private:
    CModule* m_previous;
    std::unique_ptr<CExeModule> m_module;
};
