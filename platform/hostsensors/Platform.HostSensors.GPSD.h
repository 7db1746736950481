#pragma once
// Host GPS sensors read from gpsd through libgps: one sensor per server. A thread per server connects, asks
// for JSON reports and turns each fix into a report under the location keys the GPS device sensor reads, in
// the units it reads them in, so that it shows them unchanged:
//   latitude, longitude    degrees                            Location 2, 3
//   altitude above MSL     metres                             Location 4
//   ground speed           knots (gpsd's m/s converted)       Location 6
//   course                 degrees from true north            Location 7
//   fix quality            GGA quality (0 none, 1 GPS, 2 DGPS, 3 PPS, 4 RTK, 5 RTK float, 6 DR, 7 manual,
//                          8 simulated)                       Location 10
//   fix type               0 none, 1 2D, 2 3D                 Location 11
//   PDOP, HDOP, VDOP                                          Location 12, 13, 14
//   satellites used, in view                                  Location 15, 17
//   status                 1 with a fix, 2 without            Location 33
// A value gpsd does not know is left out. The report's time stamp is the fix's UTC time.
// States: Ready with a fix, NoData while connected without one, NotAvailable while the server cannot be
// reached. When the connection drops, the sensor object leaves (its sink is told) and a new object with the
// same ID is listed as NotAvailable; each time the server answers, the manager's sink is told it entered.

#include "Platform.HostSensors.Base.h"
#include "Platform.HostSensors.ProviderBase.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

struct gps_data_t;   // libgps's, in <gps.h>

namespace HostKeys {
// The location readings of a GPS, as the GPS device sensor reads them.
constexpr THostPropertyKey LatitudeDegrees{Location, 2};
constexpr THostPropertyKey LongitudeDegrees{Location, 3};
constexpr THostPropertyKey AltitudeSeaLevelMetres{Location, 4};
constexpr THostPropertyKey SpeedKnots{Location, 6};
constexpr THostPropertyKey TrueHeadingDegrees{Location, 7};
constexpr THostPropertyKey FixQuality{Location, 10};
constexpr THostPropertyKey FixType{Location, 11};
constexpr THostPropertyKey PositionDilution{Location, 12};
constexpr THostPropertyKey HorizontalDilution{Location, 13};
constexpr THostPropertyKey VerticalDilution{Location, 14};
constexpr THostPropertyKey SatellitesUsed{Location, 15};
constexpr THostPropertyKey SatellitesInView{Location, 17};
constexpr THostPropertyKey GPSStatus{Location, 33};
}   // namespace HostKeys

// The device sensor's factor (sensors/Velt.Sensor.Device.h): dividing by the same number it multiplies by
// gives back gpsd's m/s exactly.
constexpr double GPSDKnotsToMetresPerSecond = 0.5144443101111111;

struct TGPSDServer {
    std::string Host = "localhost";
    std::uint16_t Port = 2947;
    friend bool operator==(const TGPSDServer&, const TGPSDServer&) = default;
};

// "host[:port]" entries separated by commas ("[address]:port" for IPv6); entries that do not parse are skipped.
std::vector<TGPSDServer> ParseGPSDServers(std::string_view Text);

// The namespace of the IDs below; fixed, since the IDs are stored in user settings.
constexpr TGUID GPSDSensorIDNamespace{0x8CE90443, 0x230D, 0x4427, {0xBA, 0x2F, 0x85, 0x34, 0x8F, 0x2E, 0xCD, 0xB5}};

// The sensor ID: a version 5 (SHA-1) UUID over "gpsd\n<host>:<port>".
TGUID GPSDSensorID(const TGPSDServer& Server);

// Type GPS, category location, named "gpsd <host>:<port>"; raises data and state events, not property changes.
// The report interval is stored only: the receiver sets the pace and gpsd passes on every fix.
class TGPSDHostSensor : public THostSensorBase {
public:
    TGPSDHostSensor(const TGPSDServer& Server, THostSensorState State);

    // Called by the provider's thread. Each raises StateChanged when the state changes; UpdateData then
    // raises DataUpdated. GetData gives the last report, S_FALSE before the first.
    using THostSensorBase::ChangeState;
    using THostSensorBase::UpdateData;
    using THostSensorBase::Leave;   // state NotAvailable, every later call E_HOSTSENSOR_DISCONNECTED, the sink told
};

class TGPSDHostSensorProvider : public THostSensorProviderBase<TGPSDHostSensor> {
public:
    static constexpr std::chrono::milliseconds DefaultRetryInterval{3000};
    // A receiver reports once a second at the slowest: silent for longer, its last fix is stale.
    static constexpr std::chrono::milliseconds DefaultStaleAfter{3000};

    // Lists one NotAvailable sensor per server at once and connects on threads of its own: never blocks.
    // A sensor whose receiver stops reporting for StaleAfter goes to NoData, and to Ready again with its
    // next fix.
    explicit TGPSDHostSensorProvider(std::vector<TGPSDServer> Servers = {TGPSDServer{}},
                                     std::chrono::milliseconds RetryInterval = DefaultRetryInterval,
                                     std::chrono::milliseconds StaleAfter = DefaultStaleAfter);
    ~TGPSDHostSensorProvider() override;   // stops and joins the threads

private:
    void Run(std::size_t Index);
    void ReadUntilLost(std::size_t Index, gps_data_t& Data);
    void Connected(std::size_t Index);
    void Lost(std::size_t Index);
    std::shared_ptr<TGPSDHostSensor> SensorOf(std::size_t Index) const;
    bool WaitForRetry();   // false when stopping

    // One per listed sensor, at the same index; never changes, so the threads read it without the lock.
    const std::vector<TGPSDServer> FServers;
    const std::chrono::milliseconds FRetryInterval, FStaleAfter;

    std::atomic<bool> FStopping{false};
    std::mutex FStopLock;
    std::condition_variable FStopChanged;
    std::vector<std::thread> FThreads;
};
