/*
 * Turns the MAVLink protocol's events into sensor readings: each source carries a set of sensor
 * flags, and each handler publishes only when Has accepts its mask, converting units and choosing
 * property keys on the way. Events reach a source either through a shared event proxy or through
 * protocol slots wired to the source's forwarder, which StopEvents detaches before teardown.
 * Per-vehicle mode tables map custom modes to application modes and names in both directions.
 * State follows the device status, sensor health and enable attributes, while stream rates are
 * raised per stream to the highest requested. Integrated velocities and angular accelerations live
 * under FComputeLock and restart at each new connection.
 */
#include "Velt.Sensor.MAVLink.h"

#include "Diagnostics.Log.h"
#include "Geodesy.h"
#include "System.SysUtils.h"
#include "Velt.Sensor.Device.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <span>
#include <thread>

namespace {

// Masks of the flags each protocol event serves.
constexpr std::uint32_t MagnetometerMask = 0xC0, GyrometerMask = 0x18, AccelerometerMask = 0x05, AttitudeMask = 0x200,
                        AttitudeRatesMask = 0x20, GPSMask = 0x408000, GPSStatusMask = 0x8000, IMUMask = 0x100,
                        LinearVelocityMask = 0x02, AltitudeMask = 0xC00, AbsPressureMask = 0x1000, DiffPressureMask = 0x2000,
                        TemperatureMask = 0x4000, CPULoadMask = 0x40000, LocalRSSIMask = 0x2000000, VoltageMask = 0x10000,
                        CurrentMask = 0x20000, BatteryCapacityMask = 0x80000, AirSpeedMask = 0x100000, VerticalSpeedMask = 0x200000,
                        AutoPilotMask = 0x1000000, FMSMask = 0x800000;

constexpr TPropertyKey Key(const TGUID& Family, std::uint32_t Pid)
{
    return TPropertyKey{Family, Pid};
}

TVariant Float(double Value)
{
    return TVariant(Value);
}

TVariant Integer(std::int32_t Value)
{
    return TVariant(Value);
}

TVariant Text(std::string Value)
{
    return TVariant::String(varOleStr, std::move(Value));
}

// Supported autopilot modes: with a position fix, and without one (manual, stabilize, altitude hold).
constexpr std::int32_t ModesWithFix = 32670, ModesWithoutFix = 26;

// Stream ids and the flags that need them, in the order rates are requested.
struct TStreamNeed {
    TMAVDataStream Stream;
    std::uint32_t Flags;
};
// RequestUpdateRate and GetMaxUpdateRate walk this table, touching a stream only when Has accepts
// its flags, so one stream can serve several sensor flags.
constexpr TStreamNeed StreamNeeds[] = {{11, 0x300000}, {2, 0x8F8000}, {6, 0xD00}, {10, 0x220}, {1, 0x70DF}};

} // namespace

// ---------------------------------------------------------------------------------------------------
// Tables

namespace {

// One custom mode of a vehicle type. Sent: the custom mode chosen for its application mode, where several
// show as the same one.
struct TCustomModeEntry {
    std::uint32_t Custom;
    const char* Name;
    TAutoPilotMode Mode;
    bool Sent;
};

using enum TAutoPilotMode;
// Several custom modes map to Manual, but CustomModeOf picks only rows with Sent set; no Manual
// row here is sent, so asking a copter for Manual yields no custom mode.
constexpr TCustomModeEntry CopterModes[] = {
    {0, "STABILIZE", Stabilize, true}, {1, "ACRO", Manual, false},      {2, "ALT_HOLD", AltitudeHold, true},
    {3, "AUTO", Auto, true},           {4, "GUIDED", Guided, true},     {5, "LOITER", Loiter, true},
    {6, "RTL", RTL, true},             {7, "CIRCLE", Circle, true},     {9, "LAND", Land, true},
    {11, "DRIFT", Manual, false},      {13, "SPORT", Manual, false},    {14, "FLIP", Manual, false},
    {15, "AUTOTUNE", Manual, false},   {16, "POSHOLD", PositionHold, true}, {17, "BRAKE", Manual, false},
    {18, "THROW", Manual, false},      {19, "AVOID_ADSB", Manual, false},   {20, "GUIDED_NOGPS", Manual, false},
    {21, "SMART_RTL", Manual, false},
};
// Planes have no land mode: they land at the end of a mission.
constexpr TCustomModeEntry PlaneModes[] = {
    {0, "MANUAL", Manual, true},     {1, "CIRCLE", Circle, true},   {2, "STABILIZE", Stabilize, true},
    {3, "TRAINING", Manual, false},  {4, "ACRO", Manual, false},    {5, "FBWA", FlyByWire, true},
    {6, "FBWB", FlyByWire, false},   {7, "CRUISE", FlyByWire, false}, {8, "AUTOTUNE", Manual, false},
    {10, "AUTO", Auto, true},        {11, "RTL", RTL, true},        {12, "LOITER", Loiter, true},
    {13, "TAKEOFF", TakeOff, true},  {14, "AVOID_ADSB", Manual, false}, {15, "GUIDED", Guided, true},
};
// Shared by ground rovers and surface boats through ModesOf; MANUAL is the only sent Manual row,
// so Manual maps back to custom mode 0.
constexpr TCustomModeEntry RoverModes[] = {
    {0, "MANUAL", Manual, true},     {1, "ACRO", Manual, false},    {3, "STEERING", Manual, false},
    {4, "HOLD", PositionHold, true}, {5, "LOITER", Loiter, true},   {6, "FOLLOW", Manual, false},
    {7, "SIMPLE", Manual, false},    {10, "AUTO", Auto, true},      {11, "RTL", RTL, true},
    {12, "SMART_RTL", Manual, false}, {15, "GUIDED", Guided, true},
};

std::span<const TCustomModeEntry> ModesOf(TMAVType Type) noexcept
{
    // Any vehicle type not listed here, unknown ones included, falls back to the plane table.
    switch (Type) {
    case MAV_TYPE_QUADROTOR: case MAV_TYPE_COAXIAL: case MAV_TYPE_HELICOPTER: case MAV_TYPE_HEXAROTOR:
    case MAV_TYPE_OCTOROTOR: case MAV_TYPE_TRICOPTER:
        return CopterModes;
    case MAV_TYPE_GROUND_ROVER: case MAV_TYPE_SURFACE_BOAT:
        return RoverModes;
    default:
        return PlaneModes;
    }
}

} // namespace

TAutoPilotMode AutoPilotModeOf(TMAVType Type, std::uint32_t CustomMode) noexcept
{
    // The first row with the custom mode wins; a mode missing from the table, such as copter
    // custom mode 8, reads as Manual.
    for (const TCustomModeEntry& e : ModesOf(Type))
        if (e.Custom == CustomMode)
            return e.Mode;
    return Manual;
}

std::optional<std::uint32_t> CustomModeOf(TMAVType Type, TAutoPilotMode Mode) noexcept
{
    // Only rows marked Sent qualify, giving one custom mode per application mode: a plane asked
    // for FlyByWire gets 5 (FBWA), never FBWB or CRUISE, and a mode with no sent row gives
    // nullopt.
    for (const TCustomModeEntry& e : ModesOf(Type))
        if (e.Mode == Mode && e.Sent)
            return e.Custom;
    return std::nullopt;
}

