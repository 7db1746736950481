/*
 * Serializes the settings blocks of the record catalog to and from streams: the display, the
 * drone's sensor roles, its specifications, its cameras and its alarms. Each Encode writes Size
 * first and then the fields in a fixed order with explicit padding. The matching static Decode
 * reads the same order back into a default-built value, so the two must always change together.
 * The helpers in the unnamed namespaces write and read the shared pieces: sensor GUID pairs, gauge
 * properties and cameras. Only the display block pads itself out to BlockSize; every other block's
 * fields add up to its BlockSize exactly.
 */
#include "Quelm.Record.Settings.h"

#include "System.Records.h"

namespace {

// A sensor is stored as its provider GUID and then its own ID, 32 bytes in all; ReadSensor reads
// the pair back in the same order.
void WriteSensor(TStream& S, const TSensorInformation& I)
{
    WriteGuid(S, I.Provider);
    WriteGuid(S, I.ID);
}

TSensorInformation ReadSensor(TStream& S)
{
    TSensorInformation i;
    i.Provider = ReadGuid(S);
    i.ID = ReadGuid(S);
    return i;
}

void WriteGauge(TStream& S, const TGaugeProperties& G)
{
    WriteSingle(S, G.Scale);
    // Signed positions go through an unsigned 32-bit cast and ReadGauge casts them back, so
    // negative values round-trip by bit pattern; each gauge takes 12 bytes.
    S.WriteU32(static_cast<std::uint32_t>(G.X));
    S.WriteU32(static_cast<std::uint32_t>(G.Y));
}

TGaugeProperties ReadGauge(TStream& S)
{
    TGaugeProperties g;
    g.Scale = ReadSingle(S);
    g.X = static_cast<std::int32_t>(S.ReadU32());
    g.Y = static_cast<std::int32_t>(S.ReadU32());
    return g;
}

void WriteSize(TStream& S, std::int32_t Size)
{
    S.WriteU32(static_cast<std::uint32_t>(Size));
}

std::int32_t ReadSize(TStream& S)
{
    return static_cast<std::int32_t>(S.ReadU32());
}

} // namespace

// ---------------------------------------------------------------------------------------------------

void TQuelmInformations::Encode(TStream& S) const
{
    // The start position is kept so the block can be padded to BlockSize whatever its type. Sizes:
    // the common head is 9 bytes; analog adds 3 plus five 12-byte gauges, 72 in all, so it needs
    // no end padding; digital ends at 52 and gets 20 bytes; otNone gets 63.
    const std::int64_t start = S.Position();
    WriteSize(S, Size);
    S.WriteU8(IMUEnabled ? 1 : 0);
    WritePadding(S, 3);
    S.WriteU8(QuelmType);
    // Only the part matching QuelmType is written; after decoding, the other part keeps its
    // defaults.
    if (QuelmType == otAnalog) {
        S.WriteU8(Analog.Gauges);
        S.WriteU8(Analog.ShowWaypointDirection ? 1 : 0);
        WritePadding(S, 1);
        for (const TGaugeProperties* g : {&Analog.Speedometer, &Analog.Amperemeter, &Analog.Tachometer, &Analog.Voltmeter, &Analog.FuelMeter})
            WriteGauge(S, *g);
    } else if (QuelmType == otDigital) {
        WritePadding(S, 3);
        WriteSingle(S, Digital.Alpha);
        S.WriteU32(Digital.Color);
        for (const float f : {Digital.LeftPanel, Digital.RightPanel, Digital.TopPanel, Digital.BottomPanel})
            WriteSingle(S, f);
        S.WriteU32(Digital.Instruments);
        for (const float f : {Digital.SpeedRange, Digital.VerticalSpeedRange, Digital.AltitudeRange})
            WriteSingle(S, f);
    }
    WritePadding(S, static_cast<int>(start + BlockSize - S.Position()));
}

