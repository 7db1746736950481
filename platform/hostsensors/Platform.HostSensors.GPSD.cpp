#include "Platform.HostSensors.GPSD.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <utility>

#include <gps.h>

namespace {

constexpr THostSensorEventSet SupportedEvents =
    HostEventBit(THostSensorEvent::DataUpdated) | HostEventBit(THostSensorEvent::StateChanged);

// How long one wait for gpsd's next report lasts: it bounds how long stopping takes.
constexpr int ReadWaitMicroseconds = 200'000;

std::string_view Trim(std::string_view Text)
{
    while (!Text.empty() && Text.front() == ' ')
        Text.remove_prefix(1);
    while (!Text.empty() && Text.back() == ' ')
        Text.remove_suffix(1);
    return Text;
}

bool ParsePort(std::string_view Text, std::uint16_t& Port)
{
    const auto [ptr, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Port);
    return ec == std::errc() && ptr == Text.data() + Text.size() && Port != 0;
}

// One "host[:port]" or "[address][:port]" entry; false when it does not parse.
bool ParseServer(std::string_view Entry, TGPSDServer& Server)
{
    std::string_view host = Entry, port;
    if (Entry.starts_with('[')) {
        const auto close = Entry.find(']');
        if (close == std::string_view::npos)
            return false;
        host = Entry.substr(1, close - 1);
        const std::string_view rest = Entry.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return false;
        port = rest.empty() ? rest : rest.substr(1);
    } else if (const auto colon = Entry.find(':'); colon != std::string_view::npos && colon == Entry.rfind(':')) {
        host = Entry.substr(0, colon);   // one colon: a port; more: a bare IPv6 address
        port = Entry.substr(colon + 1);
    }
    if (host.empty())
        return false;
    Server.Host = std::string(host);
    return port.empty() || ParsePort(port, Server.Port);
}

std::string FriendlyName(const TGPSDServer& Server)
{
    return "gpsd " + Server.Host + ":" + std::to_string(Server.Port);
}

// The fix's UTC time in 100 ns units since 1601; the host's clock when gpsd gives no time.
std::uint64_t FixTimeStamp(const timespec& Time)
{
    constexpr std::uint64_t UnixEpochOffset = 116444736000000000ull;
    if (Time.tv_sec <= 0)
        return HostTimeStampNow();
    return UnixEpochOffset + static_cast<std::uint64_t>(Time.tv_sec) * 10'000'000u +
           static_cast<std::uint64_t>(Time.tv_nsec) / 100u;
}

// gpsd's status of a fix as the NMEA GGA quality indicator. gpsd leaves out a plain fix's status, which
// libgps then reads as "no fix": with a fix, that is a plain one.
std::int64_t GGAQuality(int Status)
{
    switch (Status) {
    case STATUS_NO_FIX:
    case STATUS_FIX: return 1;
    case STATUS_DGPS_FIX: return 2;
    case STATUS_PPS_FIX: return 3;
    case STATUS_RTK_FIX: return 4;
    case STATUS_RTK_FLT: return 5;
    case STATUS_DR:
    case STATUS_GNSSDR: return 6;
    case STATUS_TIME: return 7;
    case STATUS_SIM: return 8;
    default: return 1;
    }
}

// The device sensor's fix type: 0 none, 1 2D, 2 3D.
std::int64_t FixType(int Mode)
{
    return Mode >= MODE_3D ? 2 : Mode == MODE_2D ? 1 : 0;
}

void AddIfKnown(THostValueList& Values, const THostPropertyKey& Key, double Value)
{
    if (std::isfinite(Value))
        Values.push_back({Key, Value});
}

// A dilution of 0 is as unknown as NaN.
void AddDilution(THostValueList& Values, const THostPropertyKey& Key, double Value)
{
    if (std::isfinite(Value) && Value > 0)
        Values.push_back({Key, Value});
}

THostDataReport MakeReport(const gps_data_t& Data)
{
    const gps_fix_t& fix = Data.fix;
    const bool hasFix = fix.mode >= MODE_2D;
    THostValueList v;
    if (hasFix) {
        AddIfKnown(v, HostKeys::LatitudeDegrees, fix.latitude);
        AddIfKnown(v, HostKeys::LongitudeDegrees, fix.longitude);
        if (fix.mode >= MODE_3D)
            AddIfKnown(v, HostKeys::AltitudeSeaLevelMetres, fix.altMSL);
        AddIfKnown(v, HostKeys::SpeedKnots, fix.speed / GPSDKnotsToMetresPerSecond);
        AddIfKnown(v, HostKeys::TrueHeadingDegrees, fix.track);
    }
    v.push_back({HostKeys::FixQuality, hasFix ? GGAQuality(fix.status) : std::int64_t(0)});
    v.push_back({HostKeys::FixType, FixType(fix.mode)});
    AddDilution(v, HostKeys::PositionDilution, Data.dop.pdop);
    AddDilution(v, HostKeys::HorizontalDilution, Data.dop.hdop);
    AddDilution(v, HostKeys::VerticalDilution, Data.dop.vdop);
    // gpsd's satellite counts are valid once it has seen the sky.
    if (Data.satellites_visible > 0) {
        v.push_back({HostKeys::SatellitesUsed, std::int64_t(Data.satellites_used)});
        v.push_back({HostKeys::SatellitesInView, std::int64_t(Data.satellites_visible)});
    }
    v.push_back({HostKeys::GPSStatus, std::int64_t(hasFix ? 1 : 2)});
    return {FixTimeStamp(fix.time), std::move(v)};
}

}   // namespace

