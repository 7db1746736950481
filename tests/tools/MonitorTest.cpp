// The telemetry monitor against the simulated vehicle on a pseudo-terminal, in-process; and the program
// itself: a recording read to its end, and a port that cannot be opened; and every program's command line.

#include "TelemetryMonitor.h"
#include "Communication.Client.Files.h"
#include "Diagnostics.Log.h"
#include "FakeVehicle.h"
#include "MonitorCommands.h"
#include "Velt.Sensor.Persistent.h"
#include "RunProgram.h"
#include "TempFolder.h"
#include "VehicleSimulator.h"

#include "Eventually.h"
#include "FakeGPSD.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Runs Program with Arguments; its exit status, standard output and error.
TRun Run(const char* Program, const std::string& Arguments, const TempFolder& Folder)
{
    return RunProgram(std::string(Program) + " " + Arguments, Folder);
}

TRun RunMonitor(const std::string& Arguments, const TempFolder& Folder)
{
    return Run(QUELM_TELEMETRY_BIN, Arguments, Folder);
}

TRun RunRecording(const std::string& Arguments, const TempFolder& Folder)
{
    return Run(QUELM_RECORDING_BIN, Arguments, Folder);
}

std::vector<std::uint8_t> Frame(std::uint8_t& Sequence, std::uint8_t MsgID, const std::vector<std::uint8_t>& Payload)
{
    return FakeEncodeFrame({Sequence++, 1, 1, MsgID, Payload});
}

} // namespace