std::optional<std::uint32_t> CustomModeByName(TMAVType Type, std::string_view Name)
{
    // Lengths must match first; then each input character is uppercased and compared with the
    // uppercase table name, so "loiter" finds copter mode 5 while a mixed-case table name could
    // never match.
    for (const TCustomModeEntry& e : ModesOf(Type))
        if (std::string_view(e.Name).size() == Name.size() &&
            std::equal(Name.begin(), Name.end(), e.Name, [](char A, char B) { return std::toupper(static_cast<unsigned char>(A)) == B; }))
            return e.Custom;
    return std::nullopt;
}

std::string CustomModeName(TMAVType Type, std::uint32_t CustomMode)
{
    for (const TCustomModeEntry& e : ModesOf(Type))
        if (e.Custom == CustomMode)
            return e.Name;
    // An unknown custom mode comes back as its decimal text, e.g. copter mode 8 gives "8".
    return std::to_string(CustomMode);
}

TComputerState ComputerStateOf(TMAVState State) noexcept
{
    switch (State) {
    case MAV_STATE_BOOT: return TComputerState::Boot;
    case MAV_STATE_CALIBRATING: return TComputerState::Calibrating;
    case MAV_STATE_STANDBY: return TComputerState::Ready;
    case MAV_STATE_ACTIVE: return TComputerState::Active;
    case MAV_STATE_CRITICAL: return TComputerState::Critical;
    case MAV_STATE_EMERGENCY: return TComputerState::Emergency;
    case MAV_STATE_POWEROFF: return TComputerState::OffLine;
    // Any value not listed above maps to Unknown.
    default: return TComputerState::Unknown;
    }
}

std::array<double, 3> MagneticFieldsToCompass(double X, double Y, double Z) noexcept
{
    // The field vector is normalised and scaled to a full turn: (3, 0, 4) has length 5 and gives
    // (0.6, 0, 0.8) * 2π, which MagnetometerChanged shows as 216°, 0°, 288°; a zero vector gives
    // zeros instead of dividing by zero.
    const double n = std::sqrt(X * X + Y * Y + Z * Z);
    if (n == 0)
        return {0, 0, 0};
    constexpr double turn = 2 * 3.14159265358979323846;
    return {turn * X / n, turn * Y / n, turn * Z / n};
}

// ---------------------------------------------------------------------------------------------------
// Life cycle

TMAVLinkSensorDataSource::TMAVLinkSensorDataSource(TSensorDataSet& DataSet, const TGUID& SensorCategory, const TGUID& SensorType,
                                                   const TGUID& SensorID, TMAVSensors MAVLinkSensors, TMAVLinkProtocol& MAVLink,
                                                   TMAVLinkEventProxy* EventProxy)
    : TCustomSensorDataSource(DataSet), FMAVLink(MAVLink), FMAVLinkEventProxy(EventProxy), FSensorCategory(SensorCategory),
      FSensorType(SensorType), FSensorID(SensorID), FMAVLinkSensors(MAVLinkSensors)
{
    // With a proxy the protocol's own slots are left alone and no compatibility check runs;
    // without one, CheckCompatibility runs first, so a throwing constructor leaves no slot wired.
    if (FMAVLinkEventProxy) {
        // The proxy forwards every event to every subscriber: sources sharing an event each receive it.
        FMAVLinkEventProxy->Subscribe(FForwarder);
    } else {
        CheckCompatibility();
        WireProtocolEvents();
    }
}

TMAVLinkSensorDataSource::~TMAVLinkSensorDataSource()
{
    // Events are stopped before the connection closes, so the close's own events reach no handler
    // of this source; the qualified call names this class's Disconnect explicitly.
    StopEvents();
    TMAVLinkSensorDataSource::Disconnect();
}

void TMAVLinkSensorDataSource::StopEvents() noexcept
{
    // Unsubscribing first stops the proxy handing out new events; Detach then covers any copy of
    // the subscriber list already taken.
    if (FMAVLinkEventProxy)
        FMAVLinkEventProxy->UnSubscribe(FForwarder);
    // An event under way finishes first; later ones (from a copy of the subscribers) go nowhere.
    FForwarder->Detach();
}

void TMAVLinkSensorDataSource::CheckCompatibility() const
{
    // Flags of one group publish to the same readings.
    const std::uint32_t groups[] = {(1u << 0) | (1u << 2), (1u << 12) | (1u << 13), (1u << 18) | (1u << 19) | (1u << 25),
                                    (1u << 4) | (1u << 5), (1u << 20) | (1u << 21) | (1u << 22), (1u << 10) | (1u << 11)};
    for (const std::uint32_t group : groups)
        if (std::popcount(FMAVLinkSensors.Bits() & group) > 1)
            throw Exception("Incompatible sensors");
}

void TMAVLinkSensorDataSource::WireProtocolEvents()
{
    // Without a proxy each slot has one owner: the source made last receives the event. Events go through
    // the forwarder, which stops them once the source is going.
    TMAVLinkProtocol& p = FMAVLink;
    // The slots copy this shared pointer, so the forwarder can outlive the source for as long as a
    // slot holds it; Detach, not destruction, is what silences it.
    const std::shared_ptr<TMAVLinkEventForwarder> forwarder = FForwarder;
    // Turns a member pointer into a slot that forwards whatever arguments the protocol passes.
    const auto on = [forwarder](auto Handler) {
        return [forwarder, Handler](auto&&... Args) { ((*forwarder).*Handler)(Args...); };
    };
    using S = TMAVLinkEventForwarder;
    // Connection, status, attribute, home and rate events are wired for every source, whatever its
    // flags.
    p.OnConnectionInitialized = on(&S::ConnectionInitialized);
    p.OnDeviceConfigured = on(&S::DeviceConfigured);
    p.OnDeviceDisconnected = on(&S::DeviceDisconnected);
    p.OnDeviceStatusChanged = on(&S::DeviceStatusChanged);
    p.OnAttributesLoaded = on(&S::AttributesLoaded);
    p.OnSensorAvailableChanged = on(&S::SensorAvailableChanged);
    p.OnSensorEnabledChanged = on(&S::SensorEnabledChanged);
    p.OnSensorOperationalChanged = on(&S::SensorOperationalChanged);
    p.OnHomeLocationChanged = on(&S::HomeLocationChanged);
    p.OnUpdateRateChanged = on(&S::UpdateRateChanged);

    // A data slot is assigned only when Has accepts the mask; otherwise it keeps whatever an
    // earlier source set.
    const auto wire = [&](std::uint32_t Mask, auto& Slot, auto Handler) {
        if (Has(Mask))
            Slot = on(Handler);
    };
    wire(MagnetometerMask, p.OnMagnetometerChanged, &S::MagnetometerChanged);
    wire(GyrometerMask, p.OnGyrometerChanged, &S::GyrometerChanged);
    wire(AccelerometerMask, p.OnAccelerometerChanged, &S::AccelerometerChanged);
    wire(AttitudeMask, p.OnAttitudeChanged, &S::AttitudeChanged);
    wire(AttitudeRatesMask, p.OnAttitudeVelocityChanged, &S::AttitudeVelocityChanged);
    wire(GPSMask, p.OnGPSChanged, &S::GPSChanged);
    wire(GPSStatusMask, p.OnGPSStatusChanged, &S::GPSStatusChanged);
    wire(IMUMask, p.OnIMUChanged, &S::IMUChanged);
    wire(LinearVelocityMask, p.OnLinearVelocityChanged, &S::LinearVelocityChanged);
    wire(AltitudeMask, p.OnAltitudeChanged, &S::AltitudeChanged);
    wire(AbsPressureMask, p.OnAbsPressureChanged, &S::AbsPressureChanged);
    wire(DiffPressureMask, p.OnDiffPressureChanged, &S::DiffPressureChanged);
    wire(TemperatureMask, p.OnTemperatureChanged, &S::TemperatureChanged);
    wire(CPULoadMask, p.OnCPULoadChanged, &S::CPULoadChanged);
    wire(LocalRSSIMask, p.OnLocalRSSIChanged, &S::LocalRSSIChanged);
    wire(VoltageMask, p.OnVoltageBatteryChanged, &S::VoltageBatteryChanged);
    wire(CurrentMask, p.OnCurrentBatteryChanged, &S::CurrentBatteryChanged);
    wire(BatteryCapacityMask, p.OnBatteryCapacityChanged, &S::BatteryCapacityChanged);
    wire(AirSpeedMask, p.OnAirSpeedChanged, &S::AirSpeedChanged);
    wire(VerticalSpeedMask, p.OnVerticalSpeedChanged, &S::VerticalSpeedChanged);
    wire(AutoPilotMask, p.OnAutoPilotModeChanged, &S::AutoPilotModeChanged);
    // One mask can claim several slots: the autopilot flag takes two and the FMS flag eight.
    wire(AutoPilotMask, p.OnNavigationSolutionChanged, &S::NavigationSolutionChanged);
    wire(FMSMask, p.OnOperatingModesChanged, &S::OperatingModesChanged);
    wire(FMSMask, p.OnSystemStatusChanged, &S::SystemStatusChanged);
    wire(FMSMask, p.OnMissionItemChanged, &S::MissionItemChanged);
    wire(FMSMask, p.OnMissionLoaded, &S::MissionLoaded);
    wire(FMSMask, p.OnMissionDeleted, &S::MissionDeleted);
    wire(FMSMask, p.OnMissionItemActivated, &S::MissionItemActivated);
    wire(FMSMask, p.OnWaypointReached, &S::WaypointReached);
    wire(FMSMask, p.OnAttributeChanged, &S::AttributeChanged);
}

