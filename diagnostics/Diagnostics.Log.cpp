/*
 * Implements the process log. WriteLogEvent filters an event by the output threshold and passes
 * its cause through the per-second repeat limit in AdmitLine. It then hands each admitted line,
 * plus summaries of left-out lines, to Produce. Produce formats the line, sends it to TLogOutput's
 * debugger and console outputs and, through WriteFile, to one file per source under a date folder,
 * then may break. FRepeatLock guards the repeat counts; FFileLock guards the folder, the
 * open-descriptor cache, the write error and the crash path. The crash path sits in two buffers
 * switched by an atomic index, so the signal hook reads one without locking.
 */
#include "Diagnostics.Log.h"

#include "System.SysUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>

std::string_view EventTypeLabel(TEventType EventType) noexcept
{
    switch (EventType) {
    case TEventType::Error:
        return "    ERROR    ";
    case TEventType::Warning:
        return "   WARNING   ";
    case TEventType::Information:
        return "     INFO    ";
    case TEventType::AuditSuccess:
        return "Audit Success";
    case TEventType::AuditFailure:
        return "Audit Failure";
    }
    return "Unknown Event";
}

// Audits always pass; otherwise a type needs a high enough threshold. With the default 2, Error
// and Warning pass, while Information or any unknown type needs 3.
bool EventPasses(TEventType EventType, std::uint8_t Threshold) noexcept
{
    switch (EventType) {
    case TEventType::AuditSuccess:
    case TEventType::AuditFailure:
        return true;
    case TEventType::Error:
        return Threshold >= 1;
    case TEventType::Warning:
        return Threshold >= 2;
    default:
        return Threshold >= 3;
    }
}

// ---------------------------------------------------------------------------------------------------
// Linux destinations

bool TLogOutput::DebuggerAttached()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    return false;
}