namespace {

// A loopback port of Type (SOCK_DGRAM, SOCK_STREAM) nobody holds now: bound, read back and released for
// the program under test to take.
std::uint16_t FreePort(int Type)
{
    const int s = ::socket(AF_INET, Type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(s);
    return ntohs(a.sin_port);
}

// A loopback UDP socket of the simulated vehicle, sending to a ground station listening on a free port.
class TSimUdp {
public:
    TSimUdp()
    {
        FStationPort = FreePort(SOCK_DGRAM);
        FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in station{};
        station.sin_family = AF_INET;
        station.sin_port = htons(FStationPort);
        station.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (FSocket < 0 || ::connect(FSocket, reinterpret_cast<const sockaddr*>(&station), sizeof station) != 0)
            throw std::runtime_error("no UDP socket for the vehicle");
    }
    ~TSimUdp() { ::close(FSocket); }
    int Socket() const { return FSocket; }
    std::string StationPort() const { return "udp:127.0.0.1:" + std::to_string(FStationPort); }

private:
    int FSocket = -1;
    std::uint16_t FStationPort = 0;
};

struct TLinkCase {
    const char* Name;
    bool Udp;
    std::uint8_t VehicleVersion;      // what the simulated vehicle starts in
    TMAVLinkVersion StationVersion;   // the station's setting
    std::uint8_t VehicleSpeaks;       // once they have heard each other
    std::uint8_t StationSends;
};

class TelemetryMonitorLink : public ::testing::TestWithParam<TLinkCase> {};

} // namespace

// The same values whatever the transport and the version the vehicle and the station speak.
TEST_P(TelemetryMonitorLink, ShowsWhatTheSimulatedVehicleSends)
{
    const TLinkCase& c = GetParam();
    std::unique_ptr<TSimPty> pty;
    std::unique_ptr<TSimUdp> udp;
    TMonitorSettings settings;
    if (c.Udp) {
        udp = std::make_unique<TSimUdp>();
        settings.Port = udp->StationPort();
    } else {
        pty = std::make_unique<TSimPty>();
        settings.Port = pty->SlavePath();
    }
    settings.Version = c.StationVersion;
    TSimOptions options;
    options.MAVLinkVersion = c.VehicleVersion;
    TVehicleSimulator simulator(c.Udp ? udp->Socket() : pty->Master(), options);
    TTelemetryMonitor monitor(settings);
    std::string error;
    ASSERT_EQ(monitor.Open(error), S_OK) << error;
    // Every value arrives once the set-up has asked for the streams.
    ASSERT_TRUE(Eventually([&] {
        const auto j = monitor.Snapshot();
        return j["link"] == "ok" && !j["roll"].is_null() && !j["lat"].is_null() && !j["battery_voltage"].is_null() &&
               !j["climb"].is_null() && !j["satellites"].is_null() && j["mavlink"] == c.VehicleSpeaks;
    })) << monitor.Snapshot().dump();
    std::this_thread::sleep_for(300ms);   // a few more rounds of every stream
    const auto j = monitor.Snapshot();
    const TFakeTelemetry t = simulator.Telemetry();
    // The vehicle moves on meanwhile: the bounds allow for a fraction of a second of flight.
    EXPECT_NEAR(j["lat"].get<double>(), t.GPSRaw.Lat / 1e7, 2e-4);
    EXPECT_NEAR(j["lon"].get<double>(), t.GPSRaw.Lon / 1e7, 2e-4);
    EXPECT_NEAR(j["alt"].get<double>(), t.GPSRaw.Alt / 1000.0, 3.0);
    EXPECT_NEAR(j["groundspeed"].get<double>(), t.GPSRaw.Vel / 100.0, 1.0);
    EXPECT_NEAR(j["roll"].get<double>(), t.Attitude.Roll * 57.29577951308232, 5.0);
    const double heading = std::fmod(t.Attitude.Yaw * 57.29577951308232 + 360, 360);
    const double headingError = std::fabs(std::remainder(j["heading"].get<double>() - heading, 360.0));
    EXPECT_LT(headingError, 20.0);
    EXPECT_NEAR(j["climb"].get<double>(), t.VFRHud.Climb, 1.0);
    EXPECT_NEAR(j["battery_voltage"].get<double>(), t.SysStatus.VoltageBattery / 1000.0, 0.05);
    EXPECT_NEAR(j["battery_current"].get<double>(), t.SysStatus.CurrentBattery / 100.0, 3.0);
    EXPECT_NEAR(j["battery_remaining"].get<double>(), t.SysStatus.BatteryRemaining, 1.0);
    EXPECT_EQ(j["gps_fix"], "3D fix");
    EXPECT_EQ(j["satellites"].get<int>(), t.GPSRaw.SatellitesVisible);   // no GPS_STATUS: the fix's own count
    EXPECT_FALSE(j["stale"].get<bool>());
    EXPECT_TRUE(j["airspeed"].is_null());   // a copter without an air-speed sensor
    EXPECT_EQ(j["packets_lost"].get<int>(), 0);
    EXPECT_TRUE(j["armed"].is_boolean());
    EXPECT_TRUE(j["computer_state"].is_string());
    EXPECT_TRUE(j["mode"].is_string());
    EXPECT_EQ(j.size(), 24u);
    EXPECT_EQ(simulator.Vehicle().MAVLinkVersion(), c.VehicleSpeaks);
    EXPECT_EQ(monitor.Protocol().SendVersion(), c.StationSends);
    EXPECT_EQ(monitor.Protocol().IncompatiblePackets(), 0u);
    // The station's requests reached the vehicle whole, in the version spoken.
    EXPECT_EQ(simulator.Vehicle().BadChecksums(), 0u);
    EXPECT_GT(simulator.Vehicle().StreamRequests().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    TransportsAndVersions, TelemetryMonitorLink,
    ::testing::Values(TLinkCase{"PtyMAVLink1", false, 1, TMAVLinkVersion::Auto, 1, 1},
                      TLinkCase{"PtyMAVLink2", false, 2, TMAVLinkVersion::Auto, 2, 2},
                      TLinkCase{"UdpMAVLink1", true, 1, TMAVLinkVersion::Auto, 1, 1},
                      TLinkCase{"UdpMAVLink2", true, 2, TMAVLinkVersion::Auto, 2, 2},
                      // A vehicle in MAVLink 1 moves to 2 when the station speaks it, as autopilots do.
                      TLinkCase{"PtyStationForcesMAVLink2", false, 1, TMAVLinkVersion::MAVLink2, 2, 2},
                      // A station forced to MAVLink 1 still reads a vehicle that speaks 2.
                      TLinkCase{"UdpStationForcesMAVLink1", true, 2, TMAVLinkVersion::MAVLink1, 2, 1}),
    [](const ::testing::TestParamInfo<TLinkCase>& Info) { return std::string(Info.param.Name); });

TEST(TelemetryMonitor, TheGPSRoleCanComeFromTheGroundStationsReceiverThroughGPSD)
{
    const auto gpsd = fakegps::FindGPSD();
    if (!gpsd)
        GTEST_SKIP() << "gpsd is not installed";
    fakegps::PseudoTerminal receiver;
    ASSERT_TRUE(receiver.IsOpen());
    const std::uint16_t port = fakegps::FreeLoopbackPort();
    fakegps::GPSDProcess server(*gpsd, port, receiver.SlavePath());
    ASSERT_TRUE(server.Started());
    fakegps::NMEAFeeder feeder(receiver);

    TSimPty pty;
    TVehicleSimulator simulator(pty.Master());   // the vehicle flies elsewhere: 45.5 N is the receiver's
    TMonitorSettings settings;
    settings.Port = pty.SlavePath();
    settings.GPSFromGPSD = "127.0.0.1:" + std::to_string(port);
    TTelemetryMonitor monitor(settings);
    std::string error;
    ASSERT_EQ(monitor.Open(error), S_OK) << error;
    // The position and the satellites come in separate reports of gpsd's.
    ASSERT_TRUE(Eventually(
        [&] {
            const auto s = monitor.Snapshot();
            return !s["lat"].is_null() && s["satellites"] == 12;
        },
        15s));
    const auto j = monitor.Snapshot();
    EXPECT_NEAR(j["lat"].get<double>(), 45.5, 1e-6);
    EXPECT_NEAR(j["lon"].get<double>(), 5.9, 1e-6);
    EXPECT_NEAR(j["alt"].get<double>(), 400.0, 1e-3);
    EXPECT_EQ(j["gps_fix"], "3D fix");
    EXPECT_EQ(j["satellites"], 12);

    TMonitorSettings bad = settings;
    bad.GPSFromGPSD = "host:notaport";
    TTelemetryMonitor refused(bad);
    EXPECT_EQ(refused.Open(error), E_FAIL);
    EXPECT_EQ(error, "Cannot use gpsd \"host:notaport\": give one server as host[:port]");
}

TEST(TelemetryMonitorProgram, ARecordingIsReadToItsEndAndLeftUntouched)
{
    TempFolder folder;
    std::vector<std::uint8_t> bytes;
    std::uint8_t sequence = 0;
    const auto add = [&](std::uint8_t MsgID, const std::vector<std::uint8_t>& Payload) {
        const auto f = Frame(sequence, MsgID, Payload);
        bytes.insert(bytes.end(), f.begin(), f.end());
    };
    add(0, TFakeWriter().U32(0).U8(2).U8(3).U8(0x51).U8(4).U8(3).Take());
    add(30, FakeEncode(TFakeAttitude{1000, 0.2f, -0.1f, 1.0f, 0, 0, 0}));
    TFakeGPSRaw gps{1000000, 451234567, 51234567, 152000, 120, 180, 550, 9000, 3, 9};
    add(24, FakeEncode(gps));
    TFakeSysStatus status;
    status.VoltageBattery = 12400;
    status.CurrentBattery = -1;
    status.BatteryRemaining = 80;
    add(1, FakeEncode(status));
    add(30, FakeEncode(TFakeAttitude{1100, 0.25f, -0.1f, 1.0f, 0, 0, 0}));
    const std::string file = folder / "flight.bin";
    WriteWholeFile(file, std::string(bytes.begin(), bytes.end()));

    const TRun run = RunMonitor("--json file:" + file, folder);
    ASSERT_EQ(run.Status, 0) << run.Err;
    ASSERT_EQ(std::count(run.Out.begin(), run.Out.end(), '\n'), 1) << run.Out;
    const auto j = nlohmann::json::parse(run.Out);
    EXPECT_NEAR(j["roll"].get<double>(), 0.25 * 57.29577951308232, 1e-3);
    EXPECT_NEAR(j["heading"].get<double>(), 57.29577951308232, 1e-3);
    EXPECT_NEAR(j["lat"].get<double>(), 45.1234567, 1e-5);
    EXPECT_NEAR(j["alt"].get<double>(), 152.0, 1e-3);
    EXPECT_NEAR(j["groundspeed"].get<double>(), 5.5, 1e-3);
    EXPECT_NEAR(j["battery_voltage"].get<double>(), 12.4, 1e-6);
    EXPECT_TRUE(j["battery_current"].is_null());   // not measured
    EXPECT_NEAR(j["battery_remaining"].get<double>(), 80.0, 1e-6);
    EXPECT_TRUE(j["climb"].is_null());              // no VFR_HUD in the recording
    EXPECT_EQ(j["gps_fix"], "3D fix");
    EXPECT_EQ(ReadWholeFile(file), std::string(bytes.begin(), bytes.end()));   // nothing written into it
}

TEST(TelemetryMonitorProgram, WithoutOptionsTheLinkComesFromTheStoredSettings)
{
    TempFolder folder;
    std::vector<std::uint8_t> bytes;
    std::uint8_t sequence = 0;
    for (const auto& f : {Frame(sequence, 0, TFakeWriter().U32(0).U8(2).U8(3).U8(0x51).U8(4).U8(3).Take()),
                          Frame(sequence, 30, FakeEncode(TFakeAttitude{1000, 0.25f, 0, 0, 0, 0, 0}))})
        bytes.insert(bytes.end(), f.begin(), f.end());
    const std::string recording = folder / "flight.bin", settings = folder / "QuelmLite.conf";
    WriteWholeFile(recording, std::string(bytes.begin(), bytes.end()));
    const auto run = [&](const std::string& Link, const std::string& Arguments) {
        WriteWholeFile(settings, "[SOFTWARE\\Velt\\QuelmLite\\MAVLink]\n" + Link);
        return RunProgram("QUELM_CONFIG_FILE=" + settings + " " QUELM_TELEMETRY_BIN " --json " + Arguments, folder);
    };
    // The frames are the vehicle's, system 1: the stored port is read, and the stored system id decides.
    const TRun stored = run("Port=file:" + recording + "\nMAVID=1\n", "");
    ASSERT_EQ(stored.Status, 0) << stored.Err;
    EXPECT_NEAR(nlohmann::json::parse(stored.Out)["roll"].get<double>(), 0.25 * 57.29577951308232, 1e-3);
    const TRun otherVehicle = run("Port=file:" + recording + "\nMAVID=7\n", "");
    EXPECT_NE(otherVehicle.Status, 0);   // nothing from system 7 in the recording
    const TRun optionWins = run("Port=file:" + recording + "\nMAVID=7\n", "--system-id 1");
    ASSERT_EQ(optionWins.Status, 0) << optionWins.Err;
    EXPECT_FALSE(nlohmann::json::parse(optionWins.Out)["roll"].is_null());

    const TRun badPort = run("Port=\"udp:abc\"\n", "");
    EXPECT_EQ(badPort.Status, 2);
    EXPECT_NE(badPort.Err.find("the stored port \"udp:abc\""), std::string::npos) << badPort.Err;
    const TRun badRate = run("Port=file:" + recording + "\nGlobalUpdateRate=0\n", "");
    EXPECT_EQ(badRate.Status, 0) << badRate.Err;
    EXPECT_NE(badRate.Err.find("the stored update rate 0 Hz is outside 1 to 1000 Hz; 50 Hz is used"), std::string::npos) << badRate.Err;
}

TEST(TelemetryMonitorProgram, APortThatCannotBeOpenedEndsWithStatus2AndItsReason)
{
    TempFolder folder;
    struct Case {
        std::string arguments, message;
    } cases[] = {
        {"/dev/ttyQUELM404", "Cannot open /dev/ttyQUELM404: Port \"/dev/ttyQUELM404\" not available"},
        {"--json file:" + (folder / "missing.bin"), "Cannot open file:" + (folder / "missing.bin")},
        {"--json file:" + folder.Path().string(), "Cannot read file:" + folder.Path().string() + ": ReadFile failed (Is a directory)"},
    };
    // An address that cannot be read at all is a mistake on the command line: see
    // AMistakeEndsWithStatus2AndOneLineNamingIt.
    for (const auto& c : cases) {
        const TRun run = RunMonitor(c.arguments, folder);
        EXPECT_EQ(run.Status, 2) << c.arguments;
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        EXPECT_NE(run.Err.find(c.message), std::string::npos) << run.Err;
        EXPECT_TRUE(run.Out.empty()) << run.Out;
    }
}

TEST(TelemetryMonitorProgram, DemoPrintsJsonLines)
{
    TempFolder folder;
    const TRun run = RunMonitor("--demo --json --interval 500 --count 8", folder);
    ASSERT_EQ(run.Status, 0) << run.Err;
    std::istringstream lines(run.Out);
    std::string line, last;
    int count = 0;
    while (std::getline(lines, line)) {
        const auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j.size(), 24u);
        last = line;
        ++count;
    }
    EXPECT_EQ(count, 8);
    const auto j = nlohmann::json::parse(last);
    EXPECT_FALSE(j["roll"].is_null()) << last;   // 4 s is plenty for the set-up and the first streams
}

namespace {

// A short recording of two readings, made in-process.
void MakeRecording(const std::string& File)
{
    constexpr TGUID family{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    constexpr TTimeStamp start = 134000000000000000ull;
    TPersistentSensorDataSet dataSet;
    dataSet.SetSensorISamplesInterval(10'000'000);
    dataSet.UpdateSensorData(TPropertyKey{family, 2}, NullPropertyKey, TVariant(1.5), start);
    ASSERT_EQ(dataSet.StartRecording(File), S_OK);
    for (int i = 1; i <= 30; ++i) {
        dataSet.UpdateSensorData(TPropertyKey{family, 2}, NullPropertyKey, TVariant(1.5 + i), start + i * 1'000'000u);
        dataSet.UpdateSensorData(TPropertyKey{family, 3}, NullPropertyKey, TVariant::String(varOleStr, "t" + std::to_string(i)),
                                 start + i * 1'000'000u + 1);
    }
    ASSERT_EQ(dataSet.StopRecording(), S_OK);
}

} // namespace

TEST(RecordingProgram, APathThatIsNoRecordingCatalogIsNamedForWhatItIs)
{
    TempFolder folder;
    const std::string file = folder / "flight.sensor";
    MakeRecording(file);
    const TRun data = RunRecording("info " + file + ".dat", folder);
    EXPECT_EQ(data.Status, 2);
    EXPECT_EQ(data.Err, file + ".dat: the sample data of a recording: give its catalog, " + file + "\n");
    const TRun dir = RunRecording("export " + (folder / ""), folder);
    EXPECT_EQ(dir.Status, 2);
    EXPECT_NE(dir.Err.find(": a folder: give one of its recordings (ROLE.sensor) or a session's .rec"), std::string::npos) << dir.Err;

    // A sample file cut short under a catalog that was closed: said, and what it holds is exported.
    const std::string bytes = ReadWholeFile(file + ".dat");
    WriteWholeFile(file + ".dat", bytes.substr(0, bytes.size() - 30));
    const TRun cut = RunRecording("export " + file, folder);
    EXPECT_EQ(cut.Status, 0) << cut.Err;
    EXPECT_NE(cut.Err.find("warning: the sample data file was cut short: its last "), std::string::npos) << cut.Err;
    EXPECT_FALSE(cut.Out.empty());
}

TEST(RecordingProgram, InfoAndExportOfARecording)
{
    TempFolder folder;
    const std::string file = folder / "flight.sensor";
    MakeRecording(file);
    const TRun info = RunRecording("info " + file, folder);
    ASSERT_EQ(info.Status, 0) << info.Err;
    EXPECT_NE(info.Out.find("Changes: "), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find("Snapshots: 4 (8 index records, 8 announced)"), std::string::npos) << info.Out;

    const TRun json = RunRecording("export " + file, folder);
    ASSERT_EQ(json.Status, 0) << json.Err;
    std::istringstream lines(json.Out);
    std::string line;
    std::vector<double> values;
    int texts = 0;
    while (std::getline(lines, line)) {
        const auto j = nlohmann::json::parse(line);
        if (j["value"].is_number())
            values.push_back(j["value"].get<double>());
        else if (j["value"].is_string())
            ++texts;
    }
    ASSERT_EQ(values.size(), 31u);   // the starting value and its 30 changes, once each, in order
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.back(), 31.5);
    EXPECT_EQ(texts, 30);