HRESULT TMAVLinkSensorDataSource::Connect()
{
    return FMAVLink.OpenConnection(false);
}

HRESULT TMAVLinkSensorDataSource::Disconnect()
{
    return FMAVLink.CloseConnection(true);
}

std::string TMAVLinkSensorDataSource::GetName()
{
    // The system id read atomically, e.g. 1 gives "MAVLink ID#1".
    return "MAVLink ID#" + std::to_string(FMAVLink.MAVSystemID.load());
}

std::array<double, 3> TMAVLinkSensorDataSource::HomePosition() const
{
    // The read guard pairs with the write guard in HomeLocationChanged, so a caller never sees a
    // half-written position.
    const TReadGuard guard(*FSync);
    return FHomePosition;
}

void TMAVLinkSensorDataSource::ResetComputedData()
{
    // Clearing under FComputeLock keeps the accelerometer and gyrometer handlers from working on
    // half-reset values; with FHasLastAcceleration false the next sample only starts the
    // integration.
    const std::lock_guard guard(FComputeLock);
    FLinearVelocities = {};
    FLastAcceleration = {};
    FHasLastAcceleration = false;
    FAngularVelocities = {};
}

bool TMAVLinkSensorDataSource::IsAttributeEnabled(const char* Name) const
{
    // Until the parameters are loaded every attribute reads as disabled.
    if (!FAttributeLoaded)
        return false;
    // Looked up each time under the list's lock: the protocol empties the list at each new connection.
    TAttributes& attributes = FMAVLink.Attributes();
    attributes.AcquireList();
    // AcquireList takes the list's lock and the adopting guard releases it on any return or
    // exception.
    const TListReadLock release(attributes, std::adopt_lock);
    const TCustomAttribute* attribute = attributes.GetAttribute(Name, smNone);
    // Enabled only when the attribute exists, has at least one value, and its first value is the
    // string "1"; a missing attribute or one with no values counts as disabled.
    return attribute && attribute->Count() > 0 && VarSameValue(attribute->GetValue(0), TVariant::String(varOleStr, "1"));
}

// ---------------------------------------------------------------------------------------------------
// State

std::uint32_t TMAVLinkSensorDataSource::GetState() const
{
    switch (FMAVLink.DeviceStatus()) {
    case dsOk: {
        // Each health row whose sensor is operational and whose mask Has accepts overwrites the
        // state, so the last matching row wins: a gyrometer and a magnetometer matching with the
        // compass disabled end as ACCESS_DENIED, unless the GPS row matches after them.
        std::uint32_t state = SENSOR_STATE_NO_DATA;
        const TMAVLinkSensors operational = FMAVLink.OperationalSensors();
        const struct {
            TMAVLinkSensor Sensor;
            std::uint32_t Mask;
        } health[] = {{sGyrometer, 0x18}, {sAccelerometer, 0x05}, {sMagnetometer, 0xC0}, {sAbsoluteBarometer, 0x1400},
                      {sDifferentialBarometer, 0x2400}, {sGPS, 0x8000}};
        for (const auto& h : health)
            if (operational.Contains(h.Sensor) && Has(h.Mask))
                state = h.Sensor == sMagnetometer && !CompasEnabled() ? SENSOR_STATE_ACCESS_DENIED : SENSOR_STATE_READY;
        // The later tests override the health result in order: the broad mask forces READY, then
        // air speed and radar altitude decide by their enable attributes.
        if (Has(0x3EF4322))
            state = SENSOR_STATE_READY;
        if (Has(mavsAirSpeed))
            state = AirSpeedEnabled() ? SENSOR_STATE_READY : SENSOR_STATE_ACCESS_DENIED;
        if (Has(mavsRadarAltitude) && !SonarEnabled())
            state = SENSOR_STATE_ACCESS_DENIED;
        return state;
    }
    case dsFail: return SENSOR_STATE_ERROR;
    case dsDisconnected: return SENSOR_STATE_NOT_AVAILABLE;
    default:
        // Before the connection is initialized the last state set through UpdateState stands;
        // afterwards an unconfigured device is still initializing, and a configured one with any
        // other status is an error.
        if (!FMAVLink.ConnectionInitialized())
            return FState;
        return FMAVLink.DeviceConfigured() ? SENSOR_STATE_ERROR : SENSOR_STATE_INITIALIZING;
    }
}

void TMAVLinkSensorDataSource::UpdateState(std::uint32_t State)
{
    // FState is kept even while unlinked, so GetState can fall back on it, and the data set hears
    // only a real change.
    FState = State;
    if (Linked() && FDataSet.State() != State)
        FDataSet.SetState(static_cast<std::uint8_t>(State));
}

void TMAVLinkSensorDataSource::ConnectionInitialized(TCustomProtocol&)
{
    // A new connection drops what the last one left: parameters must be downloaded again, the
    // mission's altitude offset waits for the next home item, and integrated velocities restart
    // from zero.
    FAttributeLoaded = false;
    FAltitudeOffset = 0;
    ResetComputedData();
    UpdateState(SENSOR_STATE_INITIALIZING);
}

void TMAVLinkSensorDataSource::DeviceDisconnected(TCustomProtocol&)
{
    UpdateState(SENSOR_STATE_NOT_AVAILABLE);
}

void TMAVLinkSensorDataSource::DeviceStatusChanged(TCustomProtocol&)
{
    // Status and sensor changes recompute the whole state instead of patching it, since GetState
    // weighs every flag together.
    UpdateState(GetState());
}

