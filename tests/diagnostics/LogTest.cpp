/*
 * Tests TDiagnosticLog through a fixture log with a French format locale, a clock fixed at 4 June
 * 2013 10:20:30 local time, and an output that records debugger and console text instead of
 * emitting it. Each event goes to a per-day folder named from the short date and a file named
 * after the source. The tests check the exact line layout, breaking into the debugger, thresholds,
 * fallback for bad formats, cleaning of path names, failing folders, suppression of repeated
 * causes and whole lines from concurrent writers. A last test checks the order of environment
 * variables that choose the default folder.
 */
#include "Diagnostics.Log.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace engine {
class TRenderThread : public TObject {};
} // namespace engine

namespace {

// Records what reaches the debugger and the console instead of writing it.
class TRecordingOutput : public TLogOutput {
public:
    // Kept in the fixture, so the test can still read it after the output object has been handed
    // to the log.
    struct TState {
        // Starts as attached, so an error breaks unless a test turns this off.
        bool Debugger = true;
        std::vector<std::string> Debug, Console, Failures;
        int Breaks = 0;
    };
    explicit TRecordingOutput(TState& State) : FState(State) {}
    bool DebuggerAttached() override { return FState.Debugger; }
    void DebugOutput(std::string_view Text) override
    {
        // Locked because the concurrency test writes from two threads at once.
        const std::lock_guard guard(FLock);
        FState.Debug.emplace_back(Text);
    }
    bool HasConsole() override { return true; }
    void ConsoleOutput(std::string_view Text) override
    {
        const std::lock_guard guard(FLock);
        FState.Console.emplace_back(Text);
    }
    void Break() override { ++FState.Breaks; }
    void ReportLogFailure(std::string_view Text) override { FState.Failures.emplace_back(Text); }

private:
    TState& FState;
    std::mutex FLock;
};

// 4 June 2013, 10:20:30 local time, worked out once: mktime resets the time zone state on every call.
std::chrono::system_clock::time_point MakeJune4()
{
    std::tm t{};
    // tm_year counts from 1900 (113 is 2013) and tm_mon from zero (5 is June).
    t.tm_year = 113;
    t.tm_mon = 5;
    t.tm_mday = 4;
    t.tm_hour = 10;
    t.tm_min = 20;
    t.tm_sec = 30;
    // -1 lets mktime decide whether daylight saving applies on that date.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}
std::chrono::system_clock::time_point June4()
{
    static const auto june4 = MakeJune4();
    return june4;
}

// The day folder of a time, as the log names it.
std::string SafeDate(std::chrono::system_clock::time_point Time)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(Time);
    std::tm local{};
    localtime_r(&t, &local);
    // Formats the short date with default settings and cleans it as the log does, for a log that
    // was not given the French settings.
    return TDiagnosticLog::SafePathComponent(TFormatSettings().FormatShortDate(local));
}

class LogTest : public ::testing::Test {
protected:
    TempFolder Folder;
    TRecordingOutput::TState Output;
    // The French settings make 40.5 print as 40,5 and give the day folder 04-06-2013, from the
    // short date 04/06/2013.
    TDiagnosticLog Log{Folder.Path().string(), TFormatSettings::Create("fr_FR.UTF-8"), June4,
                       std::make_unique<TRecordingOutput>(Output)};

    template <class... Args>
    bool Write(std::string_view Source, const TObject* Sender, TEventType Type, std::string_view Fmt, const Args&... args)
    {
        // A trailing TVarRec(0) keeps the array from being zero-sized when Args is empty; the span
        // leaves it out.
        const TVarRec recs[sizeof...(Args) + 1] = {TVarRec(args)..., TVarRec(0)};
        return Log.WriteLogEvent(Source, Sender, Type, Fmt, std::span<const TVarRec>(recs, sizeof...(Args)));
    }
    std::string FileOf(const std::string& Name) const { return ReadWholeFile(Folder.Path() / "04-06-2013" / Name); }
};

} // namespace

