#include "Velt.MAVLink.APM.h"

#include "Communication.Port.h"

TAPMSensorOffsetsMsg TAPMSensorOffsetsMsg::Decode(std::span<const std::uint8_t> Payload)
{
    TWireReader r(Payload);
    TAPMSensorOffsetsMsg m;
    m.MagDeclination = r.F32();
    m.RawPress = static_cast<std::int32_t>(r.U32());
    m.RawTemp = static_cast<std::int32_t>(r.U32());
    for (TAPMVector3f* v : {&m.Calibration.Gyro, &m.Calibration.Accel}) {
        v->X = r.F32();
        v->Y = r.F32();
        v->Z = r.F32();
    }
    m.Calibration.MagOfsX = r.I16();
    m.Calibration.MagOfsY = r.I16();
    m.Calibration.MagOfsZ = r.I16();
    return m;
}

TAPMAHRSMsg TAPMAHRSMsg::Decode(std::span<const std::uint8_t> Payload)
{
    TWireReader r(Payload);
    TAPMAHRSMsg m;
    for (float* f : {&m.OmegaIX, &m.OmegaIY, &m.OmegaIZ, &m.AccelWeight, &m.RenormVal, &m.ErrorRollPitch, &m.ErrorYaw})
        *f = r.F32();
    return m;
}

TAPMRadioMsg TAPMRadioMsg::Decode(std::span<const std::uint8_t> Payload)
{
    TWireReader r(Payload);
    TAPMRadioMsg m;
    m.RXErrors = r.U16();
    m.Fixed = r.U16();
    for (std::uint8_t* b : {&m.RSSI, &m.RemoteRSSI, &m.TXBuffer, &m.Noise, &m.RemoteNoise})
        *b = r.U8();
    return m;
}

TAPMProtocol::TAPMProtocol(TThreadPtr<TCustomClientThread> Client) : TMAVLinkProtocol(std::move(Client)) {}

TAPMProtocol::~TAPMProtocol()
{
    // The client thread calls this class's handlers: it ends before the members they use.
    Shutdown();
}

TAPMSensorOffsetsMsg TAPMProtocol::SensorOffsets() const
{
    const std::lock_guard guard(FRecordsLock);
    return FSensorOffsets;
}

TAPMRadioMsg TAPMProtocol::Radio() const
{
    const std::lock_guard guard(FRecordsLock);
    return FRadio;
}

TAPMAHRSMsg TAPMProtocol::AHRS() const
{
    const std::lock_guard guard(FRecordsLock);
    return FAHRS;
}

float TAPMProtocol::AirSpeedRatio() const
{
    // Read when used, not copied once: the pilot may set ARSPD_RATIO again in flight.
    TMAVLinkAttributes& attributes = const_cast<TAPMProtocol*>(this)->Attributes();
    attributes.AcquireList();
    const TListReadLock release(attributes, std::adopt_lock);
    if (TCustomAttribute* ratio = attributes.GetAttribute("ARSPD_RATIO", smNone); ratio && ratio->Count() > 0)
        return static_cast<float>(ratio->GetValue(0).AsDouble());
    return DefaultAirSpeedRatio;
}

void TAPMProtocol::RaiseAPM(const TAPMEvent& Event)
{
    if (Event)
        Event(*this);
}

void TAPMProtocol::DoSetupClient()
{
    TMAVLinkProtocol::DoSetupClient();
    if (auto* port = dynamic_cast<TCommunicationPortClientThread*>(Client())) {
        port->ByteSize = 8;
        port->Parity = NOPARITY;
        port->StopBits = ONESTOPBIT;
    }
}

HRESULT TAPMProtocol::DoInitializeConnection()
{
    const HRESULT result = TMAVLinkProtocol::DoInitializeConnection();
    if (Succeeded(result)) {
        FFreeMemory = 0;
        {
            const std::lock_guard guard(FRecordsLock);
            FSensorOffsets = {};
            FAHRS = {};
            FRadio = {};
        }
    }
    return result;
}

void TAPMProtocol::DoAttributesLoaded()
{
    TMAVLinkProtocol::DoAttributesLoaded();
}