void TMAVLinkSensorDataSource::SensorAvailableChanged(TMAVLinkProtocol&, TMAVLinkSensor)
{
    UpdateState(GetState());
}

void TMAVLinkSensorDataSource::SensorEnabledChanged(TMAVLinkProtocol&, TMAVLinkSensor)
{
    UpdateState(GetState());
}

void TMAVLinkSensorDataSource::SensorOperationalChanged(TMAVLinkProtocol&, TMAVLinkSensor)
{
    UpdateState(GetState());
}

// ---------------------------------------------------------------------------------------------------
// Report interval and stream rates

void TMAVLinkSensorDataSource::SetReportInterval(std::int32_t Milliseconds)
{
    // Hz from the interval: 250 ms gives 4 and 20 ms gives 50; anything above 1000 ms gives 0 by
    // integer division, and 0 or less asks for -1, which RequestUpdateRate's max then ignores.
    RequestUpdateRate(Milliseconds < 1 ? -1 : 1000 / Milliseconds);
}

void TMAVLinkSensorDataSource::RequestUpdateRate(std::int32_t Rate)
{
    // Streams are raised but never lowered, since other sources may share them: a stream at 10
    // asked for 4 stays at 10, and -1 leaves it as it is.
    for (const TStreamNeed& need : StreamNeeds)
        if (Has(need.Flags))
            FMAVLink.SetUpdateRate(need.Stream, std::max(FMAVLink.GetUpdateRate(need.Stream), Rate));
}

std::int32_t TMAVLinkSensorDataSource::GetMaxUpdateRate() const
{
    const std::int32_t polling = FMAVLink.PollingInterval;
    // The local RSSI is polled rather than streamed, so its rate comes from the polling interval:
    // 500 ms gives 2 Hz, and a non-positive interval contributes 0.
    std::int32_t rate = Has(mavsLocalRSSI) && polling > 0 ? 1000 / polling : 0;
    for (const TStreamNeed& need : StreamNeeds)
        if (Has(need.Flags))
            rate = std::max(rate, FMAVLink.GetUpdateRate(need.Stream));
    return rate;
}

std::int32_t TMAVLinkSensorDataSource::GetReportInterval()
{
    const std::int32_t rate = GetMaxUpdateRate();
    // Rates below 1 pass through as they are; otherwise the interval is 1000 / rate ms, so 4 Hz
    // gives 250 and 3 Hz gives 333.
    return rate < 1 ? rate : 1000 / rate;
}

void TMAVLinkSensorDataSource::UpdateRateChanged(TMAVLinkProtocol&, TMAVDataStream)
{
    // Published on any stream's change, even one this source does not use, since GetReportInterval
    // recomputes from all its streams.
    Publish(SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL, Integer(GetReportInterval()), CurrentTimeStamp());
}

// ---------------------------------------------------------------------------------------------------
// Initial readings

void TMAVLinkSensorDataSource::InitializeData(TSensorDataDataList& List)
{
    const TTimeStamp now = CurrentTimeStamp();
    const auto put = [&](const TPropertyKey& K, const TVariant& Value, const TPropertyKey& SubKey = NullPropertyKey) {
        FDataSet.UpdateSensorData(List, K, SubKey, Value, now);
    };
    put(Key(SensorFamilyCommon, 12), Integer(20));   // the minimum report interval, ms
    if (Has(mavsGPS)) {
        put(Key(SensorFamilyLocation, 10), Integer(1));
        put(Key(SensorFamilyLocation, 32), Integer(1));
    }
    if (Has(mavsRelativeAltitude))
        put(Key(SensorFamilyAltitude, 3), Integer(2));
    if (Has(mavsRadarAltitude)) {
        // The range maximum is FMaxSonarAltitude, the same bound DoAltitude tests when choosing
        // the radar state.
        put(SENSOR_PROPERTY_RANGE_MAXIMUM, Float(FMaxSonarAltitude), Key(SensorFamilyAltitude, 2));
        put(Key(SensorFamilyAltitude, 3), Integer(3));
    }
    // CPU load, battery capacity and local RSSI all publish to Capacity 2, so its 0..100 range is
    // set once for any of them.
    if (Has(mavsCPULoad) || Has(mavsBatteryCapacity) || Has(mavsLocalRSSI)) {
        put(Key(SensorFamilyCapacity, 3), Integer(1));
        put(SENSOR_PROPERTY_RANGE_MINIMUM, Integer(0), Key(SensorFamilyCapacity, 2));
        put(SENSOR_PROPERTY_RANGE_MAXIMUM, Integer(100), Key(SensorFamilyCapacity, 2));
    }

    // The current values, as their events would publish them.
    TMAVLinkProtocol& p = FMAVLink;
    // Handlers are called directly with duration 0: each still checks its own mask, and the
    // integrators treat 0 as no sample, so initial values publish without disturbing computed
    // velocities.
    MagnetometerChanged(p, now, 0);
    GyrometerChanged(p, now, 0);
    AccelerometerChanged(p, now, 0);
    AttitudeChanged(p, now, 0);
    AttitudeVelocityChanged(p, now, 0);
    GPSChanged(p, now, 0);
    GPSStatusChanged(p);
    IMUChanged(p, now, 0);
    LinearVelocityChanged(p, now, 0);
    AltitudeChanged(p, now, 0);
    AbsPressureChanged(p, now, 0);
    DiffPressureChanged(p, now, 0);
    TemperatureChanged(p, now, 0);
    CPULoadChanged(p);
    LocalRSSIChanged(p);
    VoltageBatteryChanged(p);
    CurrentBatteryChanged(p);
    BatteryCapacityChanged(p);
    AirSpeedChanged(p);
    VerticalSpeedChanged(p);
    if (Has(mavsAutoPilot)) {
        put(Key(SensorFamilyAutopilot, 2), Integer(Has(mavsGPS) ? ModesWithoutFix : ModesWithFix));
        AutoPilotModeChanged(p);
        NavigationSolutionChanged(p);
    }
    if (Has(mavsFMS)) {
        MissionLoaded(p);
        SystemStatusChanged(p);
        OperatingModesChanged(p);
        FAttributeLoaded = false;   // the registers come again with the next parameter download
    }
}

// ---------------------------------------------------------------------------------------------------
// Value handlers

void TMAVLinkSensorDataSource::Publish(const TPropertyKey& K, const TVariant& Value, TTimeStamp TimeStamp, const TPropertyKey& SubKey)
{
    // Writes one key on its own; handlers that write several keys together use a
    // TSensorDataTransaction with one time stamp instead.
    FDataSet.UpdateSensorData(K, SubKey, Value, TimeStamp);
}

void TMAVLinkSensorDataSource::MagnetometerChanged(TMAVLinkProtocol& P, TTimeStamp TimeStamp, std::uint32_t)
{
    // A compass disabled by its attribute publishes nothing, neither the raw fields nor the
    // computed compass.
    if (!Has(MagnetometerMask) || !CompasEnabled())
        return;
    const auto& field = P.IMU().MagneticFields;
    const double x = field[0], y = field[1], z = field[2];
    TSensorDataTransaction transaction(FDataSet, TimeStamp);
    if (Has(mavsMagneticFields))
        for (std::uint32_t i = 0; i < 3; ++i)
            transaction.Update(Key(SensorFamilyField, 2 + i), NullPropertyKey, Float(std::array{x, y, z}[i]));
    if (Has(mavsComputedMagneticCompass)) {
        // Each component of the full-turn vector is shown in degrees on Orientation 5..7.
        const auto compass = MagneticFieldsToCompass(x, y, z);
        for (std::uint32_t i = 0; i < 3; ++i)
            transaction.Update(Key(SensorFamilyOrientation, 5 + i), NullPropertyKey, Float(compass[i] * RadiansToDegrees));
    }
}