TEST_F(LogTest, WarningLandsInThePerDayFileAsTheExactLine)
{
    const engine::TRenderThread thread;
    // Returns whether the event passed the threshold.
    ASSERT_TRUE(Write("TRenderThread", &thread, TEventType::Warning, "Frame %d took %.1f ms", 12, 40.5));
    std::ostringstream address;
    address << std::uppercase << std::hex;
    // The expected address is 16 uppercase hex digits, padded with zeros.
    address.width(16);
    address.fill('0');
    address << reinterpret_cast<std::uintptr_t>(&thread);
    EXPECT_EQ(FileOf("TRenderThread.log"),
              "   WARNING   \t0\t0\t10:20:30\tTRenderThread($" + address.str() + ")\tFrame 12 took 40,5 ms\n");
    EXPECT_EQ(Output.Debug, std::vector<std::string>{"TRenderThread: Frame 12 took 40,5 ms"});
    EXPECT_EQ(Output.Console, Output.Debug);
    // A warning reaches the debugger text but breaks nothing at the default threshold.
    EXPECT_EQ(Output.Breaks, 0) << "a warning does not break at the default threshold";
}

TEST_F(LogTest, ErrorBreaksOnlyWithADebugger)
{
    Write("Src", nullptr, TEventType::Error, "lost link");
    EXPECT_EQ(Output.Breaks, 1);
    EXPECT_EQ(Output.Debug, std::vector<std::string>{"ZIZ: lost link"});
    // With no debugger there is neither a break nor debugger text, but the line still reaches the
    // file.
    Output.Debugger = false;
    Write("Src", nullptr, TEventType::Error, "lost link");
    EXPECT_EQ(Output.Breaks, 1);
    EXPECT_EQ(Output.Debug.size(), 1u);
    EXPECT_NE(FileOf("Src.log").find("    ERROR    \t0\t0\t10:20:30\t($0000000000000000)\tlost link\n"), std::string::npos);
}

TEST_F(LogTest, ThresholdsDecideWhatIsProduced)
{
    // The default threshold drops Information events.
    EXPECT_FALSE(Write("Src", nullptr, TEventType::Information, "quiet"));
    EXPECT_FALSE(std::filesystem::exists(Folder.Path() / "04-06-2013")) << "nothing is written for a dropped event";
    EXPECT_TRUE(Output.Console.empty());

    struct Case {
        TEventType type;
        // Element t says whether the type passes at threshold t. Audit types pass at every
        // threshold, including 0; an unknown type passes only at 3.
        bool passes[4];   // thresholds 0..3
    } cases[] = {
        {TEventType::Error, {false, true, true, true}},
        {TEventType::Warning, {false, false, true, true}},
        {TEventType::Information, {false, false, false, true}},
        {TEventType::AuditSuccess, {true, true, true, true}},
        {TEventType::AuditFailure, {true, true, true, true}},
        {static_cast<TEventType>(99), {false, false, false, true}},
    };
    for (const Case& c : cases)
        for (std::uint8_t t = 0; t < 4; ++t)
            EXPECT_EQ(EventPasses(c.type, t), c.passes[t]) << int(c.type) << " at " << int(t);

    Log.OutputThreshold = 0;
    EXPECT_TRUE(Write("Audit", nullptr, TEventType::AuditFailure, "denied"));
    // At threshold 0 even an Error is dropped while audits still pass.
    EXPECT_FALSE(Write("Audit", nullptr, TEventType::Error, "hidden"));
    Log.OutputThreshold = 3;
    EXPECT_TRUE(Write("Audit", nullptr, static_cast<TEventType>(99), "odd"));
    const std::string text = FileOf("Audit.log");
    // Checking the prefix shows the audit line came first and that its type is written as "Audit
    // Failure".
    EXPECT_EQ(text.rfind("Audit Failure\t", 0), 0u) << text;
    EXPECT_NE(text.find("Unknown Event\t"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos);
}

TEST_F(LogTest, MismatchedFormatIsLoggedWithItsPercentSignsTurned)
{
    std::string line;
    const TVarRec args[] = {TVarRec("not a number")};
    // %d cannot take a string, so the log writes the format itself with every percent sign turned
    // to an underscore: "Value %d of 100%%" becomes "Value _d of 100__".
    EXPECT_TRUE(Log.WriteLogEvent("Src", nullptr, TEventType::Error, "Value %d of 100%%", args, &line));
    EXPECT_NE(line.find("\tValue _d of 100__"), std::string::npos) << line;
    // Without arguments the format is the message as it stands.
    EXPECT_TRUE(Log.WriteLogEvent("Src", nullptr, TEventType::Error, "50% done", {}, &line));
    EXPECT_NE(line.find("\t50% done"), std::string::npos) << line;
}

TEST_F(LogTest, SourceCannotEscapeTheDayFolder)
{
    // Slashes become dashes, so a source with ".." parts stays a file name inside the day folder.
    Write("../../escape", nullptr, TEventType::Error, "a");
    // An empty source is written to _process.log; ".." alone becomes "--", since each dot of an
    // all-dots name becomes a dash.
    Write("", nullptr, TEventType::Error, "b");
    Write("..", nullptr, TEventType::Error, "c");
    EXPECT_FALSE(FileOf("..-..-escape.log").empty());
    EXPECT_FALSE(FileOf("_process.log").empty());
    EXPECT_FALSE(FileOf("--.log").empty());
    std::vector<std::string> entries;
    // The full listing proves nothing was created outside the day folder.
    for (const auto& e : std::filesystem::recursive_directory_iterator(Folder.Path()))
        entries.push_back(e.path().lexically_relative(Folder.Path()).string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"04-06-2013", "04-06-2013/--.log", "04-06-2013/..-..-escape.log",
                                                 "04-06-2013/_process.log"}));

    struct Case {
        const char* text;
        const char* safe;
    } cases[] = {
        {"04/06/2013", "04-06-2013"}, {"2013.06.04", "2013.06.04"}, {"a:b*c?d\\e", "a-b-c-d-e"},
        {"(x) {y} |z| ~`_", "(x) {y} |z| ~`_"}, {"Ünïcode", "Ünïcode"}, {".", "-"}, {"tab\there", "tab-here"},
    };
    // Path separators, the characters : * ? and tabs become dashes; dots inside a longer name,
    // other punctuation and non-ASCII letters are kept.
    for (const Case& c : cases)
        EXPECT_EQ(TDiagnosticLog::SafePathComponent(c.text), c.safe) << c.text;
}

