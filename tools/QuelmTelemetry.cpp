// quelmlite-telemetry: the vehicle's telemetry, live, from the role sensors of the ground station.
//
//   quelmlite-telemetry [options] PORT
//   quelmlite-telemetry --demo [options]
//
// PORT is a device path, udp:[ADDRESS:]PORT, udpout:HOST:PORT, tcp:HOST:PORT or file:PATH (a file of raw
// bytes, read to its end). Without --json the values are shown in the terminal, refreshed in place. With
// --commands, lines typed on the standard input are commands to the vehicle, each answered by its result.

#include "Diagnostics.Hooks.h"
#include "Diagnostics.Log.h"
#include "MonitorCommands.h"
#include "TelemetryMonitor.h"
#include "VehicleSimulator.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace {

std::atomic<bool> StopRequested{false};

extern "C" void OnStopSignal(int)
{
    StopRequested = true;
}

constexpr const char* Usage = R"(Usage: quelmlite-telemetry [options] PORT
       quelmlite-telemetry --demo [options]
Shows a vehicle's telemetry as the ground station's sensors read it.

PORT            /dev/ttyUSB0 (a serial port), udp:[ADDRESS:]PORT, udpout:HOST:PORT, tcp:HOST:PORT,
                or file:PATH (a recording of raw bytes, read once to its end)
--baud N        serial line speed (default 57600)
--system-id N   the vehicle's MAVLink system id (default 1)
--mavlink V     the MAVLink version this station sends: auto (default: the vehicle's own, MAVLink 1
                until it is heard), 1 or 2
--json          one JSON object per line instead of the live table
--interval MS   time between two outputs (default 1000)
--count N       stop after N outputs
--record DIR    record every role's readings into DIR while running; Ctrl+C finalises the files
--gps-from-gpsd HOST[:PORT]
                the GPS values come from the ground station's receiver through gpsd, not from the vehicle
--commands      read commands from the standard input, one per line, and print each result:
                arm, disarm, mode NAME, rtl, land, takeoff [METRES], home, mission download
--demo          fly the built-in simulated vehicle on a pseudo-terminal and watch it
--vehicle TYPE  with --demo: copter (default), plane or rover
--demo-mavlink V
                with --demo: the simulated vehicle speaks MAVLink V, 1 (default) or 2
--help          this text
)";

struct TOptions {
    TMonitorSettings Settings;
    bool Json = false, Demo = false, Commands = false;
    std::string RecordFolder;
    int Interval = 1000;
    std::optional<long> Count;
    TSimVehicleType Vehicle = TSimVehicleType::Copter;
    std::uint8_t DemoMAVLink = 1;
};

template <class T>
bool ParseNumber(std::string_view Text, T& Value, T Min, T Max)
{
    T v{};
    const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), v);
    if (ec != std::errc() || end != Text.data() + Text.size() || v < Min || v > Max)
        return false;
    Value = v;
    return true;
}