void TLogOutput::DebugOutput(std::string_view Text)
{
    std::string line(Text);
    line += '\n';
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

bool TLogOutput::HasConsole()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

void TLogOutput::ConsoleOutput(std::string_view Text)
{
    std::string line(Text);
    line += '\n';
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

void TLogOutput::ReportLogFailure(std::string_view Text)
{
    std::string line(Text);
    line += '\n';
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void TLogOutput::Break()
{
    const char* ask = std::getenv("QUELM_BREAK_ON_ERROR");
    // Only the exact value "1" breaks; Produce calls this only while a tracer is attached.
    if (ask && std::strcmp(ask, "1") == 0)
        std::raise(SIGTRAP);
}

// ---------------------------------------------------------------------------------------------------
// The log

TDiagnosticLog::TDiagnosticLog(std::string LogFolder, TFormatSettings Settings, TClock Clock,
                               std::unique_ptr<TLogOutput> Output)
    : FLogFolder(std::move(LogFolder)), FSettings(std::move(Settings)), FClock(std::move(Clock)), FOutput(std::move(Output))
{
}

TDiagnosticLog::~TDiagnosticLog()
{
    const std::lock_guard guard(FFileLock);
    // Closes every cached descriptor under the same lock the writers hold.
    CloseLogFiles();
}

std::string TDiagnosticLog::DefaultLogFolder()
{
    if (const char* dir = std::getenv("QUELM_LOG_DIR"); dir && *dir)
        return dir;
    std::string state;
    // Only an absolute XDG_STATE_HOME is used; a relative one falls back to HOME.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
        state = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        state = std::string(home) + "/.local/state";
    else {
        std::error_code ec;   // a TMPDIR that is no folder: /tmp, never a throw
        state = std::filesystem::temp_directory_path(ec).string();
        if (ec || state.empty())
            state = "/tmp";
    }
    return state + "/Velt/QuelmLite/log";
}

TDiagnosticLog& TDiagnosticLog::Instance()
{
    // Never destroyed: objects log from their destructors during static destruction.
    static TDiagnosticLog* log = new TDiagnosticLog(DefaultLogFolder(), TFormatSettings::Default());
    return *log;
}

std::string TDiagnosticLog::LogFolder() const
{
    const std::lock_guard guard(FFileLock);
    return FLogFolder;
}

void TDiagnosticLog::SetLogFolder(std::string Folder)
{
    const std::lock_guard guard(FFileLock);
    FLogFolder = std::move(Folder);
    // Clearing the remembered date folder makes the next opened file publish a crash path under
    // the new folder. The reset flag lets a failure there be reported once again.
    FCrashDateFolder.clear();
    CloseLogFiles();
    FWriteError.clear();
    FFailureReported = false;
}

std::string TDiagnosticLog::WriteError() const
{
    const std::lock_guard guard(FFileLock);
    return FWriteError;
}

std::string TDiagnosticLog::SafePathComponent(std::string_view Text)
{
    std::string out(Text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes 127 and above pass so UTF-8 names survive, while '/' and control characters do
        // not. The separate '\0' test is needed because strchr matches its own terminator for a
        // zero byte. For example, "a/b" becomes "a-b", and ".." becomes "--".
        const bool keep = u >= 127 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          std::strchr(" ()-._`{}|~", c) != nullptr;
        if (!keep || c == '\0')
            c = '-';
    }
    // "." and ".." would name the folder itself or its parent.
    if (out.find_first_not_of('.') == std::string::npos)
        std::replace(out.begin(), out.end(), '.', '-');
    return out;
}

std::string TDiagnosticLog::SourceFileName(std::string_view Source)
{
    // An empty source gives "_process.log", the same file the crash hook appends to.
    return (Source.empty() ? std::string("_process") : SafePathComponent(Source)) + ".log";
}

std::string TDiagnosticLog::FormatMessage(std::string_view Format, std::span<const TVarRec> Args) const
{
    // Without arguments the format is written as is, so a literal '%' stays. When formatting
    // throws, every '%' becomes '_' and the line is still logged.
    if (Args.empty())
        return std::string(Format);
    try {
        return FormatV(Format, Args, FSettings);
    } catch (...) {
        std::string text(Format);
        std::replace(text.begin(), text.end(), '%', '_');
        return text;
    }
}

bool TDiagnosticLog::WriteLogEvent(std::string_view Source, const TObject* Sender, TEventType EventType,
                                   std::string_view Format, std::span<const TVarRec> Args, std::string* Line)
{
    if (!EventPasses(EventType, OutputThreshold))
        return false;
    // One clock reading serves admission, summaries and the line, so all of them carry the same
    // time.
    const TTime now = FClock();
    std::vector<TSummary> summaries;
    const bool admitted = AdmitLine(Source, EventType, Format, now, summaries);
    // Summaries are produced first, with no sender, even when the line itself is then left out.
    for (const TSummary& summary : summaries)
        Produce(summary.Source, nullptr, summary.EventType, summary.Text, now, nullptr);
    if (!admitted)
        return false;
    Produce(Source, Sender, EventType, FormatMessage(Format, Args), now, Line);
    return true;
}

bool TDiagnosticLog::AdmitLine(std::string_view Source, TEventType EventType, std::string_view Format, TTime Now,
                               std::vector<TSummary>& Summaries)
{
    const int limit = RepeatLimit;
    // A limit of 0 or less admits everything and keeps no counts.
    if (limit <= 0)
        return true;
    constexpr auto Window = std::chrono::seconds(1);
    const std::lock_guard guard(FRepeatLock);
    // Once a second: the causes whose second has ended say how many lines they left out, and are forgotten.
    if (Now >= FNextSweep) {
        FNextSweep = Now + Window;
        for (auto it = FRepeats.begin(); it != FRepeats.end();) {
            const TRepeat& r = it->second;
            if (Now - r.WindowStart < Window) {
                ++it;
                continue;
            }
            // The summary's source is the part of the key before the 0x1f separator.
            if (r.LeftOut > 0)
                Summaries.push_back({it->first.substr(0, it->first.find('\x1f')), r.EventType,
                                     std::to_string(r.LeftOut) + " more lines like \"" + r.Format + "\" left out"});
            it = FRepeats.erase(it);
        }
    }
    std::string key(Source);
    key += '\x1f';
    key += Format;
    auto [it, added] = FRepeats.try_emplace(std::move(key));
    TRepeat& r = it->second;
    // A new window starts for a new cause, after a second, or when the clock went back. For
    // example, with limit 5, eight lines of one cause within one second give five lines. The first
    // line after that second brings the summary "3 more lines like ... left out" and counts as
    // line one again.
    if (added || Now - r.WindowStart >= Window || Now < r.WindowStart) {
        if (!added && r.LeftOut > 0)
            Summaries.push_back({std::string(Source), r.EventType,
                                 std::to_string(r.LeftOut) + " more lines like \"" + r.Format + "\" left out"});
        r = TRepeat{Now, 0, 0, EventType, std::string(Format)};
    }
    if (r.Lines < limit) {
        ++r.Lines;
        return true;
    }
    ++r.LeftOut;
    return false;
}

void TDiagnosticLog::Produce(std::string_view Source, const TObject* Sender, TEventType EventType,
                             const std::string& Message, TTime Now, std::string* Line)
{
    const std::time_t now = std::chrono::system_clock::to_time_t(Now);
    std::tm local{};
    localtime_r(&now, &local);

    const std::string className = Sender ? Sender->ClassName() : std::string();
    // The sender's address is printed even when it is null; the class name is then empty.
    const std::string line = ::Format(FSettings, "%s\t%s($%p)\t%s", FSettings.FormatLongTime(local), className,
                                      static_cast<const void*>(Sender), Message);

    if (FOutput->DebuggerAttached())
        FOutput->DebugOutput(::Format(FSettings, "%s: %s", className.empty() ? std::string("ZIZ") : className, Message));
    if (FOutput->HasConsole())
        FOutput->ConsoleOutput(::Format(FSettings, "%s: %s", className.empty() ? std::string("ZIZ") : className, Message));

    // The file line puts the 13-character label and two zero fields before the same text.
    const std::string fileLine = std::string(EventTypeLabel(EventType)) + "\t" + ::Format(FSettings, "%d\t%d\t%s", 0, 0, line) + "\n";
    WriteFile(Source, SafePathComponent(FSettings.FormatShortDate(local)), fileLine);

    const std::uint8_t breakAt = BreakThreshold;
    // With a tracer attached, an Error breaks at every threshold, a Warning from 2 and everything
    // from 3; Break still checks QUELM_BREAK_ON_ERROR.
    const bool breaks = EventType == TEventType::Error || (breakAt >= 2 && EventType == TEventType::Warning) || breakAt >= 3;
    if (breaks && FOutput->DebuggerAttached())
        FOutput->Break();

    // The caller gets the line without the label and the zero fields.
    if (Line)
        *Line = line;
}

void TDiagnosticLog::WriteFile(std::string_view Source, std::string_view DateFolder, std::string_view Text)
{
    const std::lock_guard guard(FFileLock);
    // The cache key is the full file path, so a new date folder opens a new descriptor while the
    // old one stays cached.
    const std::filesystem::path folder = std::filesystem::path(FLogFolder) / std::string(DateFolder);
    const std::string file = (folder / SourceFileName(Source)).string();
    int fd = -1;
    if (const auto open = FOpenFiles.find(file); open != FOpenFiles.end()) {
        fd = open->second;
    } else {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // Asking whether it is a folder may fail too (a parent we may not enter): a failure, never a throw.
        std::error_code isFolder;
        // An error counts only when the folder is not there afterwards.
        if (ec && !std::filesystem::is_directory(folder, isFolder)) {
            NoteWriteFailure(folder.string(), ec.value());
            return;
        }
        // Each newly opened file republishes the crash path; UpdateCrashLogPath returns at once
        // when the folder is unchanged.
        UpdateCrashLogPath(folder.string());
        fd = OpenLogFile(file);
        if (fd < 0) {
            NoteWriteFailure(file, errno);
            return;
        }
    }
    // One write per line: with O_APPEND, lines of other processes cannot interleave with it either.
    if (::write(fd, Text.data(), Text.size()) != static_cast<ssize_t>(Text.size())) {
        NoteWriteFailure(file, errno);
        return;
    }
    // A successful write clears the error text but not FFailureReported, so a later failure is not
    // reported again until SetLogFolder.
    FWriteError.clear();
}

int TDiagnosticLog::OpenLogFile(const std::string& File)
{
    // A new day, or many sources: the files of the old ones are closed rather than kept for ever.
    constexpr size_t MaxOpenFiles = 32;
    // For example, with 32 descriptors cached, opening a 33rd closes all 32 first; files still in
    // use are reopened on their next write.
    if (FOpenFiles.size() >= MaxOpenFiles)
        CloseLogFiles();
    const int fd = ::open(File.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        FOpenFiles.emplace(File, fd);
    return fd;
}

void TDiagnosticLog::CloseLogFiles()
{
    for (const auto& [name, fd] : FOpenFiles)
        ::close(fd);
    FOpenFiles.clear();
}

void TDiagnosticLog::NoteWriteFailure(const std::string& What, int Error)
{
    // The text is kept for WriteError even after the first report.
    FWriteError = "\"" + What + "\": " + SysErrorMessage(Error);
    // Said once: every later line would repeat it.
    if (!std::exchange(FFailureReported, true))
        FOutput->ReportLogFailure("The log cannot be written to " + FWriteError);
}

void TDiagnosticLog::UpdateCrashLogPath(const std::string& DateFolder)
{
    if (DateFolder == FCrashDateFolder)
        return;
    // Remembered before the length check, so an over-long path is not tried again on each new
    // file.
    FCrashDateFolder = DateFolder;
    const std::string path = DateFolder + "/" + SourceFileName("");
    // CrashPathSize counts the terminator: a 4095-byte path fits, a 4096-byte one does not, and
    // then the old path stays published.
    if (path.size() >= CrashPathSize)
        return;
    // Fill the buffer the signal hook is not reading, then switch to it.
    const int next = 1 - FCrashPathIndex.load();
    // Callers hold FFileLock, so only one writer fills the spare buffer; the signal hook reads
    // whichever index was stored last.
    std::memcpy(FCrashPath[next], path.c_str(), path.size() + 1);
    FCrashPathIndex.store(next);
}

void TDiagnosticLog::PrepareCrashLogPath()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(FClock());
    std::tm local{};
    localtime_r(&now, &local);
    // Builds the same folder text as Produce does, so the crash file lands beside the day's log
    // files.
    const std::string dateFolder = SafePathComponent(FSettings.FormatShortDate(local));
    const std::lock_guard guard(FFileLock);
    UpdateCrashLogPath((std::filesystem::path(FLogFolder) / dateFolder).string());
}

const char* TDiagnosticLog::CrashLogPath() const noexcept
{
    // Before any path is published both buffers hold zeros, so this returns an empty string.
    return FCrashPath[FCrashPathIndex.load()];
}

bool WriteLogEvent(std::string_view Source, const TObject* Sender, TEventType EventType, std::string_view Format,
                   std::span<const TVarRec> Args)
{
    return TDiagnosticLog::Instance().WriteLogEvent(Source, Sender, EventType, Format, Args);
}