TQuelmInformations TQuelmInformations::Decode(TStream& S)
{
    const std::int64_t start = S.Position();
    TQuelmInformations q;
    q.Size = ReadSize(S);
    q.IMUEnabled = S.ReadU8() != 0;
    SkipPadding(S, 3);
    q.QuelmType = static_cast<TQuelmType>(S.ReadU8());
    if (q.QuelmType == otAnalog) {
        q.Analog.Gauges = S.ReadU8();
        q.Analog.ShowWaypointDirection = S.ReadU8() != 0;
        SkipPadding(S, 1);
        for (TGaugeProperties* g : {&q.Analog.Speedometer, &q.Analog.Amperemeter, &q.Analog.Tachometer, &q.Analog.Voltmeter, &q.Analog.FuelMeter})
            *g = ReadGauge(S);
    } else if (q.QuelmType == otDigital) {
        SkipPadding(S, 3);
        q.Digital.Alpha = ReadSingle(S);
        q.Digital.Color = S.ReadU32();
        for (float* f : {&q.Digital.LeftPanel, &q.Digital.RightPanel, &q.Digital.TopPanel, &q.Digital.BottomPanel})
            *f = ReadSingle(S);
        q.Digital.Instruments = S.ReadU32();
        for (float* f : {&q.Digital.SpeedRange, &q.Digital.VerticalSpeedRange, &q.Digital.AltitudeRange})
            *f = ReadSingle(S);
    }
    // Seeking to start plus BlockSize, not Size, leaves the stream just after the block for any
    // type read, including otNone or an unknown type value.
    S.Seek(start + BlockSize);
    return q;
}

// ---------------------------------------------------------------------------------------------------

std::vector<TSensorInformation*> TQuelmDroneSensors::Roles()
{
    // Both overloads share RolesOf, so the const and mutable lists hold the same 22 roles in the
    // same order.
    return RolesOf(*this);
}

std::vector<const TSensorInformation*> TQuelmDroneSensors::Roles() const
{
    return RolesOf(*this);
}

void TQuelmDroneSensors::Encode(TStream& S) const
{
    // The block adds up to BlockSize: 4 for Size, 22 roles of 32 bytes plus the 4-byte altitude, 3
    // power sources of 44 bytes, 8 engines of 124 and 1984 servo bytes, that is 4 + 708 + 132 +
    // 992 + 1984 = 3820.
    WriteSize(S, Size);
    // Encode and Decode walk the same Roles list, so reordering RolesOf changes the stored layout;
    // the altitude float follows the Hygrometer role, not the other altimeter fields.
    for (const TSensorInformation* role : Roles()) {
        WriteSensor(S, *role);
        if (role == &Altimeters.Hygrometer)
            WriteSingle(S, Altimeters.MaxRadarAltimeterAltitude);
    }
    // The fixed arrays are written in full, unused entries included, so the block size never
    // depends on how many sources or engines are set.
    for (const TPowerSource& p : PowerSources) {
        S.WriteU8(p.PowerType);
        WriteSensor(S, p.Sensor);
        WritePadding(S, 3);
        WriteSingle(S, p.Min);
        WriteSingle(S, p.Max);
    }
    for (const TEngine& e : Engines) {
        WriteSensor(S, e.Tachometer);
        WriteSingle(S, e.TachometerMin);
        WriteSingle(S, e.TachometerMax);
        WriteSensor(S, e.Temperature);
        WriteSingle(S, e.TemperatureMin);
        WriteSingle(S, e.TemperatureMax);
        S.WriteU8(e.PowerType);
        WriteSensor(S, e.Amperemeter);
        WritePadding(S, 3);
        WriteSingle(S, e.AmperemeterMin);
        WriteSingle(S, e.AmperemeterMax);
    }
    S.Write(Servos);
}