    const TRun csv = RunRecording("export " + file + " --format csv", folder);
    ASSERT_EQ(csv.Status, 0);
    EXPECT_EQ(csv.Out.rfind("time,key,subkey,value\n", 0), 0u);
}

TEST(RecordingProgram, ADamagedRecordingExportsWhatIsWholeThenEndsWithStatus2)
{
    TempFolder folder;
    const std::string file = folder / "flight.sensor";
    MakeRecording(file);
    // The value size of the 40th sample record now runs past the end of the data.
    std::string data = ReadWholeFile(file + ".dat");
    TMemoryStream walk(std::vector<std::uint8_t>(data.begin(), data.end()));
    for (int i = 0; i < 39; ++i) {
        const auto header = ReadSampleHeader(walk, dt16Bits);
        ASSERT_TRUE(header);
        walk.Seek(walk.Position() + header->ValueSize);
    }
    for (int i = 4; i < 8; ++i)
        data[static_cast<size_t>(walk.Position()) + static_cast<size_t>(i)] = '\x7F';
    WriteWholeFile(file + ".dat", data);
    const TRun run = RunRecording("export " + file, folder);
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Err.rfind(file + ": ", 0), 0u) << run.Err;
    EXPECT_FALSE(run.Out.empty());   // what came before the damage

