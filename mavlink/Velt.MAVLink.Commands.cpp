// Commands to the vehicle, their acknowledgements, and the matching of every request to its answer.

#include "Velt.MAVLink.h"

#include "Diagnostics.Boundary.h"
#include "Velt.MAVLink.Internal.h"
#include "Velt.MAVLink.Tables.h"

#include <algorithm>

using namespace MAVLinkInternal;

void TMAVLinkProtocol::DoRetransmitHook(TBuffer& Data)
{
    const auto sent = TMAVFrameView::View(BytesOf(Data));
    if (!sent || sent->MessageID != MAVLINK_MSG_ID_COMMAND_LONG)
        return;
    // A command sent again after a time-out counts its tries in its confirmation field, so that the
    // vehicle can tell a repeat from a new command.
    constexpr size_t ConfirmationOffset = 32;
    std::array<std::uint8_t, 255> storage;
    const TMAVFrameView full = sent->WithFullPayload(storage);
    if (full.Payload.size() <= ConfirmationOffset)
        return;
    std::vector<std::uint8_t> payload(full.Payload.begin(), full.Payload.end());
    payload[ConfirmationOffset] = static_cast<std::uint8_t>(payload[ConfirmationOffset] + 1);
    TBuffer frame;
    if (Succeeded(FormatPacket(sent->MessageID, payload, frame, sent->ComponentID)))
        Data = std::move(frame);
}

TAnalyseResult TMAVLinkProtocol::AnalyseCommandAck(const TMAVFrameView& Sent, const TMAVFrameView& Received)
{
    if (Received.MessageID != MAVLINK_MSG_ID_COMMAND_ACK)
        return arQuery;
    if (!Received.HoldsMessage()) {
        Trace(TEventType::Warning, "Inconsitent protocol payload for MAVLINK_MSG_ID_COMMAND_ACK msg: %d bytes (expected %d bytes)",
              Received.Length, MAVLinkMessageInfo(MAVLINK_MSG_ID_COMMAND_ACK)->MinLength);
        return arDenied;
    }
    TWireReader ack(Received.Payload);
    const std::uint16_t command = ack.U16();
    const std::uint8_t result = ack.U8();
    if (Received.Length >= 10) {
        // Today's autopilots name the station that sent the command (0 when they do not say): on a link
        // shared with another ground station, its answers are not ours.
        ack.U8();    // progress
        ack.U32();   // result_param2
        if (const std::uint8_t target = ack.U8(); target != 0 && target != GCSSystemID)
            return arQuery;
    }
    std::uint16_t requested = MAVLINK_MSG_ID_SET_MODE;
    if (Sent.MessageID == MAVLINK_MSG_ID_COMMAND_LONG) {
        TWireReader sent(Sent.Payload);
        for (int i = 0; i < 7; ++i)
            sent.F32();
        requested = sent.U16();
    }
    if (command != requested) {
        Trace(TEventType::Warning, "Received cmd #%d Ack for cmd #%d", command % 256, requested % 256);
        return result == MAV_RESULT_ACCEPTED ? arIgnore : arQuery;
    }
    FLastCommandResult = result;
    if (result != MAV_RESULT_ACCEPTED && result != MAV_RESULT_IN_PROGRESS)
        ++FCommandRefusals;
    switch (result) {
    case MAV_RESULT_ACCEPTED: return arAnswer;
    case MAV_RESULT_TEMPORARILY_REJECTED:
        Trace(TEventType::Information, "Command #%d temporarily rejected", command % 256);
        return arFailed;
    case MAV_RESULT_DENIED:
        Trace(TEventType::Information, "Command #%d permanently denied", command % 256);
        return arDenied;
    case MAV_RESULT_UNSUPPORTED:
        Trace(TEventType::Warning, "Command #%d unsupported", command % 256);
        return arDenied;
    case MAV_RESULT_FAILED:
        // Final: the vehicle tried and could not. Sending it again would only fail again, or worse, do
        // twice what it did half of.
        Trace(TEventType::Warning, "Command #%d failed", command % 256);
        return arDenied;
    case MAV_RESULT_CANCELLED:
        Trace(TEventType::Warning, "Command #%d cancelled", command % 256);
        return arDenied;
    case MAV_RESULT_IN_PROGRESS:
        // Accepted: the vehicle is carrying it out and acknowledges again when it is done. Sending it again
        // would restart it.
        Trace(TEventType::Information, "Command #%d in progress", command % 256);
        return arQuery;
    default:
        Trace(TEventType::Warning, "Unknwon Command result #%d", result);
        return arFailed;
    }
}

