// quelmlite-telemetry: the vehicle's telemetry, live, from the role sensors of the ground station.
//
//   quelmlite-telemetry [options] PORT
//   quelmlite-telemetry --demo [options]
//
// PORT is a device path, udp:[ADDRESS:]PORT, udpout:HOST:PORT, tcp:HOST:PORT or file:PATH (a file of raw
// bytes, read to its end). What no option gives comes from the MAVLink key of the settings (the port, its
// speed, the system ids, the timings and the update rate). Without --json the values are shown in the terminal, refreshed in place. With
// --commands, lines typed on the standard input are commands to the vehicle, each answered by its result.

#include "Communication.Links.h"
#include "Diagnostics.Hooks.h"
#include "Diagnostics.Log.h"
#include "MonitorCommands.h"
#include "Quelm.Settings.Loaders.h"
#include "TelemetryMonitor.h"
#include "ToolCommandLine.h"
#include "VehicleSimulator.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

std::atomic<bool> StopRequested{false};

extern "C" void OnStopSignal(int)
{
    StopRequested = true;
}

struct TOptions {
    TMonitorSettings Settings;
    bool PortGiven = false, BaudGiven = false, SystemIDGiven = false, GCSIDGiven = false, RateGiven = false;
    int Rate = 10;   // Hz asked of the vehicle, when given
    bool Json = false, Demo = false, Commands = false;
    std::string RecordFolder;
    int Interval = 1000;
    std::optional<long> Count;
    TSimVehicleType Vehicle = TSimVehicleType::Copter;
    std::uint8_t DemoMAVLink = 1;
};

// Nothing when the monitor goes on; else the status it ends with, after --help or a mistake.
std::optional<int> ParseOptions(int argc, char** argv, TOptions& Options)
{
    TToolCommandLine cli("quelmlite-telemetry", "Shows a vehicle's telemetry as the ground station's sensors read it,\n"
                                                "from PORT or, with --demo, from the built-in simulated vehicle.");
    const auto needsText = [](std::string What) {
        return [What](const std::string& Text) { return Text.empty() ? "needs " + What : std::string(); };
    };
    CLI::Option* port = cli.add_option("PORT", Options.Settings.Port,
                   "/dev/ttyUSB0 (a serial port), udp:[ADDRESS:]PORT, udpout:HOST:PORT,\n"
                   "tcp:HOST:PORT, or file:PATH (a recording of raw bytes, read once to its end)")
        ->check(CLI::Validator(
            [](std::string& Text) {
                std::string error;
                return ParseLinkAddress(Text, error) ? std::string() : error;
            },
            ""))
        ->type_name("");
    CLI::Option* baud = cli.add_option("--baud", Options.Settings.BaudRate, "serial line speed, from 50 to 4000000 (default 57600)")
        ->transform(DecimalIn<std::uint32_t>(50, 4'000'000))
        ->type_name("N");
    CLI::Option* systemID = cli.add_option("--system-id", Options.Settings.SystemID, "the vehicle's MAVLink system id, from 1 to 255 (default 1)")
        ->transform(DecimalIn<std::uint8_t>(1, 255))
        ->type_name("N");
    CLI::Option* gcsID = cli.add_option("--gcs-id", Options.Settings.GCSID, "this station's MAVLink system id, from 1 to 255 (default 255)")
        ->transform(DecimalIn<std::uint8_t>(1, 255))
        ->type_name("N");
    CLI::Option* rate = cli.add_option("--rate", Options.Rate, "readings a second asked of the vehicle, from 1 to 1000 (default 10)")
        ->transform(DecimalIn(1, 1000))
        ->type_name("HZ");
    std::vector<std::pair<std::string, TMAVLinkVersion>> versions;
    for (const char* name : {"auto", "1", "2"})
        versions.emplace_back(name, *MAVLinkVersionOf(name));
    AddChoice(cli, "--mavlink", Options.Settings.Version, versions,
              "the MAVLink version this station sends: auto (default: the vehicle's own,\n"
              "MAVLink 1 until it is heard), 1 or 2")
        ->type_name("V");
    cli.add_flag("--json", Options.Json, "one JSON object per line instead of the live table");
    cli.add_option("--interval", Options.Interval, "time between two outputs, from 10 to 3600000 (default 1000)")
        ->transform(DecimalIn(10, 3'600'000))
        ->type_name("MS");
    cli.add_option_function<long>("--count", [&Options](long Count) { Options.Count = Count; }, "stop after N outputs")
        ->transform(DecimalIn<long>(1, 1L << 40))
        ->type_name("N");
    cli.add_option("--record", Options.RecordFolder, "record every role's readings into DIR while running; Ctrl+C finalises the files")
        ->check(needsText("a folder"))
        ->type_name("DIR");
    cli.add_option("--gps-from-gpsd", Options.Settings.GPSFromGPSD,
                   "the GPS values come from the ground station's receiver through gpsd,\nnot from the vehicle")
        ->check(needsText("a gpsd server, host[:port]"))
        ->type_name("HOST[:PORT]");
    cli.add_flag("--commands", Options.Commands,
                 "read commands from the standard input, one per line, and print each result:\n"
                 "arm, disarm, mode NAME, rtl, land, takeoff [METRES], home, mission download");
    CLI::Option* demo = cli.add_flag("--demo", Options.Demo, "fly the built-in simulated vehicle on a pseudo-terminal and watch it");
    // Options of the simulated vehicle mean nothing without it: said, not silently ignored.
    AddChoice(cli, "--vehicle", Options.Vehicle,
              {{"copter", TSimVehicleType::Copter}, {"plane", TSimVehicleType::Plane}, {"rover", TSimVehicleType::Rover}},
              "with --demo: copter (default), plane or rover")
        ->needs(demo)
        ->type_name("TYPE");
    AddChoice(cli, "--demo-mavlink", Options.DemoMAVLink, {{"1", std::uint8_t{1}}, {"2", std::uint8_t{2}}},
              "with --demo: the simulated vehicle speaks MAVLink V, 1 (default) or 2")
        ->needs(demo)
        ->type_name("V");
    cli.callback([&Options] {
        if (Options.Demo && !Options.Settings.Port.empty())
            throw CLI::ValidationError("--demo needs no port");
    });
    const std::optional<int> status = cli.Parse(argc, argv);
    Options.PortGiven = port->count() > 0;
    Options.BaudGiven = baud->count() > 0;
    Options.SystemIDGiven = systemID->count() > 0;
    Options.GCSIDGiven = gcsID->count() > 0;
    Options.RateGiven = rate->count() > 0;
    return status;
}

