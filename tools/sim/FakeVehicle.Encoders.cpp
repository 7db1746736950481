// The payloads of the telemetry the simulated vehicle streams.

#include "FakeVehicle.h"

// ---- Telemetry payloads ----------------------------------------------------------------------------------

std::vector<uint8_t> FakeEncode(const TFakeSysStatus& M)
{
    // Each encoder writes its fields in the order of its calls, and that order is the payload
    // layout the receiver reads back; fields run from widest to narrowest, as MAVLink puts them on
    // the wire, so moving one call shifts every later byte.
    TFakeWriter w;
    w.U32(M.SensorsPresent).U32(M.SensorsEnabled).U32(M.SensorsHealth).U16(M.Load).U16(M.VoltageBattery);
    w.I16(M.CurrentBattery).U16(M.DropRateComm).U16(M.ErrorsComm);
    // Every entry of ErrorsCount is written, so the array's size sets the payload length;
    // BatteryRemaining follows as the only signed byte.
    for (uint16_t e : M.ErrorsCount)
        w.U16(e);
    return w.I8(M.BatteryRemaining).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeAttitude& M)
{
    TFakeWriter w;
    w.U32(M.TimeBootMs).F32(M.Roll).F32(M.Pitch).F32(M.Yaw);
    return w.F32(M.RollSpeed).F32(M.PitchSpeed).F32(M.YawSpeed).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeGlobalPosition& M)
{
    TFakeWriter w;
    // The positions stay the integers the caller set, with no scaling here.
    w.U32(M.TimeBootMs).I32(M.Lat).I32(M.Lon).I32(M.Alt).I32(M.RelativeAlt);
    return w.I16(M.Vx).I16(M.Vy).I16(M.Vz).U16(M.Hdg).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeGPSRaw& M)
{
    TFakeWriter w;
    w.U64(M.TimeUSec).I32(M.Lat).I32(M.Lon).I32(M.Alt).U16(M.Eph).U16(M.Epv).U16(M.Vel).U16(M.Cog);
    return w.U8(M.FixType).U8(M.SatellitesVisible).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeGPSStatus& M)
{
    TFakeWriter w;
    w.U8(M.SatellitesVisible);
    // The five arrays go out column by column: all of Prn, then all of Used, and so on, never one
    // satellite's values together. Trailing zero bytes, such as unused satellite slots, are
    // trimmed later by FakeEncodeFrame when the frame is MAVLink 2.
    for (const auto* column : {&M.Prn, &M.Used, &M.Elevation, &M.Azimuth, &M.Snr})
        for (uint8_t b : *column)
            w.U8(b);
    return w.Take();
}

std::vector<uint8_t> FakeEncode(const TFakeVFRHud& M)
{
    TFakeWriter w;
    w.F32(M.Airspeed).F32(M.Groundspeed).F32(M.Alt).F32(M.Climb);
    // Heading is signed and Throttle unsigned, both 16 bits, after the four floats.
    return w.I16(M.Heading).U16(M.Throttle).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeRCChannelsRaw& M)
{
    TFakeWriter w;
    w.U32(M.TimeBootMs);
    // Every channel is written, so the size of Channels sets where Port and Rssi land.
    for (uint16_t c : M.Channels)
        w.U16(c);
    return w.U8(M.Port).U8(M.Rssi).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeRawIMU& M)
{
    TFakeWriter w;
    w.U64(M.TimeUSec).I16(M.XAcc).I16(M.YAcc).I16(M.ZAcc).I16(M.XGyro).I16(M.YGyro).I16(M.ZGyro);
    return w.I16(M.XMag).I16(M.YMag).I16(M.ZMag).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeScaledPressure& M)
{
    TFakeWriter w;
    // Temperature is the only 16-bit field, so it comes after the floats.
    return w.U32(M.TimeBootMs).F32(M.PressAbs).F32(M.PressDiff).I16(M.Temperature).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeNavControllerOutput& M)
{
    TFakeWriter w;
    w.F32(M.NavRoll).F32(M.NavPitch).F32(M.AltError).F32(M.AspdError).F32(M.XTrackError);
    return w.I16(M.NavBearing).I16(M.TargetBearing).U16(M.WpDist).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeRadioStatus& M)
{
    TFakeWriter w;
    w.U16(M.RxErrors).U16(M.Fixed).U8(M.Rssi).U8(M.RemRssi).U8(M.TxBuf);
    return w.U8(M.Noise).U8(M.RemNoise).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeSensorOffsets& M)
{
    TFakeWriter w;
    w.F32(M.MagDeclination).I32(M.RawPress).I32(M.RawTemp).F32(M.GyroCalX).F32(M.GyroCalY).F32(M.GyroCalZ);
    return w.F32(M.AccelCalX).F32(M.AccelCalY).F32(M.AccelCalZ).I16(M.MagOfsX).I16(M.MagOfsY).I16(M.MagOfsZ).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeMemInfo& M)
{
    return TFakeWriter().U16(M.BrkVal).U16(M.FreeMem).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeAHRS& M)
{
    TFakeWriter w;
    w.F32(M.OmegaIx).F32(M.OmegaIy).F32(M.OmegaIz).F32(M.AccelWeight);
    return w.F32(M.RenormVal).F32(M.ErrorRP).F32(M.ErrorYaw).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeHWStatus& M)
{
    return TFakeWriter().U16(M.Vcc).U8(M.I2CErr).Take();
}

std::vector<uint8_t> FakeEncode(const TFakeWind& M)
{
    return TFakeWriter().F32(M.Direction).F32(M.Speed).F32(M.SpeedZ).Take();
}