TAnalyseResult TMAVLinkProtocol::AnalyseAnswer(const TMAVFrameView& Sent, const TMAVFrameView& Received)
{
    switch (Sent.MessageID) {
    case MAVLINK_MSG_ID_SET_MODE: {
        // Today's autopilots acknowledge the message itself, as a command numbered after it.
        if (Received.MessageID == MAVLINK_MSG_ID_COMMAND_ACK && Received.HoldsMessage() &&
            TWireReader(Received.Payload).U16() == MAVLINK_MSG_ID_SET_MODE)
            return AnalyseCommandAck(Sent, Received);
        if (const auto refused = Expect(Received, MAVLINK_MSG_ID_HEARTBEAT))
            return *refused;
        TWireReader sent(Sent.Payload);
        const std::uint32_t custom = sent.U32();
        sent.U8();
        const std::uint8_t base = sent.U8();
        const auto heartbeat = TMAVHeartBeatMsg::Decode(Received.Payload);
        if (heartbeat.CustomMode != custom)
            return arQuery;
        // An autopilot in a custom mode sets the other flags of its base mode itself, after the mode it is
        // in, and arming is no business of a mode change: the custom mode and its flag are the answer.
        if (TMAVModes(base).Contains(mCustom))
            return Matches(heartbeat.BaseMode.Contains(mCustom));
        TMAVModes requested(base), shown = heartbeat.BaseMode;
        requested.Exclude(mSafety);
        shown.Exclude(mSafety);
        return Matches(shown == requested);
    }
    case MAVLINK_MSG_ID_PARAM_REQUEST_LIST:
    case MAVLINK_MSG_ID_PARAM_REQUEST_READ:
    case MAVLINK_MSG_ID_PARAM_SET:
        return AnalyseParamValue(Sent, Received);
    case MAVLINK_MSG_ID_MISSION_REQUEST_PARTIAL_LIST:
    case MAVLINK_MSG_ID_MISSION_REQUEST:
    case MAVLINK_MSG_ID_MISSION_REQUEST_INT:
    case MAVLINK_MSG_ID_MISSION_SET_CURRENT:
    case MAVLINK_MSG_ID_MISSION_REQUEST_LIST:
    case MAVLINK_MSG_ID_MISSION_CLEAR_ALL:
        return AnalyseMissionAnswer(Sent, Received);
    case MAVLINK_MSG_ID_COMMAND_LONG:
        return AnalyseCommandAck(Sent, Received);
    default:
        return arQuery;
    }
}

// ---------------------------------------------------------------------------------------------------
// Commands

HRESULT TMAVLinkProtocol::SendCommand(std::uint16_t Command, std::span<const float> Params, std::uint8_t Component, int TimeOutArgument,
                                      int Retry) noexcept
