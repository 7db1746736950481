// The telemetry handlers: each message decoded into the vehicle state, its device time mapped onto the
// ground clock, and one event raised per kind of change.

#include "Velt.MAVLink.h"

#include "Velt.MAVLink.Tables.h"

#include <utility>

// ---------------------------------------------------------------------------------------------------
// Messages

void TMAVLinkProtocol::Raise(const TMAVLinkEvent& Event)
{
    // An event with no handler assigned is skipped, so handlers may be left unset.
    if (Event)
        Event(*this);
}

void TMAVLinkProtocol::RaiseSensor(const TMAVLinkSensorEvent& Event, TTimeStamp TimeStamp, std::uint32_t Duration)
{
    if (Event)
        Event(*this, TimeStamp, Duration);
}

// Stores Values only when they differ from the group's last ones, and an unchanged frame leaves
// TimeStamp and Duration alone, so Duration spans the time between two changes, not two frames.
// Device times are in 100 ns ticks (µs × 10, ms × 10 000), and Duration is taken modulo 2^32: new
// values at 1200 ms and 1250 ms give 12 000 000 and 12 500 000, Duration 500 000; a gap above
// about 429 s wraps.
template <class T, size_t N>
bool TMAVLinkProtocol::UpdateGroup(TMAVLinkSensorRawValue<T, N>& Group, const std::array<T, N>& Values, std::uint64_t DeviceTime)
{
    if (Group.Values == Values)
        return false;
    Group.Values = Values;
    Group.Duration = static_cast<std::uint32_t>(DeviceTime) - static_cast<std::uint32_t>(Group.TimeStamp);
    Group.TimeStamp = DeviceTime;
    return true;
}

// Each id with a handler is decoded through HandleWhole; the two ack messages return true with no
// handler here, and any other id is logged at most once and still returns true.
bool TMAVLinkProtocol::ProcessMessage(const TMAVFrameView& Frame)
{
    using THandler = void (TMAVLinkProtocol::*)(const TMAVFrameView&);
    const auto handle = [&](THandler Handler) { return HandleWhole(*this, Frame, Handler); };
    switch (Frame.MessageID) {
    case MAVLINK_MSG_ID_HEARTBEAT: return handle(&TMAVLinkProtocol::HandleHeartbeat);
    case MAVLINK_MSG_ID_SYS_STATUS: return handle(&TMAVLinkProtocol::HandleSysStatus);
    case MAVLINK_MSG_ID_PARAM_VALUE: return handle(&TMAVLinkProtocol::HandleParamValue);
    case MAVLINK_MSG_ID_GPS_RAW_INT: return handle(&TMAVLinkProtocol::HandleGPSRawInt);
    case MAVLINK_MSG_ID_GPS_STATUS: return handle(&TMAVLinkProtocol::HandleGPSStatus);
    case MAVLINK_MSG_ID_RAW_IMU: return handle(&TMAVLinkProtocol::HandleRawIMU);
    case MAVLINK_MSG_ID_SCALED_PRESSURE: return handle(&TMAVLinkProtocol::HandleScaledPressure);
    case MAVLINK_MSG_ID_ATTITUDE: return handle(&TMAVLinkProtocol::HandleAttitude);
    case MAVLINK_MSG_ID_GLOBAL_POSITION_INT: return handle(&TMAVLinkProtocol::HandleGlobalPositionInt);
    case MAVLINK_MSG_ID_RC_CHANNELS_SCALED:
    case MAVLINK_MSG_ID_RC_CHANNELS_RAW:
    case MAVLINK_MSG_ID_SERVO_OUTPUT_RAW: return handle(nullptr);   // checked, not shown
    case MAVLINK_MSG_ID_MISSION_ITEM:
    case MAVLINK_MSG_ID_MISSION_ITEM_INT: return handle(&TMAVLinkProtocol::HandleMissionItem);
    case MAVLINK_MSG_ID_MISSION_CURRENT: return handle(&TMAVLinkProtocol::HandleMissionCurrent);
    case MAVLINK_MSG_ID_MISSION_COUNT: return handle(&TMAVLinkProtocol::HandleMissionCount);
    case MAVLINK_MSG_ID_MISSION_ITEM_REACHED: return handle(&TMAVLinkProtocol::HandleMissionItemReached);
    case MAVLINK_MSG_ID_MISSION_ACK:
    case MAVLINK_MSG_ID_COMMAND_ACK: return true;   // matched to their requests as answers
    case MAVLINK_MSG_ID_NAV_CONTROLLER_OUTPUT: return handle(&TMAVLinkProtocol::HandleNavControllerOutput);
    case MAVLINK_MSG_ID_VFR_HUD: return handle(&TMAVLinkProtocol::HandleVFRHud);
    case MAVLINK_MSG_ID_STATUSTEXT: return handle(&TMAVLinkProtocol::HandleStatusText);
    default:
        LogUnknownMessage(Frame.MessageID);
        return true;
    }
}

