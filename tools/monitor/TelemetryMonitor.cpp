#include "TelemetryMonitor.h"

#include "Communication.Links.h"
#include "Geodesy.h"
#include "System.SysUtils.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <cmath>
#include <ctime>
#include <mutex>
#include <sstream>

// The protocol, noting which messages the vehicle has sent and why the link could not be opened.
class TTelemetryMonitor::TProtocol final : public TAPMProtocol {
public:
    using TAPMProtocol::TAPMProtocol;
    using TAPMProtocol::Shutdown;
    ~TProtocol() override { Shutdown(); }

    bool Seen(std::uint8_t MessageID) const noexcept { return FSeen[MessageID].load(std::memory_order_acquire); }
    // The link stays closed while held, whoever asks to open it: the roles connect their sensors first,
    // so that no frame (a recording is read at once) goes by before every role listens.
    HRESULT OpenConnection(bool Async) override { return FHeld ? S_FALSE : TAPMProtocol::OpenConnection(Async); }
    void Release() noexcept { FHeld = false; }
    bool RadioSeen() const noexcept { return FRadioSeen.load(std::memory_order_acquire); }
    bool AnyFrameSeen() const noexcept { return FAnyFrame.load(std::memory_order_acquire); }
    bool LinkOpen() const { return Client() && Client()->Connected(); }
    bool ReadFailed() const noexcept { return Client() && Client()->ReadFailed(); }
    std::string LastError() const
    {
        const std::lock_guard guard(FErrorLock);
        return FLastError;
    }

protected:
    bool ProcessMessage(const TMAVFrameView& Frame) override
    {
        FAnyFrame.store(true, std::memory_order_release);
        const bool handled = TAPMProtocol::ProcessMessage(Frame);
        // After the handlers: once a message counts as seen, the sensors hold its values.
        if (handled && Frame.SystemID == MAVSystemID && Frame.MessageID < FSeen.size())
            FSeen[Frame.MessageID].store(true, std::memory_order_release);
        if (handled && (Frame.MessageID == MAVLINK_MSG_ID_RADIO || Frame.MessageID == MAVLINK_MSG_ID_RADIO_STATUS))
            FRadioSeen.store(true, std::memory_order_release);   // under the radio's own system id
        return handled;
    }
    void DoErrorHook(int /*Code*/, const std::string& Error) override
    {
        const std::lock_guard guard(FErrorLock);
        FLastError = Error;
    }

private:
    std::array<std::atomic<bool>, 256> FSeen{};
    std::atomic<bool> FHeld{true};
    std::atomic<bool> FRadioSeen{false};
    std::atomic<bool> FAnyFrame{false};
    mutable std::mutex FErrorLock;
    std::string FLastError;
};

// A file link has nothing more once it is read to its end.
class TTelemetryMonitor::TEndWatch final : public IMAVLinkEvent {
public:
    explicit TEndWatch(std::atomic<bool>& Ended) : FEnded(Ended) {}
    void DeviceDisconnected(TCustomProtocol&) override { FEnded = true; }

private:
    std::atomic<bool>& FEnded;
};

struct TTelemetryMonitor::TRole {
    std::string Name;
    TPersistentSensorDataSet DataSet;
    std::unique_ptr<TCustomSensorDataSource> Source;
};

const char* DeviceStatusText(TDeviceStatus Status) noexcept
{
    switch (Status) {
    case dsOk: return "ok";
    case dsFail: return "fail";
    case dsDisconnected: return "disconnected";
    default: return "unknown";
    }
}

namespace {

std::string UtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(milliseconds));
    return text;
}

nlohmann::ordered_json Optional(bool Present, double Value)
{
    return Present && std::isfinite(Value) ? nlohmann::ordered_json(Value) : nlohmann::ordered_json(nullptr);
}

} // namespace

TTelemetryMonitor::TTelemetryMonitor(TMonitorSettings Settings) : FSettings(std::move(Settings)) {}