void TMAVLinkSensorDataSource::AccelerometerChanged(TMAVLinkProtocol& P, TTimeStamp TimeStamp, std::uint32_t Duration)
{
    if (!Has(AccelerometerMask))
        return;
    const auto& accelerometer = P.IMU().Accelerometer;
    const std::array<double, 3> acceleration{accelerometer[0], accelerometer[1], accelerometer[2]};   // m/s²
    std::array<double, 3> velocity{};
    if (Has(mavsComputedLinearVelocity)) {
        // The trapezoid rule over the time between the two samples. The first sample after a reset has
        // no predecessor, and its duration runs from the vehicle's boot: it only starts the integration.
        // A duration of 0 (the values published at connection) is no sample at all.
        const std::lock_guard guard(FComputeLock);
        if (Duration != 0) {
            // Durations count 100 ns ticks, so 200000 is 0.02 s; from a previous 1 m/s² to a new 3
            // m/s² the axis gains (1 + 3) / 2 * 0.02 = 0.04 m/s.
            const double seconds = Duration / 1e7;
            for (size_t i = 0; i < 3; ++i) {
                if (FHasLastAcceleration)
                    FLinearVelocities[i] += (FLastAcceleration[i] + acceleration[i]) / 2 * seconds;
                FLastAcceleration[i] = acceleration[i];
            }
            FHasLastAcceleration = true;
        }
        // Copied under the lock, so the published velocity is the result of one whole integration
        // step.
        velocity = FLinearVelocities;
    }
    TSensorDataTransaction transaction(FDataSet, TimeStamp);
    if (Has(mavsLinearAcceleration))
        for (std::uint32_t i = 0; i < 3; ++i)
            transaction.Update(Key(SensorFamilyMotion, 2 + i), NullPropertyKey, Float(acceleration[i] / 9.80665));
    if (Has(mavsComputedLinearVelocity))
        for (std::uint32_t i = 0; i < 3; ++i)
            transaction.Update(Key(SensorFamilyVelocity, 2 + i), NullPropertyKey, Float(velocity[i]));
}

void TMAVLinkSensorDataSource::GyrometerChanged(TMAVLinkProtocol& P, TTimeStamp TimeStamp, std::uint32_t Duration)
{
    if (!Has(GyrometerMask))
        return;
    const auto& gyrometer = P.IMU().Gyrometer;
    // Converted to degrees per second before differencing, so the angular acceleration comes out
    // in degrees per second squared.
    const std::array<float, 3> omega{static_cast<float>(gyrometer[0] * RadiansToDegrees),
                                     static_cast<float>(gyrometer[1] * RadiansToDegrees),
                                     static_cast<float>(gyrometer[2] * RadiansToDegrees)};
    std::array<double, 3> angularAcceleration{};
    // With duration 0 neither the stored rates change nor an acceleration is published.
    const bool accelerate = Has(mavsComputedAngularAcceleration) && Duration != 0;
    if (accelerate) {
        const std::lock_guard guard(FComputeLock);
        for (size_t i = 0; i < 3; ++i) {
            // A difference quotient over the sample interval: from 10 to 12 °/s over Duration
            // 200000 (0.02 s) gives 100 °/s².
            angularAcceleration[i] = (omega[i] - FAngularVelocities[i]) / (Duration / 1e7);
            FAngularVelocities[i] = omega[i];
        }
    }
    TSensorDataTransaction transaction(FDataSet, TimeStamp);
    if (Has(mavsAngularVelocity))
        for (std::uint32_t i = 0; i < 3; ++i)
            transaction.Update(Key(SensorFamilyMotion, 10 + i), NullPropertyKey, Float(omega[i]));
    if (accelerate)
        for (std::uint32_t i = 0; i < 3; ++i)
            transaction.Update(Key(SensorFamilyMotion, 5 + i), NullPropertyKey, Float(angularAcceleration[i]));
}

void TMAVLinkSensorDataSource::AttitudeChanged(TMAVLinkProtocol& P, TTimeStamp TimeStamp, std::uint32_t)
{
    if (!Has(AttitudeMask))
        return;
    const TMAVAttitude attitude = P.Attitude();
    const std::array<double, 3> tilt{attitude.Roll, attitude.Pitch, attitude.Yaw};
    TSensorDataTransaction transaction(FDataSet, TimeStamp);
    for (std::uint32_t i = 0; i < 3; ++i)
        transaction.Update(Key(SensorFamilyOrientation, 2 + i), NullPropertyKey, Float(tilt[i] * RadiansToDegrees));
}

void TMAVLinkSensorDataSource::AttitudeVelocityChanged(TMAVLinkProtocol& P, TTimeStamp TimeStamp, std::uint32_t)
{
    if (!Has(AttitudeRatesMask))
        return;
    const TMAVAttitude attitude = P.Attitude();
    const std::array<double, 3> rates{attitude.RollVelocity, attitude.PitchVelocity, attitude.YawVelocity};
    TSensorDataTransaction transaction(FDataSet, TimeStamp);
    for (std::uint32_t i = 0; i < 3; ++i)
        transaction.Update(Key(SensorFamilyMotion, 10 + i), NullPropertyKey, Float(rates[i] * RadiansToDegrees));
}

void TMAVLinkSensorDataSource::GPSChanged(TMAVLinkProtocol& P, TTimeStamp TimeStamp, std::uint32_t)
{
    if (!Has(GPSMask))
        return;
    const TMAVGPSFix gps = P.GPSFix();
    const TMAVLinkGPSValidData valid = gps.ValidData;
    const TMAVLinkGPSFixType fix = gps.FixType;
    TSensorDataTransaction transaction(FDataSet, TimeStamp);
    const auto put = [&](const TPropertyKey& K, const TVariant& Value) { transaction.Update(K, NullPropertyKey, Value); };
    // The position always publishes; speed, course and DOP only when the fix marks them valid, so
    // an invalid field leaves the previous reading in place.
    if (Has(mavsGPS)) {
        put(Key(SensorFamilyLocation, 3), Float(gps.Longitude));
        put(Key(SensorFamilyLocation, 2), Float(gps.Latitude));
        put(Key(SensorFamilyLocation, 5), Float(gps.Altitude));
        if (valid.Contains(mavGPSGroundSpeed))
            put(Key(SensorFamilyLocation, 6), Float(gps.GroundSpeed / KnotsToMetresPerSecond));
        if (valid.Contains(mavGPSCourse))
            put(Key(SensorFamilyCourse, 2), Float(gps.Course));
        if (valid.Contains(mavGPSHDOP))
            put(Key(SensorFamilyLocation, 13), Float(gps.HDOP));
        if (valid.Contains(mavGPSVDOP))
            put(Key(SensorFamilyLocation, 14), Float(gps.VDOP));
        // Receivers with corrections (DGPS, RTK) report fix types above 3: each is a 3D fix or better.
        const std::int32_t fixType = GPSFixHas3D(fix) ? 2 : fix == MAV_GPS_2DFIX ? 1 : 0;
        put(Key(SensorFamilyLocation, 11), Integer(fixType));
        put(Key(SensorFamilyLocation, 33), Integer(GPSFixHas2D(fix) ? 1 : 2));
        // Today's autopilots send no GPS_STATUS: the count of satellites is then GPS_RAW_INT's (255 for
        // unknown, which leaves the last count).
        if (!P.GPSStatusHeard() && valid.Contains(mavGPSSatellitesVisible))
            put(Key(SensorFamilyLocation, 17), Integer(gps.SatellitesVisible));
    }
    // Motion 8 is shared with air speed and vertical speed, and CheckCompatibility allows one of
    // the three per source.
    if (Has(mavsGroundSpeed) && valid.Contains(mavGPSGroundSpeed))
        put(Key(SensorFamilyMotion, 8), Float(gps.GroundSpeed));
    if (Has(mavsAutoPilot))
        put(Key(SensorFamilyAutopilot, 2), Integer(GPSFixHas2D(fix) ? ModesWithFix : ModesWithoutFix));
}