    WriteWholeFile(folder / "junk.sensor", std::string(300, 'x'));
    const TRun junk = RunRecording("info " + (folder / "junk.sensor"), folder);
    EXPECT_EQ(junk.Status, 2);
    EXPECT_NE(junk.Err.find("junk.sensor"), std::string::npos) << junk.Err;
}

TEST(RecordingProgram, InfoOfASessionShowsItsMediaDataSetsAndSettings)
{
    TempFolder folder;
    const std::string session = folder / "flight.rec";
    WriteWholeFile(session, ReadWholeFile(std::string(QUELM_TEST_DATA) + "/record/session.rec"));
    std::filesystem::create_directory(folder / "session");
    MakeRecording((folder / "session") + "/gps.idx");   // one of its three data sets is here
    const TRun info = RunRecording("info " + session, folder);
    ASSERT_EQ(info.Status, 0) << info.Err;
    for (const char* line : {"Title: Harbour survey, north pier to the lighthouse and back, pass two.\n",
                             "  #0 Pilot camera: session/camera.avi (missing), 1280x720, starts 2023-06-13T14:35:49.875Z\n",
                             "Data sets: 3\n", "  #1 Attitude heading reference: session/ahrs.idx (missing)\n",
                             "Drone: multicopter, ceiling 1250.5 m, stall 9.25 m/s, maximum 27.75 m/s\n",
                             "Alarms: minimum speed 8.5 m/s, minimum altitude 15.25 m, reaction time 2.5 s, low altitude 30.75 m, low fuel 12.5 %\n"})
        EXPECT_NE(info.Out.find(line), std::string::npos) << line << info.Out;
    EXPECT_NE(info.Out.find("  #0 GPS receiver: session/gps.idx, "), std::string::npos) << info.Out;
    EXPECT_NE(info.Out.find(" changes\n"), std::string::npos) << info.Out;

    // A block of another layout is kept and said so; a media block that disagrees with its count fails.
    std::string bytes = ReadWholeFile(session);
    bytes[7310] = 16;   // the drone specifications' size
    WriteWholeFile(folder / "old.rec", bytes);
    const TRun old = RunRecording("info " + (folder / "old.rec"), folder);
    EXPECT_EQ(old.Status, 0);
    EXPECT_NE(old.Err.find("warning: Drone Specifications may be incorrect. use default ? (kept as recorded)"), std::string::npos) << old.Err;
    bytes = ReadWholeFile(session);
    bytes[3 * 36 + 20] = 0x10;   // the media block's size: 1296 + ...
    bytes[3 * 36 + 21] = 0x05;
    WriteWholeFile(folder / "bad.rec", bytes);
    const TRun bad = RunRecording("info " + (folder / "bad.rec"), folder);
    EXPECT_EQ(bad.Status, 2);
    EXPECT_EQ(bad.Err, folder / "bad.rec" + ": the media or sensor informations do not match their counts\n");
}