TTelemetryMonitor::~TTelemetryMonitor()
{
    StopRecording();
    // The sources first (each closes the link and stops listening), then the protocol's threads (the
    // device set-up raises events until it ends), then the proxy, then the protocol.
    FRoles.clear();
    if (FProtocol)
        FProtocol->Shutdown();
    if (FProxy && FEndWatch)
        FProxy->UnSubscribe(FEndWatch);
    FAPMProxy.reset();
    FProxy.reset();
    FProtocol.reset();
}

TMAVLinkProtocol& TTelemetryMonitor::Protocol() const noexcept
{
    return *FProtocol;
}

std::string TTelemetryMonitor::Failure() const
{
    if (!FProtocol || !FProtocol->ReadFailed())
        return {};
    const std::string reason = FProtocol->LastError();
    return "Cannot read " + FSettings.Port + ": " + (reason.empty() ? std::string("every read failed") : reason);
}

bool TTelemetryMonitor::FramesSeen() const noexcept
{
    return FProtocol && FProtocol->AnyFrameSeen();
}

bool TTelemetryMonitor::Seen(std::uint8_t MessageID) const noexcept
{
    return FProtocol && FProtocol->Seen(MessageID);
}

TTelemetryMonitor::TRole& TTelemetryMonitor::AddRole(const char* Name, TMAVSensors Flags, TAPMSensors APMFlags)
{
    auto role = std::make_unique<TRole>();
    role->Name = Name;
    role->Source = MakeDataSource<TAPMSensorDataSource>(role->DataSet, TGUID{}, TGUID{}, TGUID{}, Flags, APMFlags, *FProtocol, FProxy.get(), FAPMProxy.get());
    FRoles.push_back(std::move(role));
    return *FRoles.back();
}

TTelemetryMonitor::TRole& TTelemetryMonitor::AddGPSRole(std::string& Error)
{
    const auto servers = ParseGPSDServers(FSettings.GPSFromGPSD);
    if (servers.size() != 1)
        Error = "Cannot use gpsd \"" + FSettings.GPSFromGPSD + "\": give one server as host[:port]";
    FGPSD = std::make_shared<TGPSDHostSensorProvider>(servers.empty() ? std::vector<TGPSDServer>{TGPSDServer{}} : servers);
    auto role = std::make_unique<TRole>();
    role->Name = "gps";
    role->Source = MakeDataSource<THostSensorDataSource>(role->DataSet, GPSDSensorID(servers.empty() ? TGPSDServer{} : servers[0]), FGPSD);
    FRoles.push_back(std::move(role));
    return *FRoles.back();
}