void TMAVLinkSensorDataSource::GPSStatusChanged(TMAVLinkProtocol& P)
{
    if (!Has(GPSStatusMask))
        return;
    const TMAVGPSStatusMsg status = P.GPSStatus();
    // The record holds 20 satellites: a larger count is cut to what it holds.
    const size_t n = std::min<size_t>(status.SatellitesVisible, status.SatellitePrn.size());
    std::vector<TVariant> elevation, azimuth, snr, prn;
    std::int32_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        elevation.emplace_back(static_cast<double>(status.SatelliteElevation[i]));
        azimuth.emplace_back(static_cast<double>(status.SatelliteAzimuth[i]));
        snr.emplace_back(static_cast<double>(status.SatelliteSNR[i]));
        prn.emplace_back(std::int32_t{status.SatellitePrn[i]});
        // Counts satellites with a nonzero used flag among the first n only.
        used += status.SatelliteUsed[i] != 0;
    }
    // The current time stamps the record, as the status event brings none.
    TSensorDataTransaction transaction(FDataSet, CurrentTimeStamp());
    const auto put = [&](std::uint32_t Pid, const TVariant& Value) { transaction.Update(Key(SensorFamilyLocation, Pid), NullPropertyKey, Value); };
    put(19, TVariant::Array(varDouble, std::move(elevation)));
    put(20, TVariant::Array(varDouble, std::move(azimuth)));
    put(21, TVariant::Array(varDouble, std::move(snr)));
    put(39, TVariant::Array(varInteger, std::move(prn)));
    // Location 17 gets n, the capped count; GPSChanged writes the same key from the fix only while
    // no status has been heard.
    put(17, Integer(static_cast<std::int32_t>(n)));
    put(15, Integer(used));
}

void TMAVLinkSensorDataSource::IMUChanged(TMAVLinkProtocol& P, TTimeStamp TimeStamp, std::uint32_t)
{
    if (!Has(IMUMask))
        return;
    const TMAVPosition position = P.Position();
    const double latitude = position.Latitude * DegreesToRadians;
    const double longitude = position.Longitude * DegreesToRadians;
    double x = 0, y = 0, z = 0;
    // Degrees to radians, then geodetic to earth-centred cartesian with the latitude's prime
    // vertical radius.
    GeodeticToCartesian(PrimeVerticalRadius(latitude), EarthEccentricity, longitude, latitude, position.AbsoluteAltitude, x, y, z);
    TSensorDataTransaction transaction(FDataSet, TimeStamp);
    // Stored reordered and with X negated: (z, y, -x) on Position 2..4.
    transaction.Update(Key(SensorFamilyPosition, 2), NullPropertyKey, Float(z));
    transaction.Update(Key(SensorFamilyPosition, 3), NullPropertyKey, Float(y));
    transaction.Update(Key(SensorFamilyPosition, 4), NullPropertyKey, Float(-x));
}

void TMAVLinkSensorDataSource::LinearVelocityChanged(TMAVLinkProtocol& P, TTimeStamp TimeStamp, std::uint32_t)
{
    if (!Has(LinearVelocityMask))
        return;
    const auto velocity = P.Position().Velocity;
    TSensorDataTransaction transaction(FDataSet, TimeStamp);
    for (std::uint32_t i = 0; i < 3; ++i)
        transaction.Update(Key(SensorFamilyVelocity, 2 + i), NullPropertyKey, Float(velocity[i]));
}

void TMAVLinkSensorDataSource::DoAltitude(TTimeStamp TimeStamp)
{
    const float relative = FMAVLink.RelativeAltitude();
    // The radar role is READY only while the sonar range is positive and above the relative
    // altitude: a 7 m range at 5 m is READY and at 8 m NO_DATA, and the altitude publishes either
    // way.
    if (Has(mavsRadarAltitude)) {
        const float range = FMaxSonarAltitude;
        if (!SonarEnabled())
            UpdateState(SENSOR_STATE_ACCESS_DENIED);
        else
            UpdateState(range > 0 && range > relative ? SENSOR_STATE_READY : SENSOR_STATE_NO_DATA);
    }
    Publish(Key(SensorFamilyAltitude, 2), Float(relative), TimeStamp);
}

void TMAVLinkSensorDataSource::AltitudeChanged(TMAVLinkProtocol&, TTimeStamp TimeStamp, std::uint32_t)
{
    if (Has(AltitudeMask))
        DoAltitude(TimeStamp);
}

void TMAVLinkSensorDataSource::AbsPressureChanged(TMAVLinkProtocol& P, TTimeStamp TimeStamp, std::uint32_t)
{
    if (Has(AbsPressureMask))
        Publish(Key(SensorFamilyEnvironment, 4), Float(static_cast<float>(P.Pressure() / 1e5)), TimeStamp);
}

void TMAVLinkSensorDataSource::DiffPressureChanged(TMAVLinkProtocol& P, TTimeStamp TimeStamp, std::uint32_t)
{
    if (Has(DiffPressureMask))
        Publish(Key(SensorFamilyMechanical, 6), Float(P.DifferentialPressure()), TimeStamp);
}

void TMAVLinkSensorDataSource::TemperatureChanged(TMAVLinkProtocol& P, TTimeStamp TimeStamp, std::uint32_t)
{
    if (Has(TemperatureMask))
        Publish(Key(SensorFamilyEnvironment, 2), Float(P.Temperature()), TimeStamp);
}

void TMAVLinkSensorDataSource::CPULoadChanged(TMAVLinkProtocol& P)
{
    // Divided by 10: 455 reads 45.5; CPU load, local RSSI and battery remaining share Capacity 2,
    // which CheckCompatibility keeps to one per source.
    if (Has(CPULoadMask))
        Publish(Key(SensorFamilyCapacity, 2), Float(static_cast<float>(P.CPULoad() / 10.0)), CurrentTimeStamp());
}

void TMAVLinkSensorDataSource::LocalRSSIChanged(TMAVLinkProtocol& P)
{
    if (Has(LocalRSSIMask))
        Publish(Key(SensorFamilyCapacity, 2), Float(P.LocalRSSI()), CurrentTimeStamp());
}

void TMAVLinkSensorDataSource::VoltageBatteryChanged(TMAVLinkProtocol& P)
{
    // Divided by 1000: 12600 reads 12.6.
    if (Has(VoltageMask))
        Publish(Key(SensorFamilyElectrical, 2), Float(P.VoltageBattery() / 1000.0), CurrentTimeStamp());
}

void TMAVLinkSensorDataSource::CurrentBatteryChanged(TMAVLinkProtocol& P)
{
    // Divided by 100: 1550 reads 15.5.
    if (Has(CurrentMask))
        Publish(Key(SensorFamilyElectrical, 3), Float(P.CurrentBattery() / 100.0), CurrentTimeStamp());
}

