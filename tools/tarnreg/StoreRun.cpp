/*
 * Keeps a run's start code and open flag; End clears the flag, so later calls return m_begun.
 */
#include "StoreRun.h"

StoreRun::StoreRun() : m_begun(ERROR_SUCCESS), m_open(m_begun == ERROR_SUCCESS) {}

StoreRun::~StoreRun() { End(); }

LONG StoreRun::End()
{
    if (!m_open) return m_begun;
    m_open = false;
    return ERROR_SUCCESS;
}

StoreSnapshot::StoreSnapshot() : m_begun(ERROR_SUCCESS) {}

StoreSnapshot::~StoreSnapshot() {}