void TMAVLinkProtocol::LogUnknownMessage(std::uint32_t MessageID)
{
    // At stream rate, a line per frame would drown the log: one line per id and connection. Ids above
    // 255 are remembered up to a bound, so that a stream of made-up ids cannot grow the set for ever.
    if (MessageID < 256) {
        if (FUnknownLogged.test(MessageID))
            return;
        FUnknownLogged.set(MessageID);
    } else if (FUnknownLoggedAbove255.size() >= 256 || !FUnknownLoggedAbove255.insert(MessageID).second) {
        // Reached when the set already holds 256 ids or the id was logged before; the insert is
        // tried only while the set has room.
        return;
    }
    // Ids 150 to 240 get the wording for custom messages, all others the plain one.
    Trace(TEventType::Warning, MessageID >= 150 && MessageID <= 240 ? "Unknown custom Message ID #%d" : "Unknown Message ID #%d",
          MessageID);
}

void TMAVLinkProtocol::HandleHeartbeat(const TMAVFrameView& Frame)
{
    // A gimbal's or a companion computer's heartbeat says nothing of the vehicle's modes.
    if (!IsAutopilotFrame(Frame))
        return;
    // Type, autopilot and version are stored with no event. Each mode raises its event only when
    // exchange hands back a different previous value: a BaseMode going from 4 to 5 raises
    // OnOperatingModesChanged once, and later heartbeats with 5 raise nothing.
    const auto m = TMAVHeartBeatMsg::Decode(Frame.Payload);
    FDroneType = m._Type;
    FAutopilotModel = m.Autopilot;
    FMAVLinkVersion = m.MAVLinkVersion;
    if (FOperatingModes.exchange(m.BaseMode) != m.BaseMode)
        Raise(OnOperatingModesChanged);
    if (FAutopilotMode.exchange(m.CustomMode) != m.CustomMode)
        Raise(OnAutoPilotModeChanged);
    if (FSystemStatus.exchange(m.SystemStatus) != m.SystemStatus)
        Raise(OnSystemStatusChanged);
}

void TMAVLinkProtocol::HandleSysStatus(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    // Fields are read in their wire order; the four autopilot-specific counts are read only to
    // move the reader on to the battery remaining byte.
    const TMAVLinkSensors present(r.U32()), enabled(r.U32()), health(r.U32());
    const std::uint16_t load = r.U16(), voltage = r.U16();
    const std::int16_t current = r.I16();
    const std::uint16_t dropRate = r.U16(), errors = r.U16();
    for (int i = 0; i < 4; ++i)
        r.U16();   // autopilot-specific error counts
    const std::int8_t remaining = r.I8();

    const auto updateSensors = [this](std::atomic<TMAVLinkSensors>& Stored, TMAVLinkSensors Value,
                                      const TMAVLinkSensorStateEvent& Event) {
        // XOR of the old and new masks leaves the bits that changed, and each one below
        // MAVLinkSensorCount raises one event: old 0b0101 and new 0b0110 give 0b0011, so sensors 0
        // and 1 are reported.
        const std::uint32_t changed = Stored.exchange(Value).Bits() ^ Value.Bits();
        for (int bit = 0; bit < MAVLinkSensorCount; ++bit)
            if ((changed >> bit) & 1u && Event)
                Event(*this, static_cast<TMAVLinkSensor>(bit));
    };
    updateSensors(FAvailableSensors, present, OnSensorAvailableChanged);
    updateSensors(FEnabledSensors, enabled, OnSensorEnabledChanged);
    updateSensors(FOperationalSensors, health, OnSensorOperationalChanged);
    if (FCPULoad.exchange(load) != load)
        Raise(OnCPULoadChanged);
    if (FVoltageBattery.exchange(voltage) != voltage)
        Raise(OnVoltageBatteryChanged);
    if (FCurrentBattery.exchange(current) != current)
        Raise(OnCurrentBatteryChanged);
    if (FBatteryRemaining.exchange(remaining) != remaining)
        Raise(OnBatteryCapacityChanged);
    // Drop rate and error count are stored without any event.
    FCommunicationDropRate = dropRate;
    FCommunicationErrors = errors;
}

