/*
 * Death tests for TErrorHooks. Each forks a child that installs the hooks and then fails in one
 * way: a pure virtual call, an exception leaving a noexcept function, or a fatal signal. The
 * parent then reads the _process.log the child wrote into the test's folder. Two further tests
 * check, without dying, that failed assertions and failed HRESULT checks are logged and raised. A
 * last test checks that the terminate handler is put back when the hooks object goes away.
 */
#include "Diagnostics.Hooks.h"
#include "Diagnostics.Log.h"
#include "System.SysUtils.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <stdexcept>

namespace {

// Collects every _process.log under Folder; it gives an empty string if the child never created
// the folder.
std::string ProcessLog(const std::filesystem::path& Folder)
{
    std::string text;
    if (std::filesystem::exists(Folder))
        for (const auto& e : std::filesystem::recursive_directory_iterator(Folder))
            if (e.path().filename() == "_process.log")
                text += ReadWholeFile(e.path());
    return text;
}

} // namespace

// Outside the anonymous namespace: a closed class hierarchy would let the optimiser see every
// override and drop the call.
namespace hookstest {
struct TBase;
void CallPure(TBase* Object);
// A pure virtual call through the base during construction.
struct TBase {
    // While TBase's constructor runs, the object's dynamic type is TBase, so the virtual call
    // reaches the pure function instead of TDerived's override.
    TBase() { CallPure(this); }
    virtual ~TBase() = default;
    virtual void Pure() = 0;
};
struct TDerived : TBase {
    void Pure() override {}
};
// noinline keeps the call from being merged into the constructor, where the compiler could see the
// type.
[[gnu::noinline]] void CallPure(TBase* Object)
{
    // The empty asm marks Object as possibly changed, so the compiler cannot resolve the virtual
    // call at compile time.
    asm volatile("" : "+r"(Object));
    Object->Pure();
}
} // namespace hookstest

namespace {

void Thrower()
{
    throw std::runtime_error("nobody catches this");
}
// An exception leaving a noexcept function ends the process through std::terminate.
void (*volatile ThrowerPointer)() = Thrower;
void ThrowThroughNoexcept() noexcept
{
    ThrowerPointer();
}

class HooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // "fast" forks after SetUp, so the child logs into this test's folder.
        ::testing::FLAGS_gtest_death_test_style = "fast";
        TDiagnosticLog::Instance().SetLogFolder(Folder.Path().string());
    }
    TempFolder Folder;
};

} // namespace

TEST_F(HooksTest, PureVirtualCallIsLoggedBeforeTheProcessEnds)
{
    // An empty regular expression accepts any stderr output; only the log written afterwards is
    // checked.
    EXPECT_DEATH(
        {
            TErrorHooks hooks;
            hookstest::TDerived d;
        },
        "");
    const std::string text = ProcessLog(Folder.Path());
    EXPECT_NE(text.find("    ERROR    \t0\t0\t"), std::string::npos) << text;
    // A null sender is written as an all-zero address.
    EXPECT_NE(text.find("\t($0000000000000000)\tAbstract Error"), std::string::npos) << text;
}

TEST_F(HooksTest, UncaughtExceptionIsLoggedBeforeTheProcessEnds)
{
    EXPECT_DEATH(
        {
            TErrorHooks hooks;
            ThrowThroughNoexcept();
        },
        "");
    const std::string text = ProcessLog(Folder.Path());
    EXPECT_NE(text.find("\tUnhandled Exception at $"), std::string::npos) << text;
    EXPECT_NE(text.find("Unhandled exception was runtime_error: nobody catches this"), std::string::npos) << text;
}

// The hook hands the signal on to the handler it replaced: the default action kills the process with
// the signal, AddressSanitizer's handler reports and exits.
bool DiesOfSegmentationFault(int Status)
{
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the replaced handler reports the fault and exits with a nonzero
    // status instead of dying of the signal.
    return WIFEXITED(Status) && WEXITSTATUS(Status) != 0;
#else
    return WIFSIGNALED(Status) && WTERMSIG(Status) == SIGSEGV;
#endif
}

TEST_F(HooksTest, FatalSignalIsLoggedAndReraised)
{
    EXPECT_EXIT(
        {
            TErrorHooks hooks;
            std::raise(SIGSEGV);
        },
        DiesOfSegmentationFault, "\"Segmentation fault\" error at \\$");
    const std::string text = ProcessLog(Folder.Path());
    EXPECT_NE(text.find("    ERROR    \t0\t0\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\t\"Segmentation fault\" error at $"), std::string::npos) << text;
}

TEST_F(HooksTest, FailedAssertionIsLoggedAndRaised)
{
    // A false condition throws EAssertionFailed after logging the file, line and message; a true
    // one does nothing.
    EXPECT_THROW(QUELM_ASSERT(1 + 1 == 3, "arithmetic"), EAssertionFailed);
    EXPECT_NO_THROW(QUELM_ASSERT(1 + 1 == 2, "arithmetic"));
    const std::string text = ProcessLog(Folder.Path());
    EXPECT_NE(text.find("Assertion ("), std::string::npos) << text;
    EXPECT_NE(text.find("HooksTest.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find(") failed at $"), std::string::npos) << text;
    EXPECT_NE(text.find(": arithmetic"), std::string::npos) << text;
}

TEST_F(HooksTest, FailedSafeCallIsLoggedWithItsCode)
{
    // S_FALSE is a success code, so it raises nothing.
    EXPECT_NO_THROW(SafeCallCheck(S_FALSE));
    try {
        SafeCallCheck(E_FAIL);
        FAIL();
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), E_FAIL);
    }
    // The code is written as eight hex digits; 80004005 is E_FAIL.
    EXPECT_NE(ProcessLog(Folder.Path()).find("SafeCall Error HRESULT($80004005) at $"), std::string::npos);
}

TEST_F(HooksTest, HooksAreRemovedWithTheirObject)
{
    // The terminate handler is compared before, during and after the hooks' lifetime.
    const std::terminate_handler before = std::get_terminate();
    {
        TErrorHooks hooks;
        EXPECT_NE(std::get_terminate(), before);
    }
    EXPECT_EQ(std::get_terminate(), before);
}
