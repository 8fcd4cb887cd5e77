// SQLite's math SQL functions are the only callers of libm in the executables, and the store's
// statements never use them. Loading libm costs every process its relocations and about 280 KB
// of resident pages, so these take the place of its functions and load it on the first call.
// Not a header's declarations on purpose: glibc's carry exception specifications of their own.
#include <dlfcn.h>
#include <gnu/lib-names.h>

#include <cerrno>

namespace {

using Unary = double (*)(double);
using Binary = double (*)(double, double);

void* Libm()
{
    static void* const handle = dlopen(LIBM_SO, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

// The handle's own scope: libm's function, never the one below of the same name.
template <typename Function>
Function Find(const char* name)
{
    void* handle = Libm();
    return handle != nullptr ? reinterpret_cast<Function>(dlsym(handle, name)) : nullptr;
}

// Without libm, a math SQL function answers NaN rather than end the process.
double Unavailable()
{
    errno = ENOSYS;
    return __builtin_nan("");
}

}  // namespace

#define TARN_LAZY_UNARY(name)                                         \
    extern "C" double name(double x)                                  \
    {                                                                 \
        static const Unary function = Find<Unary>(#name);             \
        return function != nullptr ? function(x) : Unavailable();     \
    }
#define TARN_LAZY_BINARY(name)                                        \
    extern "C" double name(double x, double y)                        \
    {                                                                 \
        static const Binary function = Find<Binary>(#name);           \
        return function != nullptr ? function(x, y) : Unavailable();  \
    }

TARN_LAZY_UNARY(acos)
TARN_LAZY_UNARY(acosh)
TARN_LAZY_UNARY(asin)
TARN_LAZY_UNARY(asinh)
TARN_LAZY_UNARY(atan)
TARN_LAZY_UNARY(atanh)
TARN_LAZY_UNARY(cos)
TARN_LAZY_UNARY(cosh)
TARN_LAZY_UNARY(exp)
TARN_LAZY_UNARY(log)
TARN_LAZY_UNARY(sin)
TARN_LAZY_UNARY(sinh)
TARN_LAZY_UNARY(sqrt)
TARN_LAZY_UNARY(tan)
TARN_LAZY_UNARY(tanh)
TARN_LAZY_UNARY(trunc)
TARN_LAZY_BINARY(atan2)
TARN_LAZY_BINARY(fmod)
TARN_LAZY_BINARY(pow)