// What the options left open, from the settings' MAVLink key. The demo's link is its own.
bool ApplyStoredSettings(TOptions& Options)
{
    if (Options.Demo)
        return true;
    const std::unique_ptr<TConfigStore> store = TConfigStore::OpenUserStore();
    TSettingsReader reader(*store);
    const TMAVLinkSettings stored = LoadMAVLinkSettings(reader);
    for (const std::string& warning : reader.Warnings())
        std::cerr << "quelmlite-telemetry: " << warning << "\n";
    TMonitorSettings& s = Options.Settings;
    if (!Options.PortGiven && stored.Port) {
        std::string error;
        if (!ParseLinkAddress(*stored.Port, error)) {
            std::cerr << "quelmlite-telemetry: the stored port \"" << *stored.Port << "\" (" << store->Location() << ", MAVLink\\Port): " << error << "\n";
            return false;
        }
        s.Port = *stored.Port;
    }
    if (s.Port.empty()) {
        std::cerr << "quelmlite-telemetry: no port given, and the settings hold none (quelmlite-config set MAVLink Port PORT)\n"
                  << "Run with --help for more information.\n";
        return false;
    }
    if (!Options.BaudGiven && stored.BaudRate)
        s.BaudRate = *stored.BaudRate;
    if (!Options.SystemIDGiven && stored.MAVID)
        s.SystemID = *stored.MAVID;
    if (!Options.GCSIDGiven && stored.GCSID)
        s.GCSID = *stored.GCSID;
    s.TimeOut = stored.PacketTimeOut;
    s.Retry = stored.PacketRetry;
    s.ConnectionTimeOut = stored.ConnectionTimeOut;
    if (!Options.RateGiven && stored.GlobalUpdateRate) {
        const std::int64_t rate = *stored.GlobalUpdateRate;
        if (rate < 1 || rate > 1000)
            std::cerr << "quelmlite-telemetry: the stored update rate " << rate << " Hz is outside 1 to 1000 Hz; 50 Hz is used\n";
        s.ReportInterval = GlobalUpdatePeriod(stored.GlobalUpdateRate);
    }
    return true;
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
    TOptions o;
    if (const std::optional<int> status = ParseOptions(argc, argv, o))
        return *status;
    if (o.RateGiven)
        o.Settings.ReportInterval = 1000 / o.Rate;
    if (!ApplyStoredSettings(o))
        return 2;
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