HRESULT TTelemetryMonitor::Open(std::string& Error)
{
    TThreadPtr<TCustomClientThread> client;
    try {
        client = CreateClientThread(FSettings.Port);
    } catch (const std::exception& e) {
        Error = e.what();
        return E_FAIL;
    }
    FProtocol = std::make_unique<TProtocol>(std::move(client));
    FProtocol->MAVSystemID = FSettings.SystemID;
    FProtocol->GCSSystemID = FSettings.GCSID;
    if (FSettings.TimeOut)
        FProtocol->TimeOut = *FSettings.TimeOut;
    if (FSettings.Retry)
        FProtocol->DefaultRetry = *FSettings.Retry;
    if (FSettings.ConnectionTimeOut)
        FProtocol->ConnectionTimeOut = *FSettings.ConnectionTimeOut;
    FProtocol->BaudRate = FSettings.BaudRate;
    FProtocol->Version = FSettings.Version;
    std::string linkError;
    const bool file = ParseLinkAddress(FSettings.Port, linkError)->Kind == TLinkKind::File;
    if (file)
        FProtocol->AutomaticReconnection = false;   // a recording is read once
    FProxy = std::make_unique<TMAVLinkEventProxy>(FProtocol.get());
    FAPMProxy = std::make_unique<TAPMEventProxy>(FProtocol.get());
    if (file) {
        FEndWatch = std::make_shared<TEndWatch>(FEnded);
        FProxy->Subscribe(FEndWatch);
    }

    // One role per value shown, each with its sensor.
    const TCoordinatesSystem axes{csRightHanded, {XAxis, 1}, {YAxis, 1}, {ZAxis, 1}};
    FAttitude = &MakeSensor<TAttitudeSensor>(AddRole("attitude", {mavsAttitude}).DataSet, axes, axes);
    TRole* gpsRole = &AddRole("gps", {mavsGPS});
    if (!FSettings.GPSFromGPSD.empty()) {
        FRoles.pop_back();
        gpsRole = &AddGPSRole(Error);
        if (!Error.empty())
            return E_FAIL;
    }
    FGPSSet = &gpsRole->DataSet;
    FGPS = &MakeSensor<TGPSSensor>(gpsRole->DataSet);
    FGroundSpeed = &MakeSensor<TSpeedometerSensor>(AddRole("groundspeed", {mavsGroundSpeed}).DataSet);
    TRole& air = AddRole("airspeed", {mavsAirSpeed});
    FAirSpeedSet = &air.DataSet;
    FAirSpeed = &MakeSensor<TSpeedometerSensor>(air.DataSet);
    FClimb = &MakeSensor<TVariometerSensor>(AddRole("climb", {mavsVerticalSpeed}).DataSet);
    FVoltage = &MakeSensor<TVoltmeterSensor>(AddRole("voltage", {mavsVoltage}).DataSet);
    FCurrent = &MakeSensor<TAmperemeterSensor>(AddRole("current", {mavsAmperage}).DataSet);
    FRemaining = &MakeSensor<TCapacitySensor>(AddRole("remaining", {mavsBatteryCapacity}).DataSet);
    FFMS = &MakeSensor<TFlightManagementSystemSensor>(AddRole("fms", {mavsFMS}).DataSet);
    FAutoPilot = &MakeSensor<TAutoPilotSensor>(AddRole("autopilot", {mavsAutoPilot}).DataSet);
    TRole& radio = AddRole("radio", {}, {apmsRadio});
    FRadio = &MakeSensor<TCapacitySensor>(radio.DataSet);

    if (Failed(FProtocol->SetupClient())) {
        Error = "Cannot open " + FSettings.Port + ": the link could not be set up";
        return E_FAIL;
    }
    // Each data set takes its source's properties and asks for its streams (the vehicle sends nothing it
    // was not asked for; the rates go out once its heartbeat is heard), before the link opens.
    for (const auto& role : FRoles) {
        role->DataSet.ConnectSensor();
        role->DataSet.SetReportInterval(FSettings.ReportInterval);
    }
    FProtocol->Release();
    if (Failed(FProtocol->OpenConnection(false))) {
        const std::string reason = FProtocol->LastError();
        Error = "Cannot open " + FSettings.Port + ": " + (reason.empty() ? std::string("the link did not open") : reason);
        // A vehicle or simulator serving TCP may not be up yet: the link keeps trying, as after a loss.
        if (ParseLinkAddress(FSettings.Port, linkError)->Kind == TLinkKind::Tcp) {
            Error += "; trying again";
            return S_FALSE;
        }
        return E_FAIL;
    }
    return S_OK;
}