void TMAVLinkProtocol::SetHomeIfUnknown(double Longitude, double Latitude, double Altitude)
{
    bool changed = false;
    // Zero means unknown, and each coordinate is filled on its own, only while its stored value is
    // 0 and the new one is not. A fix with altitude 0 sets latitude and longitude now and altitude
    // from a later frame, and a known coordinate is never replaced here.
    for (auto [home, value] : {std::pair{&FHomeLongitude, Longitude}, {&FHomeLatitude, Latitude}, {&FHomeAltitude, Altitude}})
        if (*home == 0 && value != 0) {
            *home = value;
            changed = true;
        }
    // The sensor sources learn the home position from this event only.
    if (changed && OnHomeLocationChanged)
        OnHomeLocationChanged(*this, HomeLongitude(), HomeLatitude(), HomeAltitude());
}

void TMAVLinkProtocol::HandleGPSRawInt(const TMAVFrameView& Frame)
{
    const auto m = TMAVGPSRawIntMsg::Decode(Frame.Payload);
    // time_usec is either time since boot (today's autopilots: the last fix's, 0 before one) or UNIX time
    // (bridges, companion computers): MAVLink has the receiver tell them apart by magnitude. Each is
    // mapped onto the ground clock by its own offset; a change of kind is no reboot.
    const TGPSTimeBase base = m.TimeUSec == 0 ? TGPSTimeBase::None
                              : m.TimeUSec >= UnixTimeThresholdUSec ? TGPSTimeBase::Unix
                                                                    : TGPSTimeBase::Boot;
    // A change of time base drops the stored stamp and offset, so the new kind of time is mapped
    // from scratch rather than against the other kind's stamps.
    if (base != FGPSTimeBase) {
        FGPSTimeBase = base;
        FGPSTimeStamp = 0;
        FGPSTimeStampOffset = 0;
    }
    const std::uint64_t device = m.TimeUSec * 10;
    // The clock mapping advances with every frame, even one whose fix repeats the last and returns
    // below without an event.
    const TTimeStamp time = ConvertTimeStamp(FGPSTimeStamp, device, FGPSTimeStampOffset);
    FGPSTimeStamp = device;
    // An identical fix leaves FGPSRawInt as it was, so previous below is the time of the last
    // changed fix and the event's duration spans changes.
    if (m.GPS == FGPSRawInt.GPS)
        return;
    const std::uint64_t previous = FGPSRawInt.TimeUSec * 10;
    FGPSRawInt = m;
    TMAVGPSFix fix = FGPSFix.Load();   // this thread is its only writer
    TMAVLinkGPSValidData valid;
    // Raw values are in hundredths, so an Eph of 150 becomes an HDOP of 1.50. The flags are
    // rebuilt on every changed fix, so a field unknown in this one loses its flag while keeping
    // its old value.
    const auto take = [&valid](std::uint16_t Raw, TMAVLinkGPSValid Flag, float& Value) {
        if (Raw == 0xFFFF)
            return;   // unknown: the last known value stays
        Value = Raw / 100.0f;
        valid.Include(Flag);
    };
    take(m.GPS.Eph, mavGPSHDOP, fix.HDOP);
    take(m.GPS.Epv, mavGPSVDOP, fix.VDOP);
    take(m.GPS.Vel, mavGPSGroundSpeed, fix.GroundSpeed);
    take(m.GPS.CoG, mavGPSCourse, fix.Course);
    if (m.GPS.SatellitesVisible != 255)
        valid.Include(mavGPSSatellitesVisible);
    fix.ValidData = valid;
    fix.FixType = m.GPS.FixType;
    fix.SatellitesVisible = m.GPS.SatellitesVisible;
    // Degrees × 10^7 and millimetres: a Lat of 473977418 gives 47.3977418, and an Alt of 488000
    // gives 488 m.
    fix.Latitude = m.GPS.Lat / 1e7;
    fix.Longitude = m.GPS.Long / 1e7;
    fix.Altitude = static_cast<float>(m.GPS.Alt / 1000.0);
    FGPSFix.Store(fix);
    SetHomeIfUnknown(m.GPS.Long / 1e7, m.GPS.Lat / 1e7, m.GPS.Alt / 1000.0);
    RaiseSensor(OnGPSChanged, time, static_cast<std::uint32_t>(device - previous));
}