TEST_F(LogTest, UncreatableFolderIsSaidOnceAndLeftAlone)
{
    // A plain file in place of the log folder makes creating the folder fail.
    WriteWholeFile(Folder.Path() / "blocked", "a file, not a folder");
    TDiagnosticLog blocked((Folder.Path() / "blocked").string(), TFormatSettings(), June4,
                           std::make_unique<TRecordingOutput>(Output));
    // The result still says true: it reports whether the event passed the threshold, not whether
    // it was written.
    EXPECT_TRUE(blocked.WriteLogEvent("Src", nullptr, TEventType::Error, "x", {}));
    EXPECT_TRUE(blocked.WriteLogEvent("Other", nullptr, TEventType::Error, "y", {}));
    EXPECT_EQ(ReadWholeFile(Folder.Path() / "blocked"), "a file, not a folder");
    // Two failed writes from different sources produce one failure report.
    ASSERT_EQ(Output.Failures.size(), 1u) << "said once, not for every line";
    EXPECT_NE(Output.Failures[0].find((Folder.Path() / "blocked").string()), std::string::npos) << Output.Failures[0];
    EXPECT_NE(blocked.WriteError().find("blocked"), std::string::npos);

    // A folder that works again clears the error.
    blocked.SetLogFolder((Folder.Path() / "fine").string());
    EXPECT_TRUE(blocked.WriteLogEvent("Src", nullptr, TEventType::Error, "x", {}));
    EXPECT_EQ(blocked.WriteError(), "");
}