// Nothing on failure, after one line on stderr.
std::optional<TOptions> ParseOptions(int argc, char** argv)
{
    TOptions o;
    const auto fail = [](const std::string& Message) -> std::optional<TOptions> {
        std::cerr << "quelmlite-telemetry: " << Message << " (--help lists the options)\n";
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto value = [&](std::string_view& Into) {
            if (i + 1 >= argc)
                return false;
            Into = argv[++i];
            return true;
        };
        std::string_view v;
        if (a == "--help") {
            std::cout << Usage;
            std::exit(0);
        } else if (a == "--json") {
            o.Json = true;
        } else if (a == "--demo") {
            o.Demo = true;
        } else if (a == "--commands") {
            o.Commands = true;
        } else if (a == "--gps-from-gpsd") {
            if (!value(v) || v.empty())
                return fail("--gps-from-gpsd needs a gpsd server, host[:port]");
            o.Settings.GPSFromGPSD = std::string(v);
        } else if (a == "--baud") {
            if (!value(v) || !ParseNumber<std::uint32_t>(v, o.Settings.BaudRate, 50, 4000000))
                return fail("--baud needs a line speed");
        } else if (a == "--system-id") {
            if (!value(v) || !ParseNumber<std::uint8_t>(v, o.Settings.SystemID, 1, 255))
                return fail("--system-id needs a number from 1 to 255");
        } else if (a == "--mavlink") {
            const auto version = value(v) ? MAVLinkVersionOf(v) : std::nullopt;
            if (!version)
                return fail("--mavlink needs auto, 1 or 2");
            o.Settings.Version = *version;
        } else if (a == "--demo-mavlink") {
            if (!value(v) || !ParseNumber<std::uint8_t>(v, o.DemoMAVLink, 1, 2))
                return fail("--demo-mavlink needs 1 or 2");
        } else if (a == "--interval") {
            if (!value(v) || !ParseNumber<int>(v, o.Interval, 10, 3600000))
                return fail("--interval needs milliseconds from 10 to 3600000");
        } else if (a == "--count") {
            long count = 0;
            if (!value(v) || !ParseNumber<long>(v, count, 1, 1L << 40))
                return fail("--count needs a positive number");
            o.Count = count;
        } else if (a == "--record") {
            if (!value(v) || v.empty())
                return fail("--record needs a folder");
            o.RecordFolder = std::string(v);
        } else if (a == "--vehicle") {
            if (!value(v))
                return fail("--vehicle needs copter, plane or rover");
            if (v == "copter")
                o.Vehicle = TSimVehicleType::Copter;
            else if (v == "plane")
                o.Vehicle = TSimVehicleType::Plane;
            else if (v == "rover")
                o.Vehicle = TSimVehicleType::Rover;
            else
                return fail("unknown vehicle \"" + std::string(v) + "\": copter, plane or rover");
        } else if (!a.empty() && a.front() == '-') {
            return fail("unknown option \"" + std::string(a) + "\"");
        } else if (o.Settings.Port.empty()) {
            o.Settings.Port = std::string(a);
        } else {
            return fail("only one port, please");
        }
    }
    if (o.Demo == !o.Settings.Port.empty())
        return fail(o.Demo ? "--demo needs no port" : "no port given");
    return o;
}

// Reads the standard input's lines while the program runs and carries each out as a command, one after the
// other (a command may wait seconds for the vehicle). Polls, so that it stops when the program does.
class TCommandReader {
public:
    TCommandReader(TTelemetryMonitor& Monitor, bool Json, std::mutex& Output, std::string& LastResult)
        : FProtocol(Monitor.Protocol()), FCommands(FProtocol), FJson(Json), FOutput(Output), FLastResult(LastResult), FThread([this] { Run(); })
    {
    }
    ~TCommandReader()
    {
        FStop = true;
        // A command waiting for its answer is woken at once: the program is ending, not the pilot's wait.
        FProtocol.CloseConnection(true);
        FThread.join();
    }
    TCommandReader(const TCommandReader&) = delete;
    TCommandReader& operator=(const TCommandReader&) = delete;

private:
    void Run()
    {
        std::string pending;
        while (!FStop && !StopRequested) {
            pollfd in{STDIN_FILENO, POLLIN, 0};
            if (::poll(&in, 1, 100) <= 0)
                continue;
            char bytes[256];
            const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (n <= 0)
                return;   // the end of the input: the telemetry goes on
            pending.append(bytes, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                Show(Execute(std::string_view(pending).substr(0, end)));
        }
    }
    // A command typed before the vehicle is connected waits for it a while.
    TCommandResult Execute(std::string_view Line)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (FProtocol.DeviceStatus() != dsOk && std::chrono::steady_clock::now() < deadline && !FStop && !StopRequested)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (FProtocol.DeviceStatus() != dsOk)
            return {std::string(Line), false, "no vehicle connected"};
        return FCommands.Execute(Line);
    }
    void Show(const TCommandResult& Result)
    {
        const std::lock_guard guard(FOutput);
        if (FJson) {
            nlohmann::ordered_json line;
            line["command"] = Result.Command;
            line["ok"] = Result.Ok;
            line["result"] = Result.Text;
            std::cout << line.dump() << "\n" << std::flush;
        } else {
            FLastResult = Result.Command + ": " + Result.Text;
            if (!isatty(STDOUT_FILENO))
                std::cout << FLastResult << "\n" << std::flush;
        }
    }