void TMAVLinkProtocol::HandleGPSStatus(const TMAVFrameView& Frame)
{
    const auto m = TMAVGPSStatusMsg::Decode(Frame.Payload);
    {
        // FFastSync guards FGPSStatus and the heard flag together. The flag is set even for a
        // repeated status, and the event is raised after the lock is released.
        const std::lock_guard guard(FFastSync);
        FGPSStatusHeard = true;
        if (m == FGPSStatus)
            return;
        FGPSStatus = m;
    }
    Raise(OnGPSStatusChanged);
}

void TMAVLinkProtocol::HandleRawIMU(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    const std::uint64_t device = r.U64() * 10;
    const std::array<std::int16_t, 3> acc{r.I16(), r.I16(), r.I16()};
    const std::array<std::int16_t, 3> gyro{r.I16(), r.I16(), r.I16()};
    const std::array<std::int16_t, 3> mag{r.I16(), r.I16(), r.I16()};
    // The previous stamp is passed before it is overwritten. sinceLast is measured from the last
    // frame, while each group's Duration counts from that group's last change.
    const TTimeStamp time = ConvertTimeStamp(FRawIMUTimeStamp, device, FRawIMUTimeStampOffset);
    const auto sinceLast = static_cast<std::uint32_t>(device - FRawIMUTimeStamp);
    FRawIMUTimeStamp = device;
    // The whole message is stored before any listener hears of a part of it.
    const bool magChanged = UpdateGroup(FRawMagnetometer, mag, device);
    const bool gyroChanged = UpdateGroup(FRawGyrometer, gyro, device);
    const bool accChanged = UpdateGroup(FRawAccelerometer, acc, device);
    TMAVIMU imu;
    for (size_t i = 0; i < 3; ++i) {
        imu.MagneticFields[i] = mag[i] / 1000.0f;
        imu.Gyrometer[i] = gyro[i] / 1000.0f;        // mrad/s
        // Scaling: 1000 milli-g gives 9.81, and a gyro reading of 500 mrad/s gives 0.5.
        imu.Accelerometer[i] = acc[i] * 0.00981f;    // milli-g
    }
    FIMU.Store(imu);
    RaiseSensor(OnRawIMUChanged, time, sinceLast);
    if (magChanged)
        RaiseSensor(OnMagnetometerChanged, time, FRawMagnetometer.Duration);
    if (gyroChanged)
        RaiseSensor(OnGyrometerChanged, time, FRawGyrometer.Duration);
    if (accChanged)
        RaiseSensor(OnAccelerometerChanged, time, FRawAccelerometer.Duration);
}

void TMAVLinkProtocol::HandleScaledPressure(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    // time_boot_ms × 10 000 gives the same 100 ns ticks as the µs stamps × 10; single-value arrays
    // let UpdateGroup track each reading on its own.
    const std::uint64_t device = std::uint64_t{r.U32()} * 10000;
    const std::array<float, 1> absolute{r.F32()}, differential{r.F32()};
    const std::array<std::int16_t, 1> temperature{r.I16()};
    const TTimeStamp time = ConvertTimeStamp(FPressureTimeStamp, device, FPressureTimeStampOffset);
    FPressureTimeStamp = device;
    const bool absoluteChanged = UpdateGroup(FRawPressure, absolute, device);
    const bool differentialChanged = UpdateGroup(FRawDiffPressure, differential, device);
    const bool temperatureChanged = UpdateGroup(FRawTemperature, temperature, device);
    // Pressures × 100 turn hPa into Pa (1013.25 gives 101325), and the temperature / 100 turns
    // 2150 centidegrees into 21.5.
    FPressure.Store({absolute[0] * 100, differential[0] * 100, temperature[0] / 100.0f});   // hPa, centidegrees
    if (absoluteChanged)
        RaiseSensor(OnAbsPressureChanged, time, FRawPressure.Duration);
    if (differentialChanged)
        RaiseSensor(OnDiffPressureChanged, time, FRawDiffPressure.Duration);
    if (temperatureChanged)
        RaiseSensor(OnTemperatureChanged, time, FRawTemperature.Duration);
}

