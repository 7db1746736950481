#include "Platform.HostSensors.GPSD.h"

#include <array>
#include <charconv>
#include <cmath>
#include <memory>

#include <gps.h>
#include <uuid/uuid.h>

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

// uuid_t holds the big-endian (RFC 4122) order; TGUID's bytes are little-endian in the first three fields.
constexpr int UUIDByteOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

TGUID NameBasedID(const TGUID& Namespace, const std::string& Name)
{
    uuid_t ns, out;
    const auto nsBytes = Namespace.ToBytes();
    for (int i = 0; i < 16; ++i)
        ns[i] = nsBytes[UUIDByteOrder[i]];
    uuid_generate_sha1(out, ns, Name.data(), Name.size());
    std::array<std::uint8_t, 16> idBytes;
    for (int i = 0; i < 16; ++i)
        idBytes[UUIDByteOrder[i]] = out[i];
    return TGUID::FromBytes(idBytes);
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
    return NameBasedID(GPSDSensorIDNamespace, "gpsd\n" + Server.Host + ":" + std::to_string(Server.Port));
}

// ---- TGPSDHostSensor -------------------------------------------------------------------------------------------

TGPSDHostSensor::TGPSDHostSensor(const TGPSDServer& Server, THostSensorState State)
    : FServer(Server), FID(GPSDSensorID(Server)), FState(State)
{
}

TGUID TGPSDHostSensor::GetID() const { return FID; }
TGUID TGPSDHostSensor::GetType() const { return HostKeys::TypeGPS; }
TGUID TGPSDHostSensor::GetCategory() const { return HostKeys::CategoryLocation; }

HRESULT TGPSDHostSensor::GetFriendlyName(std::string& Name) const
{
    std::shared_lock lock(FSync);
    if (FLeft)
        return E_HOSTSENSOR_DISCONNECTED;
    Name = FriendlyName(FServer);
    return S_OK;
}

HRESULT TGPSDHostSensor::GetState(THostSensorState& State) const
{
    std::shared_lock lock(FSync);
    State = FState;
    return FLeft ? E_HOSTSENSOR_DISCONNECTED : S_OK;
}

THostValueList TGPSDHostSensor::StandardProperties() const
{
    return {
        {HostKeys::Type, HostKeys::TypeGPS.ToString()},
        {HostKeys::Category, HostKeys::CategoryLocation.ToString()},
        {HostKeys::PersistentUniqueID, FID.ToString()},
        {HostKeys::FriendlyName, FriendlyName(FServer)},
        {HostKeys::State, std::uint64_t(FState)},
        {HostKeys::CurrentReportInterval, FReportIntervalMs},
    };
}

HRESULT TGPSDHostSensor::GetProperty(const THostPropertyKey& Key, THostValue& Value) const
{
    return GetHostProperty(*this, Key, Value);
}

HRESULT TGPSDHostSensor::GetProperties(THostValueList& Values) const
{
    std::shared_lock lock(FSync);
    if (FLeft)
        return E_HOSTSENSOR_DISCONNECTED;
    Values = StandardProperties();
    return S_OK;
}

HRESULT TGPSDHostSensor::SetProperties(const THostValueList& Values)
{
    std::optional<std::uint64_t> interval;
    if (const HRESULT hr = ReportIntervalOf(Values, interval); Failed(hr))
        return hr;
    std::unique_lock lock(FSync);
    if (FLeft)
        return E_HOSTSENSOR_DISCONNECTED;
    // Stored only: the receiver sets the pace and gpsd passes on every fix.
    if (interval)
        FReportIntervalMs = *interval;
    return S_OK;
}

HRESULT TGPSDHostSensor::GetData(THostDataReport& Report)
{
    std::shared_lock lock(FSync);
    if (FLeft)
        return E_HOSTSENSOR_DISCONNECTED;
    if (!FHasData)
        return S_FALSE;
    Report = FData;
    return S_OK;
}

HRESULT TGPSDHostSensor::SupportsEvent(THostSensorEvent Kind, bool& Supported) const
{
    Supported = (SupportedEvents & HostEventBit(Kind)) != 0;
    std::shared_lock lock(FSync);
    return FLeft ? E_HOSTSENSOR_DISCONNECTED : S_OK;
}

HRESULT TGPSDHostSensor::SetEventInterest(THostSensorEventSet Kinds)
{
    // Asking for an event the sensor never raises would wait forever.
    if ((Kinds & ~SupportedEvents) != 0)
        return E_INVALIDARG;
    std::unique_lock lock(FSync);
    if (FLeft)
        return E_HOSTSENSOR_DISCONNECTED;
    FInterest = Kinds;
    return S_OK;
}

HRESULT TGPSDHostSensor::SetEventSink(const std::shared_ptr<IHostSensorEvents>& Sink)
{
    std::unique_lock lock(FSync);
    if (FLeft && Sink)
        return E_HOSTSENSOR_DISCONNECTED;
    FSink = Sink;
    return S_OK;
}