std::vector<TGPSDServer> ParseGPSDServers(std::string_view Text)
{
    std::vector<TGPSDServer> servers;
    while (!Text.empty()) {
        const auto comma = Text.find(',');
        const std::string_view entry = Trim(Text.substr(0, comma));
        Text = comma == std::string_view::npos ? std::string_view() : Text.substr(comma + 1);
        TGPSDServer server;
        if (!entry.empty() && ParseServer(entry, server))
            servers.push_back(std::move(server));
    }
    return servers;
}

TGUID GPSDSensorID(const TGPSDServer& Server)
{
    return NameBasedHostSensorID(GPSDSensorIDNamespace, "gpsd\n" + Server.Host + ":" + std::to_string(Server.Port));
}

// ---- TGPSDHostSensor -------------------------------------------------------------------------------------------

TGPSDHostSensor::TGPSDHostSensor(const TGPSDServer& Server, THostSensorState State)
    : THostSensorBase({.ID = GPSDSensorID(Server),
                       .Type = HostKeys::TypeGPS,
                       .Category = HostKeys::CategoryLocation,
                       .FriendlyName = FriendlyName(Server),
                       .State = State,
                       .SupportedEvents = SupportedEvents})
{
}

// ---- TGPSDHostSensorProvider -----------------------------------------------------------------------------------

TGPSDHostSensorProvider::TGPSDHostSensorProvider(std::vector<TGPSDServer> Servers, std::chrono::milliseconds RetryInterval,
                                                 std::chrono::milliseconds StaleAfter)
    : FServers(std::move(Servers)), FRetryInterval(RetryInterval), FStaleAfter(StaleAfter)
{
    {
        const std::unique_lock lock(Sync());
        for (const auto& s : FServers)
            Listed().push_back(std::make_shared<TGPSDHostSensor>(s, THostSensorState::NotAvailable));
    }
    // Started once the list is complete: each thread keeps to its own index.
    for (std::size_t i = 0; i < FServers.size(); ++i)
        FThreads.emplace_back([this, i] { Run(i); });
}

TGPSDHostSensorProvider::~TGPSDHostSensorProvider()
{
    {
        std::lock_guard lock(FStopLock);
        FStopping = true;
    }
    FStopChanged.notify_all();
    for (auto& t : FThreads)
        t.join();
}

bool TGPSDHostSensorProvider::WaitForRetry()
{
    std::unique_lock lock(FStopLock);
    return !FStopChanged.wait_for(lock, FRetryInterval, [this] { return FStopping.load(); });
}

std::shared_ptr<TGPSDHostSensor> TGPSDHostSensorProvider::SensorOf(std::size_t Index) const
{
    const std::shared_lock lock(Sync());
    return Listed()[Index];
}

void TGPSDHostSensorProvider::Run(std::size_t Index)
{
    const TGPSDServer& server = FServers[Index];
    const std::string port = std::to_string(server.Port);
    // gps_data_t is large: kept off the thread's stack.
    auto data = std::make_unique<gps_data_t>();
    while (!FStopping) {
        if (gps_open(server.Host.c_str(), port.c_str(), data.get()) == 0) {
            const bool watching = gps_stream(data.get(), WATCH_ENABLE | WATCH_JSON, nullptr) == 0;
            if (watching) {
                Connected(Index);
                ReadUntilLost(Index, *data);
            }
            gps_close(data.get());
            if (FStopping)
                return;
            if (watching)
                Lost(Index);
        }
        if (!WaitForRetry())
            return;
    }
}

void TGPSDHostSensorProvider::ReadUntilLost(std::size_t Index, gps_data_t& Data)
{
    const auto sensor = SensorOf(Index);
    THostDataReport last;
    auto heard = std::chrono::steady_clock::now();
    bool stale = false;
    while (!FStopping) {
        // A receiver unplugged from a running gpsd, or out of power, just falls silent.
        if (!stale && std::chrono::steady_clock::now() - heard > FStaleAfter) {
            stale = true;
            last = {};   // its next fix is news, even the same one
            sensor->ChangeState(THostSensorState::NoData);
        }
        // gps_waiting answers true on an error too, so that gps_read tells it.
        if (!gps_waiting(&Data, ReadWaitMicroseconds))
            continue;
        if (gps_read(&Data, nullptr, 0) < 0)
            return;
        // Only a position report (TPV) sets the mode; a sky report's counts wait for the next fix.
        if ((Data.set & MODE_SET) == 0)
            continue;
        heard = std::chrono::steady_clock::now();
        stale = false;
        THostDataReport report = MakeReport(Data);
        if (report == last)
            continue;
        last = report;
        const auto state = Data.fix.mode >= MODE_2D ? THostSensorState::Ready : THostSensorState::NoData;
        sensor->UpdateData(std::move(report), state);
    }
}

void TGPSDHostSensorProvider::Connected(std::size_t Index)
{
    const auto sensor = SensorOf(Index);
    sensor->ChangeState(THostSensorState::NoData);
    std::shared_ptr<IHostSensorManagerEvents> sink;
    {
        const std::shared_lock lock(Sync());
        sink = ManagerSink();
    }
    if (sink)
        sink->OnSensorEnter(sensor, THostSensorState::NoData);
}

void TGPSDHostSensorProvider::Lost(std::size_t Index)
{
    std::shared_ptr<TGPSDHostSensor> gone;
    {
        const std::unique_lock lock(Sync());
        auto& slot = Listed()[Index];
        gone = std::move(slot);
        slot = std::make_shared<TGPSDHostSensor>(FServers[Index], THostSensorState::NotAvailable);
    }
    gone->Leave();
}
