// A statically linked program loads no shared library: SQLite's extension loader, which the
// store never enables, is linked against this (--wrap=dlopen) instead of the C library's
// static dlopen, which would need the shared libraries of the very C library it was linked with.
extern "C" void* __wrap_dlopen(const char*, int)
{
    return nullptr;
}