std::shared_ptr<IHostSensorEvents> TGPSDHostSensor::SinkFor(THostSensorEvent Kind) const
{
    const bool wanted = !FLeft && (FInterest & HostEventBit(Kind)) != 0;
    return wanted ? FSink.lock() : nullptr;
}

bool TGPSDHostSensor::StoreState(THostSensorState State)
{
    if (FState == State)
        return false;
    FState = State;
    return true;
}

void TGPSDHostSensor::ChangeState(THostSensorState State)
{
    std::shared_ptr<IHostSensorEvents> sink;
    {
        std::unique_lock lock(FSync);
        if (FLeft || !StoreState(State))
            return;
        sink = SinkFor(THostSensorEvent::StateChanged);
    }
    if (sink)
        sink->OnStateChanged(*this, State);
}

void TGPSDHostSensor::Update(THostDataReport Report, THostSensorState State)
{
    std::shared_ptr<IHostSensorEvents> stateSink, dataSink;
    {
        std::unique_lock lock(FSync);
        if (FLeft)
            return;
        FData = Report;
        FHasData = true;
        if (StoreState(State))
            stateSink = SinkFor(THostSensorEvent::StateChanged);
        dataSink = SinkFor(THostSensorEvent::DataUpdated);
    }
    if (stateSink)
        stateSink->OnStateChanged(*this, State);
    if (dataSink)
        dataSink->OnDataUpdated(*this, Report);
}

void TGPSDHostSensor::Leave()
{
    std::shared_ptr<IHostSensorEvents> sink;
    {
        std::unique_lock lock(FSync);
        if (FLeft)
            return;
        FLeft = true;
        FState = THostSensorState::NotAvailable;
        sink = FSink.lock();
        FSink.reset();
    }
    // Leaving is told whatever the interest.
    if (sink)
        sink->OnLeave(FID);
}

// ---- TGPSDHostSensorProvider -----------------------------------------------------------------------------------

TGPSDHostSensorProvider::TGPSDHostSensorProvider(std::vector<TGPSDServer> Servers, std::chrono::milliseconds RetryInterval,
                                                 std::chrono::milliseconds StaleAfter)
    : FRetryInterval(RetryInterval), FStaleAfter(StaleAfter)
{
    for (auto& s : Servers) {
        auto sensor = std::make_shared<TGPSDHostSensor>(s, THostSensorState::NotAvailable);
        FLinks.push_back({std::move(s), std::move(sensor)});
    }
    // Started once FLinks is complete: the threads index it without the lock.
    for (std::size_t i = 0; i < FLinks.size(); ++i)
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
    std::shared_lock lock(FSync);
    return FLinks[Index].Sensor;
}

void TGPSDHostSensorProvider::Run(std::size_t Index)
{
    const TGPSDServer& server = FLinks[Index].Server;   // never changes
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
        sensor->Update(std::move(report), state);
    }
}

void TGPSDHostSensorProvider::Connected(std::size_t Index)
{
    const auto sensor = SensorOf(Index);
    sensor->ChangeState(THostSensorState::NoData);
    std::shared_ptr<IHostSensorManagerEvents> sink;
    {
        std::shared_lock lock(FSync);
        sink = FSink.lock();
    }
    if (sink)
        sink->OnSensorEnter(sensor, THostSensorState::NoData);
}

void TGPSDHostSensorProvider::Lost(std::size_t Index)
{
    std::shared_ptr<TGPSDHostSensor> gone;
    {
        std::unique_lock lock(FSync);
        auto& link = FLinks[Index];
        gone = std::move(link.Sensor);
        link.Sensor = std::make_shared<TGPSDHostSensor>(link.Server, THostSensorState::NotAvailable);
    }
    gone->Leave();
}

HRESULT TGPSDHostSensorProvider::GetSensorsByType(const TGUID& Type, THostSensorList& Sensors)
{
    const bool all = Type.IsEmpty() || Type == HostKeys::CategoryAll || Type == HostKeys::TypeGPS;
    std::shared_lock lock(FSync);
    Sensors.clear();
    if (all)
        for (const auto& l : FLinks)
            Sensors.push_back(l.Sensor);
    return S_OK;
}

HRESULT TGPSDHostSensorProvider::GetSensorByID(const TGUID& ID, std::shared_ptr<IHostSensor>& Sensor)
{
    std::shared_lock lock(FSync);
    for (const auto& l : FLinks)
        if (l.Sensor->GetID() == ID) {
            Sensor = l.Sensor;
            return S_OK;
        }
    Sensor.reset();
    return E_HOSTSENSOR_NOT_FOUND;
}

HRESULT TGPSDHostSensorProvider::SetEventSink(const std::shared_ptr<IHostSensorManagerEvents>& Sink)
{
    std::unique_lock lock(FSync);
    FSink = Sink;
    return S_OK;
}