TEST(TelemetryMonitorProgram, CommandsTypedOnItsInputReachTheVehicle)
{
    TempFolder folder;
    // The commands arrive at once and wait for the link. The monitor runs until all five have their result
    // and a snapshot shows what they did (the vehicle's heartbeat carries it, up to a second after the
    // answer; a loaded machine may take longer), then is stopped as a pilot stops it.
    const std::string in = folder / "in", out = folder / "out", err = folder / "err";
    const std::string script =
        std::string("sh -c 'mkfifo ") + in + "; " + QUELM_TELEMETRY_BIN + " --demo --json --commands --interval 500 <" + in +
        " >" + out + " 2>" + err + " & pid=$!; exec 3>" + in +
        "; printf \"disarm\\nmode rtl\\nmode nonsense\\nmode fbwa\\nmission download\\n\" >&3; "
        "for i in $(seq 1200); do [ $(grep -c command " + out + ") -ge 5 ] && break; sleep 0.1; done; "
        "for i in $(seq 200); do tail -n 1 " + out + " | grep RTL | grep -q armed.:false && break; sleep 0.1; done; "
        "kill -INT $pid; exec 3>&-; wait $pid'";
    TRun run = ::Run(script.c_str(), "", folder);
    run.Out = ReadWholeFile(out);
    run.Err = ReadWholeFile(err);
    ASSERT_EQ(run.Status, 0) << run.Err;
    std::istringstream lines(run.Out);
    std::vector<nlohmann::json> results, snapshots;
    for (std::string line; std::getline(lines, line);) {
        const auto j = nlohmann::json::parse(line);
        (j.contains("command") ? results : snapshots).push_back(j);
    }
    ASSERT_EQ(results.size(), 5u) << run.Out;
    const std::pair<const char*, bool> expected[] = {
        {"disarm", true}, {"mode rtl", true}, {"mode nonsense", false}, {"mode fbwa", false}, {"mission download", true}};
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i]["command"], expected[i].first);
        EXPECT_EQ(results[i]["ok"], expected[i].second) << results[i].dump();
    }
    EXPECT_EQ(results[3]["result"], "unknown mode \"fbwa\"");   // a plane's mode, and this is a copter
    ASSERT_FALSE(snapshots.empty());
    const nlohmann::json& last = snapshots.back();
    EXPECT_EQ(last["armed"], false);
    EXPECT_EQ(last["mode"], "RTL");
    EXPECT_TRUE(last["computer_state"].is_string());
}

TEST(TelemetryMonitorProgram, RecordsEveryRoleWhileItRunsIntoAFolderItMakes)
{
    TempFolder folder;
    const std::string session = folder / "flights/today";   // neither exists yet
    const TRun run = RunMonitor("--demo --json --interval 500 --count 6 --record " + session, folder);
    ASSERT_EQ(run.Status, 0) << run.Err;
    for (const char* role : {"attitude", "gps", "voltage"}) {
        const TRun info = RunRecording("info " + session + "/" + role + ".sensor", folder);
        EXPECT_EQ(info.Status, 0) << role << ": " << info.Err;
        EXPECT_EQ(info.Out.find("never stopped"), std::string::npos) << role;   // finalised on the way out
    }
    // Each data type is named by what it holds, beside its key.
    const TRun attitude = RunRecording("info " + session + "/attitude.sensor", folder);
    EXPECT_NE(attitude.Out.find(" Orientation: roll (°) ({1637D8A2-4248-4275-865D-558DE84AEDFD}/2, VARTYPE 5)\n"), std::string::npos)
        << attitude.Out;
}

