#pragma once
// The telemetry monitor: one MAVLink link, the protocol over it, and a data set with its MAVLink data
// source and its sensor for each role a pilot watches (attitude, GPS, speeds, climb, battery, the flight
// computer, the autopilot and the telemetry radio). What it shows is read from the role sensors; a value stays null until the
// vehicle has sent the message that carries it.

#include "Velt.MAVLink.Event.h"
#include "Platform.HostSensors.GPSD.h"
#include "Velt.Sensor.APM.h"
#include "Velt.Sensor.Device.h"
#include "Velt.Sensor.FMS.h"
#include "Velt.Sensor.Host.h"
#include "Velt.Sensor.Persistent.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct TMonitorSettings {
    std::string Port;                 // a device path, "udp:...", "udpout:...", "tcp:..." or "file:PATH"
    std::uint32_t BaudRate = 57600;   // serial ports only
    std::uint8_t SystemID = 1;        // the vehicle's MAVLink system id
    std::uint8_t GCSID = 255;         // this station's MAVLink system id
    // The link's timings (ms) and retries; unset, the protocol keeps its own.
    std::optional<int> TimeOut, Retry, ConnectionTimeOut;
    int ReportInterval = 100;         // ms between two readings the vehicle is asked for
    TMAVLinkVersion Version = TMAVLinkVersion::Auto;   // the frames the station sends
    // "host[:port]": the GPS role is served by this gpsd's receiver (a GPS of the ground station's)
    // instead of the vehicle's.
    std::string GPSFromGPSD;
};

class TTelemetryMonitor {
public:
    explicit TTelemetryMonitor(TMonitorSettings Settings);
    ~TTelemetryMonitor();
    TTelemetryMonitor(const TTelemetryMonitor&) = delete;
    TTelemetryMonitor& operator=(const TTelemetryMonitor&) = delete;

    // Opens the link and connects the roles: S_OK, or E_FAIL with Error naming the port and the reason.
    // S_FALSE for a TCP server that is not up yet: Error says why, and the link keeps trying by itself.
    HRESULT Open(std::string& Error);
    // The members of one JSON line: time, link, armed, computer_state, mode, mission_item, roll, pitch,
    // heading, lat, lon, alt, groundspeed, airspeed, climb, battery_voltage, battery_current,
    // battery_remaining, gps_fix, satellites, radio, packets_lost, mavlink (the version the vehicle speaks),
    // stale (the autopilot's heartbeats stopped: the values are the last ones received; link is "lost").
    nlohmann::ordered_json Snapshot() const;
    // The same, as lines for a terminal.
    std::string Table() const;
    // Records every role's data set into Folder (one "<role>.sensor" and its ".dat" each). False with Error
    // naming the file that could not be created.
    bool StartRecording(const std::string& Folder, std::string& Error);
    // Finalises the recordings: their end time and last index record. What failed, one line per role
    // (with what RecordingFailures had not told yet).
    std::vector<std::string> StopRecording();
    // Recordings that stopped by themselves because a write failed (a full disk), each told once: what the
    // role's files hold stays readable.
    std::vector<std::string> RecordingFailures();
    // A file link has been read to its end.
    bool Ended() const noexcept { return FEnded; }
    // Why the link ended for good because its reads kept failing; empty while it has not.
    std::string Failure() const;
    // Whether any MAVLink frame has been read.
    bool FramesSeen() const noexcept;
    TMAVLinkProtocol& Protocol() const noexcept;

private:
    class TProtocol;
    class TEndWatch;
    struct TRole;
    TRole& AddRole(const char* Name, TMAVSensors Flags, TAPMSensors APMFlags = {});
    TRole& AddGPSRole(std::string& Error);
    bool Seen(std::uint8_t MessageID) const noexcept;

    TMonitorSettings FSettings;
    std::unique_ptr<TProtocol> FProtocol;
    std::unique_ptr<TMAVLinkEventProxy> FProxy;
    std::unique_ptr<TAPMEventProxy> FAPMProxy;
    std::shared_ptr<TEndWatch> FEndWatch;
    std::vector<std::unique_ptr<TRole>> FRoles;
    std::atomic<bool> FEnded{false};
    std::set<std::string> FFailuresTold;

    TAttitudeSensor* FAttitude = nullptr;
    TGPSSensor* FGPS = nullptr;
    TSpeedometerSensor *FGroundSpeed = nullptr, *FAirSpeed = nullptr;
    TVariometerSensor* FClimb = nullptr;
    TVoltmeterSensor* FVoltage = nullptr;
    TAmperemeterSensor* FCurrent = nullptr;
    TCapacitySensor* FRemaining = nullptr;
    TSensorDataSet* FAirSpeedSet = nullptr;
    std::shared_ptr<TGPSDHostSensorProvider> FGPSD;   // with GPSFromGPSD
    TSensorDataSet* FGPSSet = nullptr;
    TFlightManagementSystemSensor* FFMS = nullptr;
    TAutoPilotSensor* FAutoPilot = nullptr;
    TCapacitySensor* FRadio = nullptr;
};

// One value of a snapshot as the table shows it: with the digits that mean something and its unit; "-"
// while the vehicle has not sent it.
std::string FormatValue(const std::string& Name, const nlohmann::ordered_json& Value);

// "ok", "unknown", "fail" or "disconnected".
const char* DeviceStatusText(TDeviceStatus Status) noexcept;
