/*
 * Runs small bodies through GuardMethod and checks the result and thread error object that each
 * kind of exception leads to. A known error object is planted before each body, so its text
 * afterwards tells whether the guard replaced it or left it alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "errors/ComError.h"
#include "errors/HResultException.h"
#include "errors/MethodGuard.h"
#include "errors/ThreadErrorObject.h"
#include "platform/system.h"

namespace {

const char16_t kPlanted[] = u"planted earlier";

struct GuardCase {
    const char* name;
    // The body may set the result through the reference, and may then throw as well.
    std::function<void(HRESULT&)> body;
    uint32_t result;
    // Null asks only that the planted text has been replaced, for system text that can vary.
    const char16_t* description;  // the thread's error object afterwards
};

}  // namespace

TEST(MethodGuard, TurnsEachKindOfExceptionIntoItsResult)
{
    const GuardCase cases[] = {
        {"nothing raised", [](HRESULT&) {}, S_OK, kPlanted},
        {"result set", [](HRESULT& r) { r = E_FAIL; }, (uint32_t)E_FAIL, kPlanted},
        {"com error", [](HRESULT&) { throw CComError(E_FAIL); }, (uint32_t)DISP_E_EXCEPTION, kPlanted},
        {"hresult", [](HRESULT&) { throw (HRESULT)E_NOTIMPL; }, 0x800AFFFB, u"Not implemented"},
        {"win32 code", [](HRESULT&) { throw (DWORD)ERROR_FILE_NOT_FOUND; }, 0x800AFFFF, nullptr},
        {"prepared error object",
         [](HRESULT& r) {
             // A thrown builder supplies the error object but not the result: this value is kept,
             // while the case below stays at S_OK.
             r = E_ACCESSDENIED;
             throw NewErrorBuilder(u"prepared");
         },
         (uint32_t)E_ACCESSDENIED, u"prepared"},
        {"prepared, result untouched", [](HRESULT&) { throw NewErrorBuilder(u"prepared"); }, S_OK, u"prepared"},
        {"other exception", [](HRESULT&) { throw std::runtime_error("no"); }, (uint32_t)E_UNEXPECTED, kPlanted},
        {"failed conversion", [](HRESULT&) { throw CHResultException(E_OUTOFMEMORY); }, (uint32_t)E_UNEXPECTED,
         kPlanted},
    };
    for (const GuardCase& c : cases) {
        // Planted anew in each round, since an earlier case may have replaced it.
        PlantThreadErrorObject(kPlanted);
        EXPECT_EQ((uint32_t)GuardMethod(c.body), c.result) << c.name;
        ThreadErrorObject error = TakeThreadErrorObject();
        ASSERT_TRUE(error.present) << c.name;
        if (c.description) EXPECT_EQ(error.description, c.description) << c.name;
        else EXPECT_NE(error.description, kPlanted) << c.name;
    }
}
