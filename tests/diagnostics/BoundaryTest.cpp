/*
 * Checks that HandleException, reached from the catch-all of a noexcept function-try-block, maps
 * whatever was thrown to an HRESULT and logs a warning in a file named after the sender's
 * TraceSource. Only failure codes carried by EOleSysError come through unchanged; every other case
 * gives E_UNEXPECTED.
 */
#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"
#include "System.SysUtils.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

namespace {

class TProtocolStub : public TObject {
public:
    std::string TraceSource() const override { return "MAVLink COM3"; }

    // A function-try-block, so the catch covers the whole body and nothing escapes the noexcept
    // function.
    template <class E>
    HRESULT SetParam(E Error) noexcept
    try {
        throw Error;
    } catch (...) {
        return HandleException(*this, "SetParam");
    }
    HRESULT SetParamThrowingInt() noexcept
    try {
        throw 42;
    } catch (...) {
        return HandleException(*this, "SetParam");
    }
};

// Joins each file's name, a colon and its contents, so a test can check both which file was
// written and what it says.
std::string AllLogText(const std::filesystem::path& Folder)
{
    std::string text;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Folder))
        if (e.is_regular_file())
            text += e.path().filename().string() + ":" + ReadWholeFile(e.path());
    return text;
}

} // namespace

TEST(HandleException, MapsTheExceptionToItsCodeAndLogsAWarning)
{
    TempFolder folder;
    TDiagnosticLog::Instance().SetLogFolder(folder.Path().string());
    TProtocolStub protocol;
    EXPECT_EQ(protocol.SetParam(EOleSysError("bad id", E_INVALIDARG)), E_INVALIDARG);
    // S_FALSE is not a failure, so it is not passed on; the caller gets E_UNEXPECTED.
    EXPECT_EQ(protocol.SetParam(EOleSysError("positive", S_FALSE)), E_UNEXPECTED);
    EXPECT_EQ(protocol.SetParam(EOSError(5, "io")), E_UNEXPECTED);
    EXPECT_EQ(protocol.SetParam(std::runtime_error("boom")), E_UNEXPECTED);
    EXPECT_EQ(protocol.SetParamThrowingInt(), E_UNEXPECTED);

    const std::string text = AllLogText(folder.Path());
    // rfind at position 0 tests for a prefix: the first file found is named after TraceSource.
    EXPECT_EQ(text.rfind("MAVLink COM3.log:", 0), 0u) << text;
    // An int carries no message, so the log says "Unknown exception"; the sender is shown by its
    // class name and address.
    for (const char* message : {"SetParam exception: bad id\n", "SetParam exception: boom\n",
                                "SetParam exception: Unknown exception\n", "\tTProtocolStub($"})
        EXPECT_NE(text.find(message), std::string::npos) << message << " in\n" << text;
    EXPECT_NE(text.find("   WARNING   \t0\t0\t"), std::string::npos);
}