void TAPMProtocol::DoMissionItemActivated(int Index)
{
    // The item the vehicle leaves was reached, whether or not it said so. Before the first item there is
    // none to leave, and the last one reached stays what it was.
    const int leaving = ActiveMissionItem();
    if (leaving >= 0 && leaving != Index && LastWaypointReached() != leaving)
        DoWaypointReached(leaving);
    TMAVLinkProtocol::DoMissionItemActivated(Index);
}

void TAPMProtocol::DoAirSpeedChanged()
{
    TMAVLinkProtocol::DoAirSpeedChanged();
    // The autopilot computes the air speed as sqrt(ratio × differential pressure), in pascals: inverted,
    // the pressure is what the differential-pressure message carries under the same reading.
    const float ratio = AirSpeedRatio(), speed = AirSpeed();
    const float pressure = ratio > 0 ? speed * speed / ratio : 0.0f;
    if (FDynamicAirPressure.exchange(pressure) != pressure)
        RaiseAPM(OnDynamicAirPressureChanged);
}

bool TAPMProtocol::ProcessMessage(const TMAVFrameView& Frame)
{
    using THandler = void (TAPMProtocol::*)(const TMAVFrameView&);
    const auto handle = [&](THandler Handler) { return HandleWhole(*this, Frame, Handler); };
    switch (Frame.MessageID) {
    case MAVLINK_MSG_ID_SENSOR_OFFSETS: return handle(&TAPMProtocol::HandleSensorOffsets);
    case MAVLINK_MSG_ID_MEMINFO: return handle(&TAPMProtocol::HandleMemInfo);
    case MAVLINK_MSG_ID_AHRS: return handle(&TAPMProtocol::HandleAHRS);
    case MAVLINK_MSG_ID_SIMSTATE:
    case MAVLINK_MSG_ID_HWSTATUS:
    case MAVLINK_MSG_ID_WIND: return handle(nullptr);   // checked, not shown
    case MAVLINK_MSG_ID_RADIO:
    case MAVLINK_MSG_ID_RADIO_STATUS: return handle(&TAPMProtocol::HandleRadio);
    default:
        // Only the radio may speak under another system id.
        return Frame.SystemID == MAVSystemID ? TMAVLinkProtocol::ProcessMessage(Frame) : true;
    }
}

void TAPMProtocol::HandleSensorOffsets(const TMAVFrameView& Frame)
{
    const auto m = TAPMSensorOffsetsMsg::Decode(Frame.Payload);
    bool declination = false, calibration = false;
    {
        const std::lock_guard guard(FRecordsLock);
        declination = m.MagDeclination != FSensorOffsets.MagDeclination;
        calibration = !(m.Calibration == FSensorOffsets.Calibration);
        FSensorOffsets = m;
    }
    if (declination)
        RaiseAPM(OnMagneticDeclinationChanged);
    if (calibration)
        RaiseAPM(OnSensorCalibrationsChanged);
}

void TAPMProtocol::HandleMemInfo(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    r.U16();   // the heap top
    // Free memory in bytes, as the message defines it: a 16-bit count, so at most 64 KiB, or the 32-bit
    // freemem32 extension when the autopilot fills it in (the payload is zero-extended when it does not).
    const std::uint16_t free16 = r.U16();
    const std::uint32_t free32 = Frame.Payload.size() >= 8 ? r.U32() : 0;
    const std::uint32_t free = free32 != 0 ? free32 : free16;
    if (FFreeMemory.exchange(free) != free)
        RaiseAPM(OnFreeMemoryChanged);
}

void TAPMProtocol::HandleAHRS(const TMAVFrameView& Frame)
{
    const auto m = TAPMAHRSMsg::Decode(Frame.Payload);
    {
        const std::lock_guard guard(FRecordsLock);
        if (m == FAHRS)
            return;
        FAHRS = m;
    }
    RaiseAPM(OnAHRSChanged);
}

void TAPMProtocol::HandleRadio(const TMAVFrameView& Frame)
{
    const auto m = TAPMRadioMsg::Decode(Frame.Payload);
    {
        const std::lock_guard guard(FRecordsLock);
        if (m == FRadio)
            return;
        FRadio = m;
    }
    RaiseAPM(OnRadioChanged);
}