void TMAVLinkSensorDataSource::BatteryCapacityChanged(TMAVLinkProtocol& P)
{
    if (Has(BatteryCapacityMask))
        Publish(Key(SensorFamilyCapacity, 2), Float(P.BatteryRemaining()), CurrentTimeStamp());
}

void TMAVLinkSensorDataSource::VerticalSpeedChanged(TMAVLinkProtocol& P)
{
    if (Has(VerticalSpeedMask))
        Publish(Key(SensorFamilyMotion, 8), Float(P.VerticalSpeed()), CurrentTimeStamp());
}

void TMAVLinkSensorDataSource::AirSpeedChanged(TMAVLinkProtocol& P)
{
    // Air speed publishes only while its attribute enables it; it shares Motion 8 with vertical
    // speed and GPS ground speed.
    if (Has(AirSpeedMask) && AirSpeedEnabled())
        Publish(Key(SensorFamilyMotion, 8), Float(P.AirSpeed()), CurrentTimeStamp());
}

void TMAVLinkSensorDataSource::SystemStatusChanged(TMAVLinkProtocol& P)
{
    if (Has(FMSMask))
        Publish(Key(SensorFamilyComputer, 2), Integer(static_cast<std::int32_t>(ComputerStateOf(P.SystemStatus()))),
                CurrentTimeStamp());
}

void TMAVLinkSensorDataSource::OperatingModesChanged(TMAVLinkProtocol& P)
{
    // A boolean: whether mSafety is among the operating modes.
    if (Has(FMSMask))
        Publish(Key(SensorFamilyComputer, 3), TVariant(P.OperatingModes().Contains(mSafety)), CurrentTimeStamp());
}

TAutoPilotMode TMAVLinkSensorDataSource::GetAutoPilotMode()
{
    // The vehicle type picks the mode table, so the same custom mode can read differently on a
    // copter and a plane.
    return AutoPilotModeOf(FMAVLink.DroneType(), FMAVLink.AutopilotMode());
}

void TMAVLinkSensorDataSource::AutoPilotModeChanged(TMAVLinkProtocol&)
{
    if (Has(AutoPilotMask))
        Publish(Key(SensorFamilyAutopilot, 3), Integer(static_cast<std::int32_t>(GetAutoPilotMode())), CurrentTimeStamp());
}

void TMAVLinkSensorDataSource::NavigationSolutionChanged(TMAVLinkProtocol& P)
{
    if (!Has(AutoPilotMask))
        return;
    // All navigation values share one transaction and the current time, as the event brings no
    // time stamp.
    TSensorDataTransaction transaction(FDataSet, CurrentTimeStamp());
    const auto put = [&](const TPropertyKey& K, double Value) { transaction.Update(K, NullPropertyKey, Float(Value)); };
    const TMAVNavigation navigation = P.Navigation();
    put(Key(SensorFamilyAutopilot, 4), navigation.Roll);
    put(Key(SensorFamilyAutopilot, 5), navigation.Pitch);
    put(Key(SensorFamilyAutopilot, 6), navigation.Bearing);
    put(SENSOR_DATA_TYPE_ALTITUDE_ERROR, navigation.AltitudeError);
    put(Key(SensorFamilyAutopilot, 7), navigation.AirspeedError);
    put(Key(SensorFamilyAutopilot, 8), navigation.XTrackError);
    put(Key(SensorFamilyAutopilot, 9), navigation.TargetBearing);
    put(Key(SensorFamilyAutopilot, 10), navigation.WaypointDistance);
}

// ---------------------------------------------------------------------------------------------------
// Missions and registers

void TMAVLinkSensorDataSource::PublishMission()
{
    TMAVMissionItems& items = FMAVLink.MissionItems();
    {
        TSensorDataTransaction transaction(FDataSet, CurrentTimeStamp());
        const int count = items.Count();
        // The title is "Uploaded mission" when any item exists and otherwise empty text; the count
        // keeps its low 16 bits (70000 becomes 4464), and the current and reached items reset to
        // -1 until items say otherwise.
        transaction.Update(Key(SensorFamilyMission, 2), NullPropertyKey, Text(count >= 1 ? "Uploaded mission" : ""));
        transaction.Update(Key(SensorFamilyMission, 5), NullPropertyKey, Integer(count & 0xFFFF));
        transaction.Update(Key(SensorFamilyMission, 3), NullPropertyKey, Integer(-1));
        transaction.Update(Key(SensorFamilyMission, 4), NullPropertyKey, Integer(-1));
    }
    // Copies first: the list's lock is not held while the data set's is taken.
    std::vector<std::optional<TMAVMissionItemMsg>> copies;
    // ItemAt may give nullopt for a slot not yet received, which is traced and skipped; items
    // publish in sequence order, so the home item at 0 sets FAltitudeOffset before the others use
    // it.
    for (int i = 0, count = items.Count(); i < count; ++i)
        copies.push_back(items.ItemAt(i));
    for (const auto& item : copies) {
        if (item)
            PublishMissionItem(*item);
        else
            Trace(*this, TEventType::Warning, "Missing MAVLink mission item");
    }
}

void TMAVLinkSensorDataSource::MissionLoaded(TMAVLinkProtocol&)
{
    if (Has(FMSMask))
        PublishMission();
}

void TMAVLinkSensorDataSource::MissionDeleted(TMAVLinkProtocol&)
{
    if (Has(FMSMask))
        PublishMission();
}

