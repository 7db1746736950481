/*
 * Encodes and decodes MAVLink message payloads field by field. TWireReader walks a byte span with
 * a moving position and builds little-endian integers, floats from their bit patterns, and NUL-cut
 * text; TWireWriter appends the same shapes to a growing vector. Each record's Decode builds one
 * reader and calls it in wire order, so the order of the reads is the layout. Each Encode and
 * request builder chains writer calls in the same way. MISSION_ITEM_INT reuses the float layout
 * and replaces only the position words at byte 16.
 */
#include "MAVLink.h"

#include <algorithm>
#include <cmath>

#include "System.SysUtils.h"

#include <bit>
#include <cstring>

// ---- Wire fields ---------------------------------------------------------------------------------------

std::uint64_t TWireReader::Le(int Size)
{
    // The bounds check runs before any byte is read, so a short payload raises without moving
    // FPos.
    if (FPos + static_cast<size_t>(Size) > FBytes.size())
        throw EConvertError("MAVLink field beyond the end of its payload");
    std::uint64_t v = 0;
    for (int i = 0; i < Size; ++i)
        v |= static_cast<std::uint64_t>(FBytes[FPos + static_cast<size_t>(i)]) << (8 * i);
    FPos += static_cast<size_t>(Size);
    return v;
}

float TWireReader::F32()
{
    // The float is rebuilt from its bit pattern rather than converted from an integer value, so
    // every payload bit survives.
    return std::bit_cast<float>(U32());
}

std::string TWireReader::Chars(size_t Size)
{
    if (FPos + Size > FBytes.size())
        throw EConvertError("MAVLink field beyond the end of its payload");
    const auto* first = reinterpret_cast<const char*>(FBytes.data() + FPos);
    FPos += Size;
    // strnlen stops at the first NUL or at Size, so a name that fills all 16 bytes is kept whole
    // and the zero padding is dropped.
    return std::string(first, strnlen(first, Size));
}

TWireWriter& TWireWriter::U8(std::uint8_t V)
{
    FBytes.push_back(V);
    return *this;
}

TWireWriter& TWireWriter::Le(std::uint64_t V, int Size)
{
    for (int i = 0; i < Size; ++i)
        FBytes.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
    return *this;
}

TWireWriter& TWireWriter::F32(float V)
{
    return U32(std::bit_cast<std::uint32_t>(V));
}

TWireWriter& TWireWriter::Chars(std::string_view Text, size_t Size)
{
    for (size_t i = 0; i < Size; ++i)
        FBytes.push_back(i < Text.size() ? static_cast<std::uint8_t>(Text[i]) : 0);
    return *this;
}

// ---- Message records --------------------------------------------------------------------------------------

TMAVHeartBeatMsg TMAVHeartBeatMsg::Decode(std::span<const std::uint8_t> Payload)
{
    TWireReader r(Payload);
    TMAVHeartBeatMsg m;
    // The 32-bit custom mode comes before the single-byte fields, and together they fill the 9
    // bytes of Size.
    m.CustomMode = r.U32();
    // A byte outside the enumeration is kept by the cast, not rejected.
    m._Type = static_cast<TMAVType>(r.U8());
    m.Autopilot = static_cast<TMAVAutopilot>(r.U8());
    m.BaseMode = TMAVModes(r.U8());
    m.SystemStatus = static_cast<TMAVState>(r.U8());
    m.MAVLinkVersion = r.U8();
    return m;
}

std::vector<std::uint8_t> TMAVHeartBeatMsg::Encode() const
{
    TWireWriter w;
    w.U32(CustomMode).U8(_Type).U8(Autopilot).U8(BaseMode.Bits()).U8(SystemStatus).U8(MAVLinkVersion);
    return w.Bytes();
}

TMAVGPSRawIntMsg TMAVGPSRawIntMsg::Decode(std::span<const std::uint8_t> Payload)
{
    TWireReader r(Payload);
    TMAVGPSRawIntMsg m;
    // One 8-byte time, three 4-byte positions, four 2-byte values and two bytes make up the 30
    // bytes of Size.
    m.TimeUSec = r.U64();
    m.GPS.Lat = r.I32();
    m.GPS.Long = r.I32();
    m.GPS.Alt = r.I32();
    m.GPS.Eph = r.U16();
    m.GPS.Epv = r.U16();
    m.GPS.Vel = r.U16();
    m.GPS.CoG = r.U16();
    m.GPS.FixType = static_cast<TMAVLinkGPSFixType>(r.U8());
    m.GPS.SatellitesVisible = r.U8();
    return m;
}

TMAVGPSStatusMsg TMAVGPSStatusMsg::Decode(std::span<const std::uint8_t> Payload)
{
    TWireReader r(Payload);
    TMAVGPSStatusMsg m;
    m.SatellitesVisible = r.U8();
    // Each array takes 20 consecutive bytes after the leading count byte: 1 + 5×20 = 101.
    m.SatellitePrn = r.Bytes<20>();
    m.SatelliteUsed = r.Bytes<20>();
    m.SatelliteElevation = r.Bytes<20>();
    m.SatelliteAzimuth = r.Bytes<20>();
    m.SatelliteSNR = r.Bytes<20>();
    return m;
}

