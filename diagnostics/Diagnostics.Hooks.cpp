/*
 * Installs last-chance reporters that write an error line to the process log: a terminate handler,
 * a pure-virtual handler, a fatal-signal handler, and assertion and checked-call failures that log
 * and then throw. TErrorHooks saves the replaced terminate handler and signal actions in
 * file-level state and restores them when it is destroyed. Each reporter hands over to what it
 * replaced, or to the default action. The signal handler does not go through the logger: it builds
 * the line with async-signal-safe calls and appends it to the crash file path that TDiagnosticLog
 * keeps ready, using the UTC offset the constructor stored.
 */
#include "Diagnostics.Hooks.h"

#include "Diagnostics.Log.h"
#include "System.SysUtils.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

namespace {

std::terminate_handler PreviousTerminate = nullptr;
// Set by OnTerminate before it logs, so the SIGABRT raised by its abort skips a second report.
std::atomic<bool> TerminateLogged{false};

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Indexed like FatalSignals: entry i holds the action that was in place for FatalSignals[i] before
// the constructor ran.
struct sigaction PreviousActions[std::size(FatalSignals)];

// The errno text appended to a hook's report when the thread had one.
std::string LastErrorSuffix(int Error)
{
    if (Error == 0)
        return {};
    return ". Last Windows Error was \"" + SysErrorMessage(Error) + "\"";
}

void LogError(const std::string& Message)
{
    // The zero-length span makes the log write Message as it stands, so a '%' in it is never read
    // as a format. The one-element array only gives the span a valid pointer.
    const TVarRec none[1] = {TVarRec(0)};
    WriteLogEvent("", nullptr, TEventType::Error, Message, std::span<const TVarRec>(none, 0));
}

void OnTerminate()
{
    const int error = errno;
    TerminateLogged = true;
    const void* address = nullptr;
    std::string detail;
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            // The reported address is that of the exception object; it stays null when no
            // exception is in flight.
            address = &e;
            detail = BareClassName(typeid(e)) + ": " + e.what();
        } catch (...) {
            detail = "not a std::exception";
        }
    }
    // Nothing may escape a terminate handler, so logging failures are dropped and the process
    // still ends below.
    try {
        LogError(Format("Unhandled Exception at $%p.", address) + LastErrorSuffix(error));
        if (!detail.empty())
            LogError("Unhandled exception was " + detail);
    } catch (...) {
    }
    if (PreviousTerminate)
        PreviousTerminate();
    std::abort();
}

// ---------------------------------------------------------------------------------------------------
// Fatal signals: only async-signal-safe calls from here on.

size_t Append(char* Buffer, size_t At, size_t Size, const char* Text)
{
    // Copies until Text ends or one byte is left for the terminator; At must be below Size. For
    // example, Append(b,0,8,"abc") returns 3, and a further "defgh" stops at 7 with "abcdefg".
    while (*Text && At + 1 < Size)
        Buffer[At++] = *Text++;
    Buffer[At] = '\0';
    return At;
}

size_t AppendHex(char* Buffer, size_t At, size_t Size, std::uintptr_t Value, int Digits)
{
    char text[17];
    // Fills right to left from the low nibble; Digits must be at most 16. For example, Value 0x1A
    // with Digits 4 gives "001A".
    for (int i = Digits - 1; i >= 0; --i, Value >>= 4)
        text[i] = "0123456789ABCDEF"[Value & 15];
    text[Digits] = '\0';
    return Append(Buffer, At, Size, text);
}

size_t AppendTwoDigits(char* Buffer, size_t At, size_t Size, long Value)
{
    // Keeps only the last two decimal digits: 7 gives "07", 123 gives "23".
    const char text[3] = {static_cast<char>('0' + Value / 10 % 10), static_cast<char>('0' + Value % 10), '\0'};
    return Append(Buffer, At, Size, text);
}

const char* SignalName(int Signal)
{
    switch (Signal) {
    case SIGSEGV:
        return "Segmentation fault";
    case SIGBUS:
        return "Bus error";
    case SIGFPE:
        return "Floating point exception";
    case SIGILL:
        return "Illegal instruction";
    case SIGABRT:
        return "Aborted";
    }
    return "Undefined";
}

// Creates the missing folders of Path's parent, one component at a time.
void MakeParentFolders(const char* Path)
{
    char folder[4096];
    const size_t length = std::strlen(Path);
    if (length >= sizeof folder)
        return;
    // Starts at 1 so a leading '/' makes no empty folder, and the part after the last '/' is not
    // created. For "/a/b/c.log" it makes "/a", then "/a/b"; mkdir failures are ignored.
    for (size_t i = 1; i < length; ++i) {
        if (Path[i] != '/')
            continue;
        std::memcpy(folder, Path, i);
        folder[i] = '\0';
        ::mkdir(folder, 0755);
    }
}

long UtcOffsetSeconds = 0;   // refreshed when the hooks are installed