    TMAVLinkProtocol& FProtocol;
    TMonitorCommands FCommands;
    const bool FJson;
    std::mutex& FOutput;
    std::string& FLastResult;
    std::atomic<bool> FStop{false};
    std::thread FThread;   // last: starts once everything above is ready
};

} // namespace

int main(int argc, char** argv)
{
    // First: a crash, an uncaught exception or a failed assertion from here on leaves its line in the log.
    const TErrorHooks hooks;
    const auto options = ParseOptions(argc, argv);
    if (!options)
        return 2;
    TOptions o = *options;
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGHUP, OnStopSignal);   // the terminal closed: the recording is finalised all the same
    // The log goes to its files: the terminal belongs to the values.
    TDiagnosticLog::Instance().OutputThreshold = 2;

    std::unique_ptr<TSimPty> pty;
    std::unique_ptr<TVehicleSimulator> simulator;
    if (o.Demo) {
        pty = std::make_unique<TSimPty>();
        TSimOptions sim;
        sim.Type = o.Vehicle;
        sim.MAVLinkVersion = o.DemoMAVLink;
        simulator = std::make_unique<TVehicleSimulator>(pty->Master(), sim);
        o.Settings.Port = pty->SlavePath();
    }

    TTelemetryMonitor monitor(o.Settings);
    std::string error;
    const HRESULT opened = monitor.Open(error);
    if (Failed(opened)) {
        std::cerr << error << "\n";
        return 2;
    }
    if (opened == S_FALSE)
        std::cerr << "quelmlite-telemetry: " << error << "\n";   // the table shows the link until it comes
    if (!o.RecordFolder.empty() && !monitor.StartRecording(o.RecordFolder, error)) {
        std::cerr << error << "\n";
        return 2;
    }
    const bool terminal = !o.Json && isatty(STDOUT_FILENO);
    std::mutex output;
    std::string lastResult;
    std::unique_ptr<TCommandReader> commands;
    if (o.Commands)
        commands = std::make_unique<TCommandReader>(monitor, o.Json, output, lastResult);
    // A recording is shown once, when it has been read to its end.
    const bool recording = o.Settings.Port.rfind("file:", 0) == 0;
    long printed = 0;
    auto next = std::chrono::steady_clock::now();
    bool recordingFailed = false;
    const auto tellRecordingFailures = [&](const std::vector<std::string>& Failures) {
        for (const std::string& failure : Failures)
            std::cerr << "quelmlite-telemetry: " << failure << "\n";
        recordingFailed = recordingFailed || !Failures.empty();
    };
    const int status = [&]() -> int {
        while (!StopRequested) {
            // At once: the pilot learns that the flight is no longer being recorded.
            tellRecordingFailures(monitor.RecordingFailures());
            if (const std::string failure = monitor.Failure(); !failure.empty()) {
                std::cerr << failure << "\n";
                return 2;
            }
            if (monitor.Ended()) {
                if (!monitor.FramesSeen()) {
                    std::cerr << "quelmlite-telemetry: no MAVLink frame found in " << o.Settings.Port << "\n";
                    return 1;
                }
                // A recording read to its end: its final state, once.
                std::cout << (o.Json ? monitor.Snapshot().dump() + "\n" : monitor.Table()) << std::flush;
                return 0;
            }
            if (!recording && std::chrono::steady_clock::now() >= next) {
                const std::lock_guard guard(output);
                if (o.Json)
                    std::cout << monitor.Snapshot().dump() << "\n" << std::flush;
                else if (terminal)
                    std::cout << "\x1b[H\x1b[2J" << monitor.Table() << (o.Commands ? "\n> " + lastResult + "\n" : "") << std::flush;
                else
                    std::cout << monitor.Table() << std::flush;
                if (o.Count && ++printed >= *o.Count)
                    return 0;
                next += std::chrono::milliseconds(o.Interval);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }();
    tellRecordingFailures(monitor.StopRecording());
    return recordingFailed && status == 0 ? 2 : status;
}