TEST_F(LogTest, ARepeatingCauseIsCountedAndSummedUp)
{
    auto now = June4();
    // The clock returns a value captured by reference, so the test can move time forward.
    TDiagnosticLog log(Folder.Path().string(), TFormatSettings(), [&now] { return now; },
                       std::make_unique<TRecordingOutput>(Output));
    const auto write = [&log](std::string_view Fmt, int Value) {
        const TVarRec args[] = {TVarRec(Value)};
        return log.WriteLogEvent("Link", nullptr, TEventType::Warning, Fmt, args);
    };
    int produced = 0;
    // The cause is the format string, not the formatted text, so 1000 different values still count
    // as one repeating cause.
    for (int i = 0; i < 1000; ++i)
        produced += write("Read failed: error %d", i);
    // The expected lines further down show the first five getting through.
    EXPECT_EQ(produced, TDiagnosticLog::DefaultRepeatLimit);
    // A different format has its own count, so it is written at once.
    EXPECT_TRUE(write("Another cause %d", 1)) << "each cause has its own count";

    // After 1500 ms the cause is let through again, preceded by a summary line: 1000 writes minus
    // 5 written gives 995 left out.
    now += std::chrono::milliseconds(1500);
    EXPECT_TRUE(write("Read failed: error %d", 1000));
    // This log uses default format settings, so its day folder is worked out with SafeDate rather
    // than taken as 04-06-2013.
    const std::string file = ReadWholeFile(Folder.Path() / SafeDate(now) / "Link.log");
    std::istringstream lines(file);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line.substr(line.rfind('\t') + 1));
    const std::vector<std::string> expected = {
        "Read failed: error 0", "Read failed: error 1", "Read failed: error 2", "Read failed: error 3",
        "Read failed: error 4", "Another cause 1", "995 more lines like \"Read failed: error %d\" left out",
        "Read failed: error 1000"};
    EXPECT_EQ(got, expected);
}

TEST_F(LogTest, ConcurrentWritersLeaveWholeLines)
{
    constexpr int PerThread = 1000;
    // The test expects all 1000 lines from each thread, so it relies on 0 turning repeat
    // suppression off.
    Log.RepeatLimit = 0;
    auto writer = [this](char tag) {
        for (int i = 0; i < PerThread; ++i)
            Write("Shared", nullptr, TEventType::Warning, "%s line %d", std::string(40, tag), i);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    std::istringstream lines(FileOf("Shared.log"));
    std::string line;
    int count[2] = {};
    while (std::getline(lines, line)) {
        const bool isA = line.find(std::string(40, 'a') + " line ") != std::string::npos;
        const bool isB = line.find(std::string(40, 'b') + " line ") != std::string::npos;
        // Each line must belong to exactly one writer and start with the full header, so torn or
        // merged lines fail.
        ASSERT_NE(isA, isB) << line;
        ASSERT_EQ(line.rfind("   WARNING   \t0\t0\t", 0), 0u) << line;
        ++count[isA ? 0 : 1];
    }
    EXPECT_EQ(count[0], PerThread);
    EXPECT_EQ(count[1], PerThread);
}

TEST(LogFolder, DefaultsToTheUsersStateFolder)
{
    // Changing the environment here is safe: these tests run one per process under CTest.
    const char* saved = getenv("QUELM_LOG_DIR");
    // A copy is taken because later setenv calls can invalidate the pointer getenv returned.
    const std::string keep = saved ? saved : "";
    unsetenv("QUELM_LOG_DIR");
    // The override variable is unset first, since it takes precedence over both XDG_STATE_HOME and
    // HOME.
    setenv("XDG_STATE_HOME", "/state", 1);
    EXPECT_EQ(TDiagnosticLog::DefaultLogFolder(), "/state/Velt/QuelmLite/log");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/pilot", 1);
    // With XDG_STATE_HOME unset, the folder falls back to .local/state under HOME.
    EXPECT_EQ(TDiagnosticLog::DefaultLogFolder(), "/home/pilot/.local/state/Velt/QuelmLite/log");
    setenv("QUELM_LOG_DIR", "/var/log/quelm", 1);
    EXPECT_EQ(TDiagnosticLog::DefaultLogFolder(), "/var/log/quelm");
    // Puts the override variable back as it was found.
    if (saved)
        setenv("QUELM_LOG_DIR", keep.c_str(), 1);
    else
        unsetenv("QUELM_LOG_DIR");
}