TQuelmDroneSensors TQuelmDroneSensors::Decode(TStream& S)
{
    TQuelmDroneSensors d;
    d.Size = ReadSize(S);
    // d starts default-built, and each field is overwritten in the exact order Encode wrote it.
    for (TSensorInformation* role : d.Roles()) {
        *role = ReadSensor(S);
        if (role == &d.Altimeters.Hygrometer)
            d.Altimeters.MaxRadarAltimeterAltitude = ReadSingle(S);
    }
    for (TPowerSource& p : d.PowerSources) {
        // The type byte is cast without a range check, so an unknown value is kept as it was read.
        p.PowerType = static_cast<TPowerSourceType>(S.ReadU8());
        p.Sensor = ReadSensor(S);
        SkipPadding(S, 3);
        p.Min = ReadSingle(S);
        p.Max = ReadSingle(S);
    }
    for (TEngine& e : d.Engines) {
        e.Tachometer = ReadSensor(S);
        e.TachometerMin = ReadSingle(S);
        e.TachometerMax = ReadSingle(S);
        e.Temperature = ReadSensor(S);
        e.TemperatureMin = ReadSingle(S);
        e.TemperatureMax = ReadSingle(S);
        e.PowerType = static_cast<TPowerSourceType>(S.ReadU8());
        e.Amperemeter = ReadSensor(S);
        SkipPadding(S, 3);
        e.AmperemeterMin = ReadSingle(S);
        e.AmperemeterMax = ReadSingle(S);
    }
    S.Read(d.Servos);
    return d;
}

// ---------------------------------------------------------------------------------------------------

void TQuelmDroneSpecifications::Encode(TStream& S) const
{
    // 4 + 4 + 1 + 3 padding + 4 + 4 gives BlockSize 20.
    WriteSize(S, Size);
    WriteSingle(S, AbsoluteCeiling);
    S.WriteU8(DroneType);
    WritePadding(S, 3);
    WriteSingle(S, StallAirSpeed);
    WriteSingle(S, MaxAirSpeed);
}

TQuelmDroneSpecifications TQuelmDroneSpecifications::Decode(TStream& S)
{
    TQuelmDroneSpecifications d;
    d.Size = ReadSize(S);
    d.AbsoluteCeiling = ReadSingle(S);
    d.DroneType = static_cast<TDroneType>(S.ReadU8());
    SkipPadding(S, 3);
    d.StallAirSpeed = ReadSingle(S);
    d.MaxAirSpeed = ReadSingle(S);
    return d;
}

namespace {

// Each camera takes 28 bytes: a 16-byte ID, two one-byte fields, 2 bytes of padding and two
// floats; two cameras plus Size give BlockSize 60.
void WriteCamera(TStream& S, const TQuelmMediaInformation& M)
{
    WriteGuid(S, M.ID);
    S.WriteU8(M.MediaTypes);
    S.WriteU8(M.OpticalFormat);
    WritePadding(S, 2);
    WriteSingle(S, M.OverScan);
    WriteSingle(S, M.Focal);
}

TQuelmMediaInformation ReadCamera(TStream& S)
{
    TQuelmMediaInformation m;
    m.ID = ReadGuid(S);
    m.MediaTypes = S.ReadU8();
    m.OpticalFormat = static_cast<TOpticalFormat>(S.ReadU8());
    SkipPadding(S, 2);
    m.OverScan = ReadSingle(S);
    m.Focal = ReadSingle(S);
    return m;
}

} // namespace

void TQuelmDroneMedias::Encode(TStream& S) const
{
    WriteSize(S, Size);
    WriteCamera(S, PilotCamera);
    WriteCamera(S, CopilotCamera);
}

TQuelmDroneMedias TQuelmDroneMedias::Decode(TStream& S)
{
    TQuelmDroneMedias d;
    d.Size = ReadSize(S);
    d.PilotCamera = ReadCamera(S);
    d.CopilotCamera = ReadCamera(S);
    return d;
}

void TQuelmDroneAlarms::Encode(TStream& S) const
{
    WriteSize(S, Size);
    // The five floats follow Size in this order, and Decode lists the same members in the same
    // order: 4 + 20 = BlockSize 24.
    for (const float f : {MinSpeed, MinAltitude, ReactionTime, LowAltitude, LowFuel})
        WriteSingle(S, f);
}

TQuelmDroneAlarms TQuelmDroneAlarms::Decode(TStream& S)
{
    TQuelmDroneAlarms d;
    d.Size = ReadSize(S);
    for (float* f : {&d.MinSpeed, &d.MinAltitude, &d.ReactionTime, &d.LowAltitude, &d.LowFuel})
        *f = ReadSingle(S);
    return d;
}