TEST(TelemetryMonitorProgram, ARecorderKilledLosesAtMostItsLastSecond)
{
    TempFolder folder;
    const std::string session = folder / "killed";
    const std::string killed = std::string("timeout -s KILL 8 ") + QUELM_TELEMETRY_BIN;
    ::Run(killed.c_str(), "--demo --json --record " + session, folder);
    const auto killedAt = std::chrono::system_clock::now();
    const auto secondsOf = [](const std::string& Text) {   // 2026-12-13T12:32:58.272Z
        std::tm t{};
        int milliseconds = 0;
        std::sscanf(Text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &milliseconds);
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        return static_cast<double>(::timegm(&t)) + milliseconds / 1000.0;
    };
    for (const char* role : {"attitude", "gps", "autopilot"}) {
        const TRun run = RunRecording(std::string("export ") + session + "/" + role + ".sensor", folder);
        EXPECT_EQ(run.Status, 0) << role << ": " << run.Err;
        EXPECT_NE(run.Err.find("the recording was not closed; it was recovered up to "), std::string::npos) << run.Err;
        const std::string last = run.Out.substr(run.Out.rfind('\n', run.Out.size() - 2) + 1);
        const double lastTime = secondsOf(nlohmann::json::parse(last)["time"].get<std::string>());
        const double kill = std::chrono::duration<double>(killedAt.time_since_epoch()).count();
        EXPECT_GT(lastTime, kill - 1.0) << role << ": the last reading exported is " << kill - lastTime << " s before the kill";
    }
    // A terminal that closes (SIGHUP) finalises the recording as Ctrl+C does.
    const std::string hungUp = folder / "hung-up";
    const std::string hangUp = std::string("timeout -s HUP 3 ") + QUELM_TELEMETRY_BIN;
    ::Run(hangUp.c_str(), "--demo --json --record " + hungUp, folder);
    const TRun info = RunRecording("info " + hungUp + "/attitude.sensor", folder);
    EXPECT_EQ(info.Status, 0) << info.Err;
    EXPECT_EQ(info.Out.find("never stopped"), std::string::npos) << info.Out;
}

TEST(TelemetryMonitorProgram, AFullDiskIsToldAtOnceAndWhatWasRecordedStaysReadable)
{
    // Files may not grow past 32 KiB, as on a disk that fills: the flight management role's catalog, with its
    // thousand parameters, is the first to reach it.
    TempFolder folder;
    const std::string session = folder / "full";
    // The monitor runs until the fms role has said its failure (a loaded machine may take long over the
    // parameter list that fills it), then a second longer, then is stopped as a pilot stops it.
    const std::string err = folder / "full.err", out = folder / "full.out";
    const std::string script = std::string("sh -c 'trap \"\" XFSZ; ulimit -f 32; ") + QUELM_TELEMETRY_BIN +
                               " --demo --json --interval 200 --record " + session + " >" + out + " 2>" + err +
                               " & pid=$!; for i in $(seq 1200); do grep -q \"fms role stopped\" " + err +
                               " && break; sleep 0.1; done; sleep 1; kill -INT $pid; wait $pid'";
    TRun run = ::Run(script.c_str(), "", folder);
    run.Out = ReadWholeFile(out);
    run.Err = ReadWholeFile(err);
    EXPECT_EQ(run.Status, 2) << run.Err;
    EXPECT_NE(run.Err.find("quelmlite-telemetry: Recording of the fms role stopped: Cannot write \"" + session + "/fms.sensor"),
              std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("File too large"), std::string::npos) << run.Err;
    EXPECT_GE(std::count(run.Out.begin(), run.Out.end(), '\n'), 5);   // the telemetry goes on meanwhile
    // The failed role plays what it holds; the others are whole and closed.
    const TRun fms = RunRecording("export " + session + "/fms.sensor", folder);
    EXPECT_EQ(fms.Status, 0) << fms.Err;
    EXPECT_FALSE(fms.Out.empty());
    EXPECT_NE(fms.Err.find("the recording was not closed"), std::string::npos) << fms.Err;
    const TRun attitude = RunRecording("info " + session + "/attitude.sensor", folder);
    EXPECT_EQ(attitude.Status, 0) << attitude.Err;
    EXPECT_EQ(attitude.Out.find("never stopped"), std::string::npos);

    // A disk full from the start: the monitor cannot record as asked and says so, leaving no file behind
    // that would refuse the next try.
    const std::string none = folder / "none";
    const std::string full = std::string("trap '' XFSZ; ulimit -f 1; exec ") + QUELM_TELEMETRY_BIN;   // 1 KiB
    const TRun refused = ::Run(full.c_str(), "--demo --json --count 1 --record " + none, folder);
    EXPECT_EQ(refused.Status, 2) << refused.Err;
    EXPECT_NE(refused.Err.find("File too large"), std::string::npos) << refused.Err;
    EXPECT_TRUE(std::filesystem::is_empty(none));
}

TEST(TelemetryMonitorProgram, AFileWithoutAnyFrameEndsWithStatus1)
{
    TempFolder folder;
    std::string noise(4096, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    const std::pair<const char*, std::string> files[] = {{"empty.bin", ""}, {"noise.bin", noise}, {"notes.txt", "take-off at 10:00\n"}};
    for (const auto& [name, bytes] : files) {
        WriteWholeFile(folder / name, bytes);
        const TRun run = RunMonitor("--json file:" + (folder / name), folder);
        EXPECT_EQ(run.Status, 1) << name;
        EXPECT_EQ(run.Err, "quelmlite-telemetry: no MAVLink frame found in file:" + (folder / name) + "\n") << name;
        EXPECT_TRUE(run.Out.empty()) << run.Out;
    }
}

TEST(TelemetryMonitorProgram, ATcpServerThatComesUpLaterIsReached)
{
    TempFolder folder;
    const std::uint16_t port = FreePort(SOCK_STREAM);
    // The simulator starts serving a second after the monitor: the monitor keeps trying meanwhile.
    std::thread server([port] {
        std::this_thread::sleep_for(1s);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0) {
            ::close(listener);
            return;
        }
        pollfd p{listener, POLLIN, 0};
        const int link = ::poll(&p, 1, 8000) == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        ::close(listener);
        if (link < 0)
            return;
        {
            TVehicleSimulator simulator(link);
            std::this_thread::sleep_for(6s);
        }
        ::close(link);
    });
    const TRun run = RunMonitor("--json --interval 250 --count 24 tcp:127.0.0.1:" + std::to_string(port), folder);
    server.join();
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "quelmlite-telemetry: Cannot open tcp:127.0.0.1:" + std::to_string(port) +
                           ": Port \"tcp:127.0.0.1:" + std::to_string(port) + "\" not available (Connection refused); trying again\n");
    std::istringstream lines(run.Out);
    std::vector<nlohmann::json> snapshots;
    for (std::string line; std::getline(lines, line);)
        snapshots.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(snapshots.size(), 24u);
    EXPECT_EQ(snapshots.front()["link"], "disconnected");
    EXPECT_EQ(snapshots.back()["link"], "ok") << snapshots.back().dump();
    EXPECT_FALSE(snapshots.back()["roll"].is_null());
}