void TMAVLinkProtocol::HandleAttitude(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    const std::uint64_t device = std::uint64_t{r.U32()} * 10000;
    const std::array<float, 3> attitude{r.F32(), r.F32(), r.F32()};
    const std::array<float, 3> rates{r.F32(), r.F32(), r.F32()};
    const TTimeStamp time = ConvertTimeStamp(FRawAttitude.TimeStamp, device, FAttitudeTimeStampOffset);
    FAttitudeTimeStamp = device;
    const bool attitudeChanged = UpdateGroup(FRawAttitude, attitude, device);
    const bool ratesChanged = UpdateGroup(FRawAttitudeVelocity, rates, device);
    // The stored attitude is replaced on every frame; only the events wait for a change of the
    // angles or of the rates.
    FAttitude.Store({attitude[0], attitude[1], attitude[2], rates[0], rates[1], rates[2]});
    if (attitudeChanged)
        RaiseSensor(OnAttitudeChanged, time, FRawAttitude.Duration);
    if (ratesChanged)
        RaiseSensor(OnAttitudeVelocityChanged, time, FRawAttitudeVelocity.Duration);
}

void TMAVLinkProtocol::HandleGlobalPositionInt(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    const std::uint64_t device = std::uint64_t{r.U32()} * 10000;
    const std::int32_t lat = r.I32(), lon = r.I32();
    // Absolute and relative altitude form one group, as do latitude and longitude, so a change of
    // either value in a pair raises that pair's single event.
    const std::array<std::int32_t, 2> altitude{r.I32(), r.I32()};
    const std::array<std::int16_t, 3> speed{r.I16(), r.I16(), r.I16()};
    const std::uint16_t heading = r.U16();
    const TTimeStamp time = ConvertTimeStamp(FPositionTimeStamp, device, FPositionTimeStampOffset);
    FPositionTimeStamp = device;
    const bool altitudeChanged = UpdateGroup(FRawAltitude, altitude, device);
    const bool positionChanged = UpdateGroup(FRawPosition, std::array<std::int32_t, 2>{lat, lon}, device);
    const bool velocityChanged = UpdateGroup(FRawVelocity, speed, device);
    TMAVPosition position;
    position.Latitude = lat / 1e7;
    position.Longitude = lon / 1e7;
    position.AbsoluteAltitude = altitude[0] / 1000.0f;   // mm
    position.RelativeAltitude = altitude[1] / 1000.0f;
    // Velocities in cm/s become m/s (250 gives 2.5), and the heading in centidegrees becomes
    // degrees (9000 gives 90).
    for (size_t i = 0; i < 3; ++i)
        position.Velocity[i] = speed[i] / 100.0f;   // cm/s
    position.Heading = heading / 100.0f;   // centidegrees
    FPosition.Store(position);
    if (altitudeChanged)
        RaiseSensor(OnAltitudeChanged, time, FRawAltitude.Duration);
    if (positionChanged) {
        RaiseSensor(OnIMUChanged, time, FRawPosition.Duration);
        // Home is taken from the position only when latitude or longitude moved.
        SetHomeIfUnknown(position.Longitude, position.Latitude, position.AbsoluteAltitude);
    }
    if (velocityChanged)
        RaiseSensor(OnLinearVelocityChanged, time, FRawVelocity.Duration);
}

void TMAVLinkProtocol::HandleNavControllerOutput(const TMAVFrameView& Frame)
{
    const auto m = TMAVNavControllerOutputMsg::Decode(Frame.Payload);
    // Compared byte for byte with the last stored output; a repeat neither stores nor raises.
    if (m.SameBytes(FNavControllerOutput))
        return;
    FNavControllerOutput = m;
    FNavigation.Store({m.NavRoll, m.NavPitch, m.AltError, m.AirspeedError, m.XTrackError, m.NavBearing, m.TargetBearing,
                       m.WaypointDistance});
    Raise(OnNavigationSolutionChanged);
}