try {
    if (Params.size() > 7)
        return E_INVALIDARG;
    std::array<float, 7> params{};
    std::copy(Params.begin(), Params.end(), params.begin());
    return SendFrame(MAVLINK_MSG_ID_COMMAND_LONG, EncodeCommandLong(params, Command, MAVSystemID, Component, 0), nullptr,
                     TimeOutArgument, Retry);
} catch (...) {
    Trace(TEventType::Warning, "SendCommand exception for command #%d: %s", Command % 256, ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

HRESULT TMAVLinkProtocol::PreflightCalibration(bool Gyrometer, bool Magnetometer, bool Accelerometer, bool GroundPressure,
                                               bool Radio) noexcept
{
    const auto f = [](bool B) { return B ? 1.0f : 0.0f; };
    const float params[] = {f(Gyrometer), f(Magnetometer), f(GroundPressure), f(Radio), f(Accelerometer), 0, 0};
    return SendCommand(MAV_CMD_PREFLIGHT_CALIBRATION, params, TargetComponent(), 20000, 0);
}

HRESULT TMAVLinkProtocol::SendHomeCommand(std::span<const float> Params)
{
    return SendCommand(MAV_CMD_DO_SET_HOME, Params, TargetComponent(), 0, -1);
}

HRESULT TMAVLinkProtocol::SetHome(double Longitude, double Latitude, double Altitude) noexcept
{
    const float params[] = {0, 0, 0, 0, static_cast<float>(Latitude), static_cast<float>(Longitude), static_cast<float>(Altitude)};
    const HRESULT result = SendHomeCommand(params);
    if (Succeeded(result)) {
        FHomeLongitude = Longitude;
        FHomeLatitude = Latitude;
        FHomeAltitude = Altitude;
        if (OnHomeLocationChanged)
            OnHomeLocationChanged(*this, Longitude, Latitude, Altitude);
    }
    return result;
}

HRESULT TMAVLinkProtocol::ResetHome() noexcept
{
    const float params[] = {1.0f};
    const HRESULT result = SendHomeCommand(params);
    if (Succeeded(result)) {
        const auto pick = [](double Value, double GPS) { return Value != 0 ? Value : GPS; };
        const double longitude = pick(Longitude(), GPSLongitude()), latitude = pick(Latitude(), GPSLatitude()),
                     altitude = pick(AbsoluteAltitude(), GPSAltitude());
        FHomeLongitude = longitude;
        FHomeLatitude = latitude;
        FHomeAltitude = altitude;
        if (OnHomeLocationChanged)
            OnHomeLocationChanged(*this, longitude, latitude, altitude);
    }
    return result;
}

HRESULT TMAVLinkProtocol::RestartMission() noexcept { return SendCommand(MAV_CMD_MISSION_START, {}, TargetComponent(), 0, -1); }
HRESULT TMAVLinkProtocol::ReturnToLaunch() noexcept { return SendCommand(MAV_CMD_NAV_RETURN_TO_LAUNCH, {}, TargetComponent(), 0, -1); }
HRESULT TMAVLinkProtocol::LoiterUnlimited() noexcept { return SendCommand(MAV_CMD_NAV_LOITER_UNLIM, {}, TargetComponent(), 0, -1); }
HRESULT TMAVLinkProtocol::Land() noexcept { return SendCommand(MAV_CMD_NAV_LAND, {}, TargetComponent(), 0, -1); }
HRESULT TMAVLinkProtocol::TakeOff(float Altitude) noexcept
{
    const float params[] = {0, 0, 0, 0, 0, 0, Altitude};
    return SendCommand(MAV_CMD_NAV_TAKEOFF, params, TargetComponent(), 0, -1);
}

HRESULT TMAVLinkProtocol::ArmComponent(bool Armed, std::uint8_t Component) noexcept
{
    const float params[] = {Armed ? 1.0f : 0.0f};
    return SendCommand(MAV_CMD_COMPONENT_ARM_DISARM, params, Component, 10000, 0);
}

HRESULT TMAVLinkProtocol::ArmMotors(bool Armed) noexcept
{
    return ArmComponent(Armed, AutopilotComponentID());
}

HRESULT TMAVLinkProtocol::SetModes(TMAVModes Modes, std::uint32_t AutopilotModeValue) noexcept
try {
    if (Modes == OperatingModes() && AutopilotModeValue == AutopilotMode())
        return S_FALSE;
    HRESULT result = S_FALSE;
    if (Modes != OperatingModes()) {
        // Parameter 2 is the custom mode: an autopilot that sees the custom-mode flag in parameter 1 takes
        // its mode from there, and a 0 would switch it to its first mode in flight. Older ones ignore it.
        const float params[] = {static_cast<float>(Modes.Bits()), static_cast<float>(AutopilotModeValue)};
        result = SendCommand(MAV_CMD_DO_SET_MODE, params, TargetComponent(), 0, -1);
        if (Succeeded(result))
            FOperatingModes = Modes;
    }
    // Answered by an acknowledgement, or else by the next heartbeat showing the mode: a heartbeat period
    // is given to it.
    if (AutopilotModeValue != AutopilotMode() || Modes != OperatingModes())
        result = SendFrame(MAVLINK_MSG_ID_SET_MODE, EncodeSetMode(AutopilotModeValue, MAVSystemID, Modes.Bits()), nullptr, 1000, -1);
    return result;
} catch (...) {
    Trace(TEventType::Warning, "SetModes exception: %s", ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}