TEST(TelemetryMonitorProgram, ACrashLeavesItsLineInTheLogAndHelpWritesNothing)
{
    TempFolder folder;
    const std::string log = folder / "log";
    // --help of every program: usage on stdout, nothing in the log.
    for (const char* program : {QUELM_TELEMETRY_BIN, QUELM_RECORDING_BIN, QUELM_SIM_BIN, QUELM_PORTS_BIN, QUELM_INFO_BIN}) {
        const TRun help = ::Run(("QUELM_LOG_DIR=" + log + " " + program).c_str(), "--help", folder);
        EXPECT_EQ(help.Status, 0) << program;
        EXPECT_NE(help.Out.find("Usage: "), std::string::npos) << program;
        EXPECT_FALSE(std::filesystem::exists(log)) << program;
    }
    // A fatal signal in each long-running program reaches the log through its error hooks.
    for (const std::string& command : {std::string(QUELM_TELEMETRY_BIN) + " --demo --json", std::string(QUELM_SIM_BIN) + " --udpout 127.0.0.1:9"}) {
        std::filesystem::remove_all(log);
        const std::string script = "QUELM_LOG_DIR=" + log + " " + command + " >/dev/null & pid=$!; sleep 1; kill -SEGV $pid; wait $pid";
        ::Run(("sh -c '" + script + "'").c_str(), "", folder);
        EXPECT_NE(ReadAllFiles(log).find("\"Segmentation fault\" error at $"), std::string::npos) << command;
    }
}

// A mistake on any program's command line: status 2, one line "<program>: <what>" naming what is wrong, the
// pointer to --help, nothing on standard output and nothing in the log, before the program starts any work.
TEST(ProgramCommandLine, AMistakeEndsWithStatus2AndOneLineNamingIt)
{
    TempFolder folder;
    const std::string log = folder / "log";
    struct Case {
        const char* program;
        std::string arguments;
        std::string named;   // what the line must name
    } cases[] = {
        {QUELM_INFO_BIN, "--verbose", "--verbose"},
        {QUELM_PORTS_BIN, "all", "all"},
        {QUELM_SIM_BIN, "--wings 2", "--wings"},
        {QUELM_SIM_BIN, "--radius 12x", "12x"},
        {QUELM_SIM_BIN, "--udp 65536", "65536"},
        {QUELM_SIM_BIN, "--home 45.5,5.9", "--home"},
        {QUELM_SIM_BIN, "--udp 14550 --tcp 5760", "--tcp"},
        {QUELM_TELEMETRY_BIN, "--demo --count 1 --colour", "--colour"},
        {QUELM_TELEMETRY_BIN, "--demo --count 0", "--count"},
        {QUELM_TELEMETRY_BIN, "--demo --count 1 --interval 1s", "--interval"},
        {QUELM_TELEMETRY_BIN, "--demo --count 1 --system-id 256", "--system-id"},
        {QUELM_TELEMETRY_BIN, "--count 1 --baud", "--baud"},
        {QUELM_TELEMETRY_BIN, "--count 1", "port"},
        {QUELM_RECORDING_BIN, "info flight.sensor --verbose", "--verbose"},
        {QUELM_RECORDING_BIN, "export flight.sensor --format xml", "xml"},
        {QUELM_RECORDING_BIN, "export", "PATH"},
        {QUELM_RECORDING_BIN, "info ''", "path"},
        {QUELM_INFO_BIN, "''", "''"},
        {QUELM_SIM_BIN, "--mavlink ''", "''"},
        {QUELM_TELEMETRY_BIN, "--count 1 udp:abc", "abc"},
        {QUELM_TELEMETRY_BIN, "--count 1 udpout:127.0.0.1", "Missing port number in \"udpout:127.0.0.1\""},
        {QUELM_TELEMETRY_BIN, "--count 1 udp:99999", "Invalid port number \"99999\" in \"udp:99999\""},
        {QUELM_TELEMETRY_BIN, "--demo --count 1 --demo-mavlink 02", "02"},
        {QUELM_TELEMETRY_BIN, "--count 1 --vehicle plane file:/dev/null", "--demo"},
    };
    for (const Case& c : cases) {
        const std::string name = std::filesystem::path(c.program).filename();
        // The timeout only ends a program that wrongly took the line and went on serving.
        const TRun run = ::Run(("QUELM_LOG_DIR=" + log + " timeout 60 " + c.program).c_str(), c.arguments, folder);
        const std::string what = name + " " + c.arguments;
        EXPECT_EQ(run.Status, 2) << what;
        const std::string first = run.Err.substr(0, run.Err.find('\n'));
        EXPECT_EQ(first.rfind(name + ": ", 0), 0u) << what << "\n" << run.Err;
        EXPECT_NE(first.find(c.named), std::string::npos) << what << "\n" << run.Err;
        EXPECT_EQ(run.Err, first + "\nRun with --help for more information.\n") << what;
        EXPECT_TRUE(run.Out.empty()) << what << "\n" << run.Out;
        EXPECT_FALSE(std::filesystem::exists(log)) << what;
    }
    // Help is given whatever else is wrong on the line, the sub-command's for a sub-command.
    for (const auto& [program, arguments] : {std::pair{QUELM_TELEMETRY_BIN, "--count abc --help"},
                                            std::pair{QUELM_RECORDING_BIN, "export --format xml -h"}}) {
        const TRun help = ::Run(("QUELM_LOG_DIR=" + log + " " + program).c_str(), arguments, folder);
        EXPECT_EQ(help.Status, 0) << arguments << "\n" << help.Err;
        EXPECT_NE(help.Out.find("Usage: "), std::string::npos) << arguments;
    }
    // A recording that cannot be played leaves nothing on standard output, not a CSV header alone.
    const TRun missing = ::Run(QUELM_RECORDING_BIN, "export " + (folder / "missing.sensor") + " --format csv", folder);
    EXPECT_EQ(missing.Status, 2) << missing.Err;
    EXPECT_TRUE(missing.Out.empty()) << missing.Out;
}