void TMAVLinkProtocol::HandleVFRHud(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    const float airspeed = r.F32(), groundspeed = r.F32();
    r.F32();   // the altitude shown is the position's, not this one
    const float climb = r.F32();
    const std::int16_t heading = r.I16();
    const std::uint16_t throttle = r.U16();
    // Only air speed and climb rate raise events. Ground speed, heading and throttle are stored
    // silently, and the altitude comes from the stored position, not from this frame.
    if (FAirSpeed != airspeed) {
        FAirSpeed = airspeed;
        DoAirSpeedChanged();
    }
    if (FVerticalSpeed != climb) {
        FVerticalSpeed = climb;
        Raise(OnVerticalSpeedChanged);
    }
    FGroundSpeed = groundspeed;
    FInstrumentAltitude = AbsoluteAltitude();
    FInstrumentHeading = static_cast<std::uint16_t>(heading);
    FThrottle = throttle;
}

void TMAVLinkProtocol::HandleStatusText(const TMAVFrameView& Frame)
{
    constexpr size_t TextSize = 50;
    TWireReader r(Frame.Payload);
    const auto severity = static_cast<TMAVSeverity>(r.U8());
    const std::string text = r.Chars(TextSize);
    // A text longer than one message comes in chunks numbered from 0 that share a non-zero id (extension
    // fields: 0 when a sender leaves them out). A chunk that fills its field is followed by another.
    const std::uint16_t id = Frame.Length >= 54 ? r.U16() : 0;
    // 54 bytes = severity 1 + text 50 + id 2 + chunk 1; a shorter frame carries no extension
    // fields and is shown as a text of its own.
    const std::uint8_t chunk = Frame.Length >= 54 ? r.U8() : 0;
    TStatusTextChunks& pending = FStatusText;
    if (pending.Id != 0 && (id != pending.Id || chunk != pending.NextChunk)) {
        // Another text, or a chunk lost on the way: what arrived of the pending one is shown as it is.
        pending.Id = 0;
        NotifyStatusText(pending.Severity, std::exchange(pending.Text, {}));
    }
    if (id == 0) {
        NotifyStatusText(severity, text);
        return;
    }
    // Severity is taken from the first chunk. Chunks 0 and 1 of id 7 carrying 50 and 12 characters
    // build a 62-character text, shown when chunk 1 arrives. If chunk 2 came instead of 1, the 50
    // characters would be shown first and chunk 2 on its own after.
    if (pending.Id == 0)
        pending.Severity = severity;
    pending.Id = id;
    pending.NextChunk = static_cast<std::uint8_t>(chunk + 1);
    pending.Text += text;
    // Chunk 255 ends the text as well, since NextChunk would wrap to 0.
    if (text.size() < TextSize || chunk == 255) {
        pending.Id = 0;
        NotifyStatusText(pending.Severity, std::exchange(pending.Text, {}));
    }
}

void TMAVLinkProtocol::NotifyStatusText(TMAVSeverity Severity, const std::string& Text)
{
    // Emergencies and errors are written whatever the trace level.
    switch (Severity) {
    case MAV_SEVERITY_EMERGENCY:
    case MAV_SEVERITY_ALERT:
    case MAV_SEVERITY_CRITICAL: Trace(TEventType::AuditFailure, "CRITICAL: %s", Text); break;
    case MAV_SEVERITY_ERROR: Trace(TEventType::AuditFailure, "HIGH: %s", Text); break;
    case MAV_SEVERITY_WARNING: Trace(TEventType::Warning, "MEDIUM: %s", Text); break;
    case MAV_SEVERITY_NOTICE: Trace(TEventType::Information, "LOW: %s", Text); break;
    case MAV_SEVERITY_INFO:
    case MAV_SEVERITY_DEBUG: Trace(TEventType::Information, "%s", Text); break;
    // Values outside the known severities are traced as warnings.
    default: Trace(TEventType::Warning, "%s", Text); break;
    }
    // The trace carries a severity prefix, but listeners receive the bare text.
    if (OnNotification)
        OnNotification(*this, Severity, Text);
}

void TMAVLinkProtocol::DoAirSpeedChanged()
{
    Raise(OnAirSpeedChanged);
}