TMAVMissionItemMsg TMAVMissionItemMsg::Decode(std::span<const std::uint8_t> Payload)
{
    TWireReader r(Payload);
    TMAVMissionItemMsg m;
    m.Param1 = r.F32();
    m.Param2 = r.F32();
    m.Param3 = r.F32();
    m.Param4 = r.F32();
    m.X = r.F32();
    m.Y = r.F32();
    m.Z = r.F32();
    m.Sequence = r.U16();
    m.Command = r.U16();
    m.TargetSystem = r.U8();
    m.TargetComponent = r.U8();
    m.Frame = static_cast<TMAVFrame>(r.U8());
    m.Current = r.U8();
    m.AutoContinue = r.U8();
    // The precise copies are seeded from the floats, so code that reads PreciseX works for both
    // message forms.
    m.PreciseX = m.X;
    m.PreciseY = m.Y;
    return m;
}

namespace {
// Global frames carry latitude and longitude in MISSION_ITEM_INT as degrees × 1e7; local ones metres × 1e4.
double IntScale(TMAVFrame Frame)
{
    // Casting to int lets the cases name frame numbers beyond the enumeration's members, such as
    // 20 and 21.
    switch (static_cast<int>(Frame)) {
    case 1:    // MAV_FRAME_LOCAL_NED
    case 4:    // MAV_FRAME_LOCAL_ENU
    case 7:    // MAV_FRAME_LOCAL_OFFSET_NED
    case 8:    // MAV_FRAME_BODY_NED
    case 9:    // MAV_FRAME_BODY_OFFSET_NED
    case 2:    // MAV_FRAME_MISSION: the parameters are not a position
    case 20:   // MAV_FRAME_LOCAL_FRD
    case 21:   // MAV_FRAME_LOCAL_FLU
    case 12:   // MAV_FRAME_BODY_FRD
        return 1e4;
    default:
        return 1e7;
    }
}
} // namespace

// The float form's layout, but for X and Y, which are scaled integers here.
constexpr size_t MissionItemXOffset = 16;

TMAVMissionItemMsg TMAVMissionItemMsg::DecodeInt(std::span<const std::uint8_t> Payload)
{
    // Decode reads every other field, including the Frame that picks the scale. The X and Y it
    // returns are the integers' bits read as floats and are replaced below.
    TMAVMissionItemMsg m = Decode(Payload);
    TWireReader r(Payload.subspan(std::min(MissionItemXOffset, Payload.size())));
    const std::int32_t x = r.I32(), y = r.I32();
    const double scale = IntScale(m.Frame);
    // A global item with x = 473977419 gives 47.3977419 degrees; a local item with x = 125000
    // gives 12.5 metres.
    m.PreciseX = x / scale;
    m.PreciseY = y / scale;
    // X and Y keep a float copy for code that reads only the float fields.
    m.X = static_cast<float>(m.PreciseX);
    m.Y = static_cast<float>(m.PreciseY);
    return m;
}

std::vector<std::uint8_t> TMAVMissionItemMsg::EncodeInt() const
{
    // Encode lays out all 37 bytes and only bytes 16 to 23 are then replaced. The position
    // therefore comes from PreciseX and PreciseY, not X and Y, so those must be set before
    // calling.
    std::vector<std::uint8_t> bytes = Encode();
    const double scale = IntScale(Frame);
    TWireWriter xy;
    // lround rounds to the nearest integer: 12.50004 m in a local frame scales to 125000.4 and is
    // sent as 125000.
    xy.I32(static_cast<std::int32_t>(std::lround(PreciseX * scale))).I32(static_cast<std::int32_t>(std::lround(PreciseY * scale)));
    std::copy(xy.Bytes().begin(), xy.Bytes().end(), bytes.begin() + MissionItemXOffset);
    return bytes;
}

std::vector<std::uint8_t> TMAVMissionItemMsg::Encode() const
{
    TWireWriter w;
    w.F32(Param1).F32(Param2).F32(Param3).F32(Param4).F32(X).F32(Y).F32(Z);
    w.U16(Sequence).U16(Command).U8(TargetSystem).U8(TargetComponent).U8(Frame).U8(Current).U8(AutoContinue);
    return w.Bytes();
}

TMAVNavControllerOutputMsg TMAVNavControllerOutputMsg::Decode(std::span<const std::uint8_t> Payload)
{
    TWireReader r(Payload);
    TMAVNavControllerOutputMsg m;
    m.NavRoll = r.F32();
    m.NavPitch = r.F32();
    m.AltError = r.F32();
    m.AirspeedError = r.F32();
    m.XTrackError = r.F32();
    m.NavBearing = r.I16();
    m.TargetBearing = r.I16();
    m.WaypointDistance = r.U16();
    return m;
}

