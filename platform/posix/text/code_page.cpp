/*
 * Resolves identifiers to the code pages served, and holds the process's choice and each thread's
 * own. The setters refuse what Served does not know, and Ansi relies on that when it dereferences
 * the result unchecked. CodePageScope changes both choices and puts them back at its end.
 */
#include "text/code_page.h"

#include <atomic>

namespace {

std::atomic<UINT> g_ansiCodePage{CP_UTF8};
// 0 while the thread follows the process.
thread_local UINT t_threadCodePage = 0;

const tarn::text::CodePage* Served(UINT codePage)
{
    switch (codePage) {
    case CP_UTF8: return &tarn::text::Utf8();
    case 932: return tarn::text::ShiftJis();
    default: return nullptr;
    }
}

}  // namespace

namespace tarn::text {

const CodePage& Ansi() { return *Served(g_ansiCodePage.load()); }

const CodePage* Find(UINT codePage)
{
    if (codePage == CP_ACP) return &Ansi();
    if (codePage == CP_THREAD_ACP) return t_threadCodePage ? Served(t_threadCodePage) : &Ansi();
    return Served(codePage);
}

}  // namespace tarn::text

UINT GetACP() { return g_ansiCodePage.load(); }

namespace tarn {

BOOL SetAnsiCodePage(UINT codePage)
{
    if (!Served(codePage)) return FALSE;
    g_ansiCodePage = codePage;
    return TRUE;
}

BOOL SetThreadCodePage(UINT codePage)
{
    // 0 is let through although it is not served: it makes the thread follow the process again.
    if (codePage != 0 && !Served(codePage)) return FALSE;
    t_threadCodePage = codePage;
    return TRUE;
}

CodePageScope::CodePageScope(UINT codePage) : process_(GetACP()), thread_(t_threadCodePage)
{
    SetAnsiCodePage(codePage);
    SetThreadCodePage(codePage);
}

// The thread's choice is restored on the thread that runs this, so a scope must end where it
// began.
CodePageScope::~CodePageScope()
{
    SetAnsiCodePage(process_);
    SetThreadCodePage(thread_);
}

}  // namespace tarn
