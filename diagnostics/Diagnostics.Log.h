#pragma once
// The process-wide diagnostic log. Every object logs through Trace with its name as the source; the
// line goes, by thresholds, to the debugger (stderr while a tracer is attached), to the console
// (stdout when it is a terminal) and to one file per source and day:
//   <log folder>/<short date>/<source>.log
// The log folder is $QUELM_LOG_DIR, else $XDG_STATE_HOME/Velt/QuelmLite/log, else
// ~/.local/state/Velt/QuelmLite/log.

#include "System.Format.h"
#include "System.Object.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class TEventType : std::uint8_t {
    Error = 1,
    Warning = 2,
    Information = 4,
    AuditSuccess = 8,
    AuditFailure = 10,
};

// The 13-character label of an event type in the log file.
std::string_view EventTypeLabel(TEventType EventType) noexcept;

// Whether an event passes a verbosity threshold (0 audit only ... 3 everything).
bool EventPasses(TEventType EventType, std::uint8_t Threshold) noexcept;

// Where a produced line goes besides the file. The Linux implementation looks for a tracer in
// /proc/self/status and for a terminal on stdout; tests put their own in its place.
class TLogOutput {
public:
    virtual ~TLogOutput() = default;
    virtual bool DebuggerAttached();
    virtual void DebugOutput(std::string_view Text);
    virtual bool HasConsole();
    virtual void ConsoleOutput(std::string_view Text);
    // Breaking kills a process traced by strace or a profiler, so it happens only when
    // QUELM_BREAK_ON_ERROR=1 asks for it.
    virtual void Break();
    // Says once that the log's files cannot be written (standard error on Linux).
    virtual void ReportLogFailure(std::string_view Text);
};

class TDiagnosticLog {
public:
    using TClock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr std::uint8_t DefaultOutputThreshold = 2;
    static constexpr std::uint8_t DefaultBreakThreshold = 1;
    // Lines of one cause (source and format) produced per second; the rest are counted and summed up in
    // one line, so that a fault repeating in a loop cannot fill the disk.
    static constexpr int DefaultRepeatLimit = 5;

    TDiagnosticLog(std::string LogFolder, TFormatSettings Settings, TClock Clock = std::chrono::system_clock::now,
                   std::unique_ptr<TLogOutput> Output = std::make_unique<TLogOutput>());
    ~TDiagnosticLog();
    TDiagnosticLog(const TDiagnosticLog&) = delete;
    TDiagnosticLog& operator=(const TDiagnosticLog&) = delete;

    // The one log of the process, made on first use from the environment.
    static TDiagnosticLog& Instance();
    // The folder the environment names for the process's log.
    static std::string DefaultLogFolder();

    // Writes one event; true when the line was produced. Line receives the produced line's text.
    bool WriteLogEvent(std::string_view Source, const TObject* Sender, TEventType EventType, std::string_view Format,
                       std::span<const TVarRec> Args, std::string* Line = nullptr);

    std::string LogFolder() const;
    void SetLogFolder(std::string Folder);
    std::atomic<std::uint8_t> OutputThreshold{DefaultOutputThreshold};
    std::atomic<std::uint8_t> BreakThreshold{DefaultBreakThreshold};
    std::atomic<int> RepeatLimit{DefaultRepeatLimit};   // 0: no limit

    // Why the last line could not be written to its file; empty when it was.
    std::string WriteError() const;

    // The file that the fatal-signal hook appends to, kept ready for async-signal-safe use.
    const char* CrashLogPath() const noexcept;
    // Works out today's crash file now, so that a crash before the first line still has one.
    void PrepareCrashLogPath();

    // The file name a source logs to, after the character rule ("_process" for an empty source).
    static std::string SourceFileName(std::string_view Source);
    // A text made safe as one path component: every character outside the allowed set becomes "-".
    static std::string SafePathComponent(std::string_view Text);

private:
    using TTime = std::chrono::system_clock::time_point;
    // What one cause wrote in the current second, and how many of its lines were left out.
    struct TRepeat {
        TTime WindowStart;
        int Lines = 0;
        int LeftOut = 0;
        TEventType EventType = TEventType::Information;
        std::string Format;
    };
    struct TSummary {
        std::string Source;
        TEventType EventType;
        std::string Text;
    };

    std::string FormatMessage(std::string_view Format, std::span<const TVarRec> Args) const;
    void Produce(std::string_view Source, const TObject* Sender, TEventType EventType, const std::string& Message,
                 TTime Now, std::string* Line);
    // Whether a line of this cause may be produced now; the summaries of causes whose second ended.
    bool AdmitLine(std::string_view Source, TEventType EventType, std::string_view Format, TTime Now,
                   std::vector<TSummary>& Summaries);
    void WriteFile(std::string_view Source, std::string_view DateFolder, std::string_view Text);
    int OpenLogFile(const std::string& File);
    void CloseLogFiles();
    void NoteWriteFailure(const std::string& What, int Error);
    void UpdateCrashLogPath(const std::string& DateFolder);

    std::string FLogFolder;
    TFormatSettings FSettings;
    TClock FClock;
    std::unique_ptr<TLogOutput> FOutput;
    mutable std::mutex FFileLock;   // folder creation, open, append, close
    // Kept open between lines: opening and closing for each line cost more than the line itself.
    std::map<std::string, int> FOpenFiles;
    std::string FWriteError;
    bool FFailureReported = false;

    std::mutex FRepeatLock;
    std::map<std::string, TRepeat> FRepeats;   // by source and format
    TTime FNextSweep{};

    static constexpr size_t CrashPathSize = 4096;
    char FCrashPath[2][CrashPathSize] = {};
    std::atomic<int> FCrashPathIndex{0};
    std::string FCrashDateFolder;
};

// The process log's entry point.
bool WriteLogEvent(std::string_view Source, const TObject* Sender, TEventType EventType, std::string_view Format,
                   std::span<const TVarRec> Args);

// An object's Trace: logs under the object's TraceSource with the object as sender.
template <class... Args>
bool Trace(const TObject& Sender, TEventType EventType, std::string_view Format, const Args&... args)
{
    const TVarRec recs[sizeof...(Args) + 1] = {TVarRec(args)..., TVarRec(0)};
    return WriteLogEvent(Sender.TraceSource(), &Sender, EventType, Format,
                         std::span<const TVarRec>(recs, sizeof...(Args)));
}