bool TMAVNavControllerOutputMsg::SameBytes(const TMAVNavControllerOutputMsg& Other) const noexcept
{
    // Bit patterns are compared, so a repeated NaN counts as unchanged while 0.0 and -0.0 count as
    // different.
    const auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
    return same(NavRoll, Other.NavRoll) && same(NavPitch, Other.NavPitch) && same(AltError, Other.AltError) &&
           same(AirspeedError, Other.AirspeedError) && same(XTrackError, Other.XTrackError) && NavBearing == Other.NavBearing &&
           TargetBearing == Other.TargetBearing && WaypointDistance == Other.WaypointDistance;
}

TMAVParamValue TMAVParamValue::Decode(std::span<const std::uint8_t> Payload)
{
    TWireReader r(Payload);
    TMAVParamValue m;
    // The fields take 4 + 2 + 2 + 16 + 1 bytes, the 25 of Size, and the 16-byte ID is cut at its
    // first NUL.
    m.Value = r.F32();
    m.Count = r.U16();
    m.Index = r.U16();
    m.ID = r.Chars(16);
    m.Type = r.U8();
    return m;
}

// ---- Requests ----------------------------------------------------------------------------------------------

std::vector<std::uint8_t> EncodeRequestDataStream(std::uint16_t Rate, std::uint8_t TargetSystem, std::uint8_t TargetComponent,
                                                  TMAVDataStream StreamID, bool Start)
{
    TWireWriter w;
    w.U16(Rate).U8(TargetSystem).U8(TargetComponent).U8(StreamID).U8(Start ? 1 : 0);
    return w.Bytes();
}

std::vector<std::uint8_t> EncodeParamRequestList(std::uint8_t TargetSystem, std::uint8_t TargetComponent)
{
    TWireWriter w;
    w.U8(TargetSystem).U8(TargetComponent);
    return w.Bytes();
}

std::vector<std::uint8_t> EncodeParamSet(float Value, std::uint8_t TargetSystem, std::uint8_t TargetComponent,
                                         std::string_view ParamID, std::uint8_t ParamType)
{
    TWireWriter w;
    // The name always occupies 16 bytes between the target bytes and the type, padded or cut by
    // Chars.
    w.F32(Value).U8(TargetSystem).U8(TargetComponent).Chars(ParamID, 16).U8(ParamType);
    return w.Bytes();
}

std::vector<std::uint8_t> EncodeMissionRequest(std::uint16_t Sequence, std::uint8_t TargetSystem, std::uint8_t TargetComponent)
{
    TWireWriter w;
    w.U16(Sequence).U8(TargetSystem).U8(TargetComponent);
    return w.Bytes();
}

std::vector<std::uint8_t> EncodeMissionAck(std::uint8_t TargetSystem, std::uint8_t TargetComponent, std::uint8_t Type)
{
    TWireWriter w;
    w.U8(TargetSystem).U8(TargetComponent).U8(Type);
    return w.Bytes();
}

std::vector<std::uint8_t> EncodeParamRequestRead(std::int16_t Index, std::uint8_t TargetSystem, std::uint8_t TargetComponent,
                                                 std::string_view ParamID)
{
    TWireWriter w;
    // The signed index travels as its two's-complement bits, so -1 is sent as 0xFFFF.
    w.U16(static_cast<std::uint16_t>(Index)).U8(TargetSystem).U8(TargetComponent).Chars(ParamID, 16);
    return w.Bytes();
}

std::vector<std::uint8_t> EncodeSetMode(std::uint32_t CustomMode, std::uint8_t TargetSystem, std::uint8_t BaseMode)
{
    TWireWriter w;
    w.U32(CustomMode).U8(TargetSystem).U8(BaseMode);
    return w.Bytes();
}

std::vector<std::uint8_t> EncodeCommandLong(const std::array<float, 7>& Params, std::uint16_t Command, std::uint8_t TargetSystem,
                                            std::uint8_t TargetComponent, std::uint8_t Confirmation)
{
    TWireWriter w;
    // The seven parameters go first in array order, 28 bytes, before the command and the three
    // single bytes.
    for (const float p : Params)
        w.F32(p);
    w.U16(Command).U8(TargetSystem).U8(TargetComponent).U8(Confirmation);
    return w.Bytes();
}

std::vector<std::uint8_t> EncodeMissionRequestPartialList(std::int16_t StartIndex, std::int16_t EndIndex, std::uint8_t TargetSystem,
                                                          std::uint8_t TargetComponent)
{
    TWireWriter w;
    w.U16(static_cast<std::uint16_t>(StartIndex)).U16(static_cast<std::uint16_t>(EndIndex)).U8(TargetSystem).U8(TargetComponent);
    return w.Bytes();
}

std::vector<std::uint8_t> EncodeMissionSetCurrent(std::uint16_t Sequence, std::uint8_t TargetSystem, std::uint8_t TargetComponent)
{
    TWireWriter w;
    w.U16(Sequence).U8(TargetSystem).U8(TargetComponent);
    return w.Bytes();
}

std::vector<std::uint8_t> EncodeTargets(std::uint8_t TargetSystem, std::uint8_t TargetComponent)
{
    // The target-only payload is the same two bytes that PARAM_REQUEST_LIST sends, so that builder
    // is reused.
    return EncodeParamRequestList(TargetSystem, TargetComponent);
}

