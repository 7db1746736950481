// quelm-info: shows what this build of QuelmLite knows about the machine it runs on (locale settings,
// log folder, time) and writes one line to the diagnostic log, so that a pilot can check the set-up
// before a flight.

#include "Diagnostics.Hooks.h"
#include "Diagnostics.Log.h"
#include "System.Format.h"
#include "System.Time.h"
#include "System.Units.h"
#include "ToolCommandLine.h"

#include <cstdio>
#include <string>

namespace {

class TQuelmInfo : public TObject {
public:
    std::string TraceSource() const override { return "quelm-info"; }
};

} // namespace

int main(int argc, char** argv)
{
    // First: a crash, an uncaught exception or a failed assertion from here on leaves its line in the log.
    const TErrorHooks hooks;
    TToolCommandLine commandLine("quelm-info",
                                 "Shows the locale settings, time and log folder this machine gives QuelmLite, and writes one\n"
                                 "line to the log to check that it can be written (status 1 when it cannot).");
    if (const auto status = commandLine.Parse(argc, argv))
        return *status;
    const TFormatSettings& settings = TFormatSettings::Default();
    const TSystemTime now = GetSystemTime();
    std::printf("QuelmLite ground station, %s\n", QUELM_VERSION);
    std::printf("UTC time          %04u-%02u-%02u %02u:%02u:%02u (time stamp %llu)\n", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond, static_cast<unsigned long long>(CurrentTimeStamp()));
    std::printf("Decimal separator \"%s\", short date \"%s\", long time \"%s\"\n", settings.DecimalSeparator.c_str(),
                settings.ShortDateFormat.c_str(), settings.LongTimeFormat.c_str());
    std::printf("Sample texts      %s, %s, %s\n", FormatDistance(1500.0f).c_str(), FormatDuration(90061000).c_str(),
                FormatSize(1048576).c_str());
    std::printf("Log folder        %s\n", TDiagnosticLog::Instance().LogFolder().c_str());

    const TQuelmInfo info;
    Trace(info, TEventType::Warning, "Station check by %s: log writable", "quelm-info");
    if (const std::string error = TDiagnosticLog::Instance().WriteError(); !error.empty()) {
        std::printf("The log cannot be written: %s\n", error.c_str());
        return 1;
    }
    std::printf("Wrote one warning line to the log (source \"quelm-info\").\n");
    return 0;
}