void OnFatalSignal(int Signal, siginfo_t* Info, void* Context)
{
    const int error = errno;
    // Once OnTerminate has logged, its own abort is not reported again; every other signal is.
    if (Signal != SIGABRT || !TerminateLogged) {
        char message[512];
        size_t n = Append(message, 0, sizeof message, "\"");
        n = Append(message, n, sizeof message, SignalName(Signal));
        n = Append(message, n, sizeof message, "\" error at $");
        // Only a signal the kernel raised for a fault carries an address.
        const bool fault = Info && Info->si_code > 0;
        n = AppendHex(message, n, sizeof message, fault ? reinterpret_cast<std::uintptr_t>(Info->si_addr) : 0, 16);
        n = Append(message, n, sizeof message, ".");
        if (error != 0) {
            n = Append(message, n, sizeof message, ". Last Windows Error was \"errno ");
            char digits[12];
            int d = 11;
            digits[d] = '\0';
            // Fills decimal digits right to left into at most 11 slots, enough for any unsigned
            // value: errno 13 gives "13".
            for (unsigned v = static_cast<unsigned>(error); v != 0 || d == 11; v /= 10)
                digits[--d] = static_cast<char>('0' + v % 10);
            n = Append(message, n, sizeof message, digits + d);
            n = Append(message, n, sizeof message, "\"");
        }

        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Adding 86400 after the first modulo keeps a negative sum in range: -10 gives 86390, that
        // is 23:59:50, and 3725 gives 01:02:05.
        const long secondOfDay = ((now.tv_sec + UtcOffsetSeconds) % 86400 + 86400) % 86400;
        char line[768];
        size_t l = Append(line, 0, sizeof line, "    ERROR    \t0\t0\t");
        l = AppendTwoDigits(line, l, sizeof line, secondOfDay / 3600);
        l = Append(line, l, sizeof line, ":");
        l = AppendTwoDigits(line, l, sizeof line, secondOfDay / 60 % 60);
        l = Append(line, l, sizeof line, ":");
        l = AppendTwoDigits(line, l, sizeof line, secondOfDay % 60);
        l = Append(line, l, sizeof line, "\t($0000000000000000)\t");
        l = Append(line, l, sizeof line, message);
        l = Append(line, l, sizeof line, "\n");

        // Reads the buffer the log last published. An empty path, as before any path was prepared,
        // skips the file, and only stderr gets the report.
        const char* path = TDiagnosticLog::Instance().CrashLogPath();
        if (*path) {
            MakeParentFolders(path);
            const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                (void)!::write(fd, line, l);
                ::close(fd);
            }
        }
        (void)!::write(STDERR_FILENO, "ZIZ: ", 5);
        (void)!::write(STDERR_FILENO, message, n);
        (void)!::write(STDERR_FILENO, "\n", 1);
    }

    // Hand the signal on: to the handler we replaced, or to the default action.
    for (size_t i = 0; i < std::size(FatalSignals); ++i) {
        if (FatalSignals[i] != Signal)
            continue;
        const struct sigaction& previous = PreviousActions[i];
        // A previous SA_SIGINFO handler gets all three arguments and a plain one only the number;
        // default and ignore fall through to re-raising.
        if (previous.sa_flags & SA_SIGINFO) {
            if (previous.sa_sigaction) {
                previous.sa_sigaction(Signal, Info, Context);
                return;
            }
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(Signal);
            return;
        }
    }
    // The default action is set again before re-raising, so the process ends with the signal's
    // default action.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(Signal, &fallback, nullptr);
    ::raise(Signal);
}

} // namespace

// Our own handler for calls of pure virtual functions, so that they reach the log.
extern "C" void __cxa_pure_virtual()
{
    try {
        LogError("Abstract Error");
    } catch (...) {
    }
    std::abort();
}

TErrorHooks::TErrorHooks()
{
    // The offset is taken here, outside the signal handler, which cannot call localtime_r; it is
    // not refreshed afterwards.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    UtcOffsetSeconds = local.tm_gmtoff;
    // Publishing today's crash path now gives a signal before the first logged line a file to
    // append to.
    TDiagnosticLog::Instance().PrepareCrashLogPath();

    PreviousTerminate = std::set_terminate(OnTerminate);
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    // SA_RESETHAND restores the default action on entry to the handler, so a second fault inside
    // it ends the process instead of recursing.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(FatalSignals); ++i)
        ::sigaction(FatalSignals[i], &action, &PreviousActions[i]);
}

TErrorHooks::~TErrorHooks()
{
    for (size_t i = 0; i < std::size(FatalSignals); ++i)
        ::sigaction(FatalSignals[i], &PreviousActions[i], nullptr);
    std::set_terminate(PreviousTerminate);
}

[[gnu::noinline]] void AssertionFailed(const char* File, int Line, std::string_view Message)
{
    const int error = errno;
    // noinline keeps this a real call, so the return address is the caller's assertion site.
    const void* address = __builtin_extract_return_addr(__builtin_return_address(0));
    LogError(Format("Assertion (%s:%d) failed at $%p: %s", File, Line, address, Message) + LastErrorSuffix(error));
    throw EAssertionFailed(std::string(Message) + " (" + File + ", line " + std::to_string(Line) + ")");
}

[[gnu::noinline]] void SafeCallCheck(HRESULT Code)
{
    if (Succeeded(Code))
        return;
    const int error = errno;
    const void* address = __builtin_extract_return_addr(__builtin_return_address(0));
    const std::string message = Format("SafeCall Error HRESULT($%x) at $%p.", Code, address);
    LogError(message + LastErrorSuffix(error));
    throw EOleSysError(message, Code);
}