TEST(TelemetryMonitorProgram, RecordingNeverReplacesASessionNorFollowsALink)
{
    TempFolder folder;
    const std::string session = folder / "session";
    ASSERT_EQ(RunMonitor("--demo --json --interval 300 --count 2 --record " + session, folder).Status, 0);
    const std::string attitude = ReadWholeFile(session + "/attitude.sensor");

    const TRun again = RunMonitor("--demo --json --interval 300 --count 2 --record " + session, folder);
    EXPECT_EQ(again.Status, 2);
    EXPECT_EQ(again.Err, "The folder \"" + session + "\" already holds a recording (attitude.sensor): record into another folder\n");
    EXPECT_EQ(ReadWholeFile(session + "/attitude.sensor"), attitude) << "the first session is left whole";

    // A link planted where a recording goes: refused, and what it points to is left alone.
    const std::string planted = folder / "planted";
    std::filesystem::create_directories(planted);
    WriteWholeFile(folder / "precious.txt", "keep me");
    std::filesystem::create_symlink(folder / "precious.txt", planted + "/gps.sensor.dat");
    const TRun linked = RunMonitor("--demo --json --interval 300 --count 2 --record " + planted, folder);
    EXPECT_EQ(linked.Status, 2);
    EXPECT_NE(linked.Err.find("gps.sensor.dat"), std::string::npos) << linked.Err;
    EXPECT_EQ(ReadWholeFile(folder / "precious.txt"), "keep me");
}

TEST(MonitorCommands, EachResultSaysWhatTheVehicleAnswered)
{
    TempFolder folder;
    TDiagnosticLog::Instance().SetLogFolder(folder / "log");
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    TFakeVehicleOptions options;
    options.HeartbeatPeriodMs = 100;
    options.Params = {{"SYSID_THISMAV", 1, 2}};
    options.Mission = {{}, {}, {}};
    options.LoseMissionItemsFrom = 2;
    {
        TFakeVehicle vehicle(fds[1], options);
        TAPMProtocol protocol(TCustomThread::Create<TDescriptorClientThread>(false, fds[0], std::string("vehicle")));
        protocol.TimeOut = 100;
        ASSERT_EQ(protocol.SetupClient(), S_OK);
        ASSERT_EQ(protocol.OpenConnection(false), S_OK);
        ASSERT_TRUE(Eventually([&] { return protocol.DeviceStatus() == dsOk; }));
        TMonitorCommands commands(protocol);
        vehicle.SetCommandResult(22, 4);   // MAV_CMD_NAV_TAKEOFF: FAILED
        EXPECT_EQ(commands.Execute("takeoff 5").Text, "refused by the vehicle: failed");
        vehicle.SetCommandResult(21, std::nullopt);   // MAV_CMD_NAV_LAND: never answered
        EXPECT_EQ(commands.Execute("land").Text, "no answer from the vehicle");
        EXPECT_EQ(commands.Execute("rtl").Text, "ok");

        // A mission item never sent ends the download; its number is said.
        const TCommandResult result = commands.Execute("mission download");
        EXPECT_FALSE(result.Ok);
        EXPECT_EQ(result.Text, "the download failed: the vehicle never sent item #2");

        // Once the item is sent again, the same command succeeds.
        vehicle.SetMission({{}, {}});
        const TCommandResult again = commands.Execute("mission download");
        EXPECT_TRUE(again.Ok) << again.Text;
        EXPECT_EQ(again.Text, "ok, 2 items");
    }
    ::close(fds[1]);
    TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder());
}

TEST(InfoProgram, ALogFolderThatCannotBeWrittenIsReported)
{
    TempFolder folder;
    WriteWholeFile(folder / "not-a-folder", "x");
    const TRun blocked = ::Run(("QUELM_LOG_DIR=" + (folder / "not-a-folder") + " " QUELM_INFO_BIN).c_str(), "", folder);
    EXPECT_EQ(blocked.Status, 1);
    EXPECT_NE(blocked.Out.find("The log cannot be written: \"" + (folder / "not-a-folder")), std::string::npos) << blocked.Out;
    EXPECT_EQ(std::count(blocked.Err.begin(), blocked.Err.end(), '\n'), 1) << blocked.Err;
    const TRun fine = ::Run(("QUELM_LOG_DIR=" + (folder / "log") + " " QUELM_INFO_BIN).c_str(), "", folder);
    EXPECT_EQ(fine.Status, 0) << fine.Err;
    EXPECT_NE(fine.Out.find("Wrote one warning line to the log"), std::string::npos);
    EXPECT_NE(ReadAllFiles(folder / "log").find("Station check by quelm-info"), std::string::npos);
}