bool TTelemetryMonitor::StartRecording(const std::string& Folder, std::string& Error)
{
    // A new folder, and its parents, are made as a user names them.
    std::error_code made;
    std::filesystem::create_directories(Folder, made);
    if (made) {
        Error = "Cannot create the folder \"" + Folder + "\": " + made.message();
        return false;
    }
    // A session already there is never replaced: nothing is created unless every role's files are new.
    for (const auto& role : FRoles)
        for (const std::string& file : {Folder + "/" + role->Name + ".sensor", Folder + "/" + role->Name + ".sensor.dat"})
            if (std::error_code ec; std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found) {
                Error = "The folder \"" + Folder + "\" already holds a recording (" + file.substr(Folder.size() + 1) +
                        "): record into another folder";
                return false;
            }
    std::vector<std::string> started;
    for (const auto& role : FRoles) {
        const std::string file = Folder + "/" + role->Name + ".sensor";
        try {
            role->DataSet.StartRecording(file);
            started.push_back(file);
        } catch (const std::exception& e) {
            Error = e.what();
            // A start that failed leaves nothing behind that would refuse the next one.
            StopRecording();
            for (const std::string& startedFile : started) {
                std::error_code ignored;
                std::filesystem::remove(startedFile, ignored);
                std::filesystem::remove(startedFile + ".dat", ignored);
            }
            return false;
        }
    }
    return true;
}

std::vector<std::string> TTelemetryMonitor::RecordingFailures()
{
    std::vector<std::string> failures;
    for (const auto& role : FRoles)
        if (const std::string error = role->DataSet.RecordingError(); !error.empty() && FFailuresTold.insert(role->Name).second)
            failures.push_back("Recording of the " + role->Name + " role stopped: " + error);
    return failures;
}

std::vector<std::string> TTelemetryMonitor::StopRecording()
{
    for (const auto& role : FRoles)
        role->DataSet.StopRecording();
    return RecordingFailures();
}

nlohmann::ordered_json TTelemetryMonitor::Snapshot() const
{
    nlohmann::ordered_json j;
    const TMAVLinkProtocol& p = *FProtocol;
    j["time"] = UtcNow();
    // A link whose heartbeats stopped shows the last values received: "lost", and stale says so.
    j["link"] = !FProtocol->LinkOpen() ? "disconnected" : p.LinkLost() ? "lost" : DeviceStatusText(p.DeviceStatus());
    const bool heartbeat = Seen(MAVLINK_MSG_ID_HEARTBEAT);
    j["armed"] = heartbeat ? nlohmann::ordered_json(FFMS->MotorsArmed()) : nlohmann::ordered_json(nullptr);
    j["computer_state"] = heartbeat ? nlohmann::ordered_json(ComputerStateName(FFMS->ComputerState())) : nlohmann::ordered_json(nullptr);
    j["mode"] = heartbeat ? nlohmann::ordered_json(AutoPilotModeName(FAutoPilot->AutoPilotMode())) : nlohmann::ordered_json(nullptr);
    const std::int32_t item = FFMS->ActiveMissionItemIndex();
    j["mission_item"] = item >= 0 ? nlohmann::ordered_json(item) : nlohmann::ordered_json(nullptr);
    const bool attitude = Seen(MAVLINK_MSG_ID_ATTITUDE);
    j["roll"] = Optional(attitude, FAttitude->Roll() * RadiansToDegrees);
    j["pitch"] = Optional(attitude, FAttitude->Pitch() * RadiansToDegrees);
    const double heading = std::fmod(FAttitude->Yaw() * RadiansToDegrees + 360.0, 360.0);
    j["heading"] = Optional(attitude, heading);
    // From the vehicle, once it sent its GPS; from gpsd, once the receiver had a position.
    const bool gps = FGPSD ? !FGPSSet->GetDataValue(TPropertyKey{SensorFamilyLocation, 2}).IsEmpty() : Seen(MAVLINK_MSG_ID_GPS_RAW_INT);
    j["lat"] = Optional(gps, FGPS->Latitude());
    j["lon"] = Optional(gps, FGPS->Longitude());
    j["alt"] = Optional(gps, FGPS->Altitude());
    // The vehicle's own ground speed, whoever serves the GPS role.
    j["groundspeed"] = Optional(Seen(MAVLINK_MSG_ID_GPS_RAW_INT) && p.GPSValidData().Contains(mavGPSGroundSpeed), FGroundSpeed->Speed());
    const bool hud = Seen(MAVLINK_MSG_ID_VFR_HUD);
    // A vehicle without an air-speed sensor keeps the role's state at "access denied".
    j["airspeed"] = Optional(hud && FAirSpeedSet->State() == SENSOR_STATE_READY, FAirSpeed->Speed());
    j["climb"] = Optional(hud, FClimb->VerticalSpeed());
    const bool status = Seen(MAVLINK_MSG_ID_SYS_STATUS);
    j["battery_voltage"] = Optional(status, FVoltage->Voltage());
    // -1 is the vehicle's "not measured".
    j["battery_current"] = Optional(status && p.CurrentBattery() != -1, FCurrent->Current());
    j["battery_remaining"] = Optional(status && p.BatteryRemaining() != -1, FRemaining->Capacity());
    j["gps_fix"] = gps ? nlohmann::ordered_json(FixTypeToString(FGPS->FixType())) : nlohmann::ordered_json(nullptr);
    // Today's autopilots send no GPS_STATUS: their count comes with the fix, 255 for unknown. gpsd's comes
    // with its sky report, which may follow the first fix: none is shown until then.
    const bool satellites = FGPSD ? FGPS->Capabilities().Contains(gpscSatellitesInView)
                                  : p.GPSStatusHeard() ||
                                        (Seen(MAVLINK_MSG_ID_GPS_RAW_INT) && p.GPSValidData().Contains(mavGPSSatellitesVisible));
    j["satellites"] = satellites ? nlohmann::ordered_json(FGPS->SatellitesInView()) : nlohmann::ordered_json(nullptr);
    // The telemetry radio's link quality, once a radio has reported.
    j["radio"] = Optional(FProtocol->RadioSeen(), FRadio->Capacity());
    j["packets_lost"] = p.PacketsLost();
    j["mavlink"] = p.VehicleVersion() != 0 ? nlohmann::ordered_json(p.VehicleVersion()) : nlohmann::ordered_json(nullptr);
    j["stale"] = p.LinkLost();
    return j;
}