void TMAVLinkSensorDataSource::PublishMissionItem(const TMAVMissionItemMsg& Item)
{
    const std::uint32_t s = Item.Sequence;
    const TPropertyKey itemKey = Key(SensorFamilyItem, 2 + s);
    std::int32_t kind = 1;
    // Command number to item kind; any command not listed gives kind 1.
    switch (Item.Command) {
    case 16: kind = 2; break;
    case 17: kind = 10; break;
    case 18: kind = 11; break;
    case 19: kind = 10; break;
    case 20: kind = 7; break;
    case 21: kind = 9; break;
    case 22: kind = 8; break;
    case 112: kind = 1; break;
    case 113: kind = 13; break;
    case 114: kind = 28; break;
    case 115: kind = 21; break;
    case 176: kind = 16; break;
    case 177: kind = 17; break;
    case 178: kind = 14; break;
    case 179: kind = 16; break;
    // The mode in Param1 must be a whole number 0..3: 2.0 gives kind 6, while 2.5 or 4 returns
    // before anything, even the kind, is published for the item.
    case 252: {
        const int mode = static_cast<int>(Item.Param1);
        if (Item.Param1 != mode || mode < 0 || mode > 3)
            return;   // an override the table does not know: nothing is published for the item
        kind = std::array{1, 17, 6, 2}[static_cast<size_t>(mode)];
        break;
    }
    case 300: kind = 17; break;
    default: kind = 1; break;
    }

    if (s == 0 && Item.Command == 16) {
        // The home item: the mission's altitudes are relative to it.
        FAltitudeOffset = std::fabs(Item.Z) <= 0.0001f ? FMAVLink.AltitudeOffset() : Item.Z;
    }
    // Home shows the offset itself, and other items add it to their Z: offset 120 and Z 30 give
    // 150.
    const double altitude = s == 0 && Item.Command == 16 ? double{FAltitudeOffset} : double{Item.Z} + FAltitudeOffset;
    // Param2 scaled by 10000 and truncated toward zero: 1.23456 becomes 12345.
    const auto q = TVariant(static_cast<std::int64_t>(Item.Param2 * 10000.0));

    TSensorDataTransaction transaction(FDataSet, CurrentTimeStamp());
    const auto sub = [&](const TPropertyKey& SubKey, const TVariant& Value) { transaction.Update(itemKey, SubKey, Value); };
    const TPropertyKey name = SENSOR_PROPERTY_FRIENDLY_NAME, latitude = Key(SensorFamilyLocation, 2),
                       longitude = Key(SensorFamilyLocation, 3), height = Key(SensorFamilyAltitude, 2),
                       parameter = Key(SensorFamilyItemParameter, 2), scaled = Key(SensorFamilyItemScaledParameter, 2),
                       heading = Key(SensorFamilyLocation, 7), next = Key(SensorFamilyMission, 3), speed = Key(SensorFamilyMotion, 8);
    // The kind goes on the item key itself, and every other field goes under a sub key of it.
    transaction.Update(itemKey, NullPropertyKey, Integer(kind));
    const auto place = [&] {
        sub(latitude, Float(Item.X));
        sub(longitude, Float(Item.Y));
        sub(height, Float(altitude));
    };
    // Each command publishes only its own fields; those with none leave just the kind.
    switch (Item.Command) {
    case 16:
        sub(name, Text(s == 0 ? std::string("Home") : "Waypoint #" + std::to_string(s)));
        place();
        sub(parameter, Float(Item.Param1));
        sub(heading, Float(Item.Param4));
        sub(scaled, q);
        break;
    case 17:
        sub(parameter, Float(Item.Param3));
        sub(scaled, TVariant::Null());
        sub(heading, Float(Item.Param4));
        break;
    case 18:
    case 19:
        sub(parameter, Float(Item.Param3));
        sub(scaled, q);
        sub(heading, Float(Item.Param4));
        break;
    case 20:
    case 21:
    case 22:
    case 176:
    case 179: break;
    case 112: sub(scaled, q); break;
    case 113: sub(height, Float(altitude)); break;
    case 114:
        // For these commands the next item is simply the following sequence number.
        sub(next, Integer(static_cast<std::int32_t>(s + 1)));
        place();
        sub(parameter, Float(Item.Param1));
        break;
    case 115:
        sub(next, Integer(static_cast<std::int32_t>(s + 1)));
        sub(heading, Float(Item.Param4));
        break;
    case 177: sub(next, Float(Item.Param1)); break;
    case 178: sub(speed, Float(Item.Param1)); break;
    case 252:
        switch (static_cast<int>(Item.Param1)) {
        case 0: sub(scaled, TVariant::Null()); break;
        case 1: sub(next, Integer(static_cast<std::int32_t>(s + 1))); break;
        case 3:
            place();
            sub(parameter, Float(Item.Param1));
            sub(heading, Float(Item.Param4));
            sub(scaled, TVariant::Null());
            break;
        default: break;
        }
        break;
    case 300: sub(next, Integer(0)); break;
    default: sub(scaled, TVariant(std::int32_t{0})); break;
    }
    // The item flagged current also sets the mission's current item, replacing the -1
    // PublishMission wrote.
    if (Item.Current)
        transaction.Update(Key(SensorFamilyMission, 3), NullPropertyKey, Integer(static_cast<std::int32_t>(s)));
}

void TMAVLinkSensorDataSource::MissionItemChanged(TMAVLinkProtocol&, const TMAVMissionItemMsg& MissionItem)
{
    if (Has(FMSMask))
        PublishMissionItem(MissionItem);
}

void TMAVLinkSensorDataSource::MissionItemActivated(TMAVLinkProtocol&, const TMAVMissionItemMsg& MissionItem)
{
    // Activation moves the current item (Mission 3), while WaypointReached below records the
    // reached one (Mission 4).
    if (Has(FMSMask))
        Publish(Key(SensorFamilyMission, 3), Integer(MissionItem.Sequence), CurrentTimeStamp());
}

void TMAVLinkSensorDataSource::WaypointReached(TMAVLinkProtocol&, const TMAVMissionItemMsg& MissionItem)
{
    if (Has(FMSMask))
        Publish(Key(SensorFamilyMission, 4), Integer(MissionItem.Sequence), CurrentTimeStamp());
}

void TMAVLinkSensorDataSource::PublishRegister(int Index, TCustomAttribute& Attribute, TTimeStamp TimeStamp)
{
    // Register i goes to Register key 2 + i: the name is its main value, the count a sub key, and
    // value j the sub key 2 + j.
    const TPropertyKey registerKey = Key(SensorFamilyRegister, 2 + static_cast<std::uint32_t>(Index));
    Publish(registerKey, Text(Attribute.GetName()), TimeStamp);
    const int count = Attribute.Count();
    Publish(registerKey, Integer(count), TimeStamp, Key(SensorFamilyRegisterCount, 2));
    for (int j = 0; j < count; ++j)
        Publish(registerKey, Attribute.GetValue(j), TimeStamp, Key(SensorFamilyRegisterValue, 2 + static_cast<std::uint32_t>(j)));
}

void TMAVLinkSensorDataSource::AttributeChanged(TMAVLinkProtocol& P, TCustomAttribute& Attribute)
{
    // Ignored until the whole parameter list has loaded, so a single update never publishes a
    // register ahead of the list.
    if (!FAttributeLoaded || !Has(FMSMask))
        return;
    TAttributes& attributes = P.Attributes();
    attributes.AcquireList();
    const TListReadLock release(attributes, std::adopt_lock);
    // The index is looked up under the list's lock; an attribute no longer in the list publishes
    // nothing.
    const int index = attributes.IndexOf(Attribute);
    if (index >= 0)
        PublishRegister(index, Attribute, CurrentTimeStamp());
}

void TMAVLinkSensorDataSource::AttributesLoaded(TMAVLinkProtocol& P)
{
    // Set whatever the flags, so IsAttributeEnabled and GetState see the loaded list for every
    // source.
    FAttributeLoaded = true;
    if (Has(FMSMask)) {
        const TTimeStamp now = CurrentTimeStamp();
        TAttributes& attributes = P.Attributes();
        TDataList<TCustomAttribute>& list = attributes.AcquireList();
        const TListReadLock release(attributes, std::adopt_lock);
        for (int i = 0; i < list.Count(); ++i)
            PublishRegister(i, *list.Get(i), now);
        // The number of registers goes to Computer 4 after all of them are published.
        Publish(Key(SensorFamilyComputer, 4), Integer(list.Count()), now);
    }
    // Whether the compass, the air-speed sensor and the sonar are enabled is known now.
    UpdateState(GetState());
}

void TMAVLinkSensorDataSource::HomeLocationChanged(TMAVLinkProtocol&, double Longitude, double Latitude, double Altitude)
{
    // Degrees to radians, then the same geodetic-to-cartesian conversion as IMUChanged.
    const double latitude = Latitude * DegreesToRadians, longitude = Longitude * DegreesToRadians;
    double x = 0, y = 0, z = 0;
    GeodeticToCartesian(PrimeVerticalRadius(latitude), EarthEccentricity, longitude, latitude, Altitude, x, y, z);
    // From the geocentric axes (look X reversed, right Y, up Z) to the sensors' device axes (look X,
    // right Y, up Z reversed): the two fixed descriptions reduce to (-X, Y, -Z).
    const TWriteGuard guard(*FSync);
    // Written under the write guard that HomePosition's read guard waits on.
    FHomePosition = {-x, y, -z};
}