std::string TTelemetryMonitor::Table() const
{
    std::ostringstream out;
    out << "QuelmLite telemetry on " << FSettings.Port << "\n\n";
    const nlohmann::ordered_json snapshot = Snapshot();
    const bool stale = snapshot["stale"].get<bool>();
    for (const auto& [name, value] : snapshot.items()) {
        if (name == "stale")
            continue;
        out.width(18);
        out << std::left << name << FormatValue(name, value);
        // Every value of the vehicle is the last received; the link's own figures are current.
        const bool own = name == "time" || name == "link" || name == "packets_lost" || name == "mavlink";
        if (stale && !own && !value.is_null())
            out << "  (stale)";
        out << "\n";
    }
    return out.str();
}

std::string FormatValue(const std::string& Name, const nlohmann::ordered_json& Value)
{
    if (Value.is_null())
        return "-";
    if (Value.is_string())
        return Value.get<std::string>();
    if (!Value.is_number_float())
        return Value.dump();
    // The digits that mean something, and the unit.
    struct TUnit {
        const char* Name;
        int Digits;
        const char* Unit;
    };
    static constexpr TUnit units[] = {
        {"roll", 1, " °"},          {"pitch", 1, " °"},           {"heading", 1, " °"},
        {"lat", 7, " °"},           {"lon", 7, " °"},             {"alt", 2, " m"},
        {"groundspeed", 2, " m/s"}, {"airspeed", 2, " m/s"},      {"climb", 2, " m/s"},
        {"battery_voltage", 2, " V"}, {"battery_current", 2, " A"}, {"battery_remaining", 0, " %"},
        {"radio", 0, " %"},
    };
    for (const TUnit& u : units)
        if (Name == u.Name)
            return fmt::format("{:.{}f}{}", Value.get<double>(), u.Digits, u.Unit);
    return fmt::format("{:.2f}", Value.get<double>());
}
