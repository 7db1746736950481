#pragma once
// The configuration in force when a session was recorded, kept in its record catalog so that a playback
// shows the session as it was seen: the display, the sensor roles of the drone, its ceiling and speeds, its
// cameras and its alarms. Each block starts with its own size, by which a reader knows its layout.

#include "Velt.Record.Catalog.h"

#include <array>
#include <vector>

constexpr TGUID QuelmInformationsID{0x72CD8B34, 0x4338, 0x40D5, {0x88, 0xB2, 0xBC, 0x57, 0x32, 0x5C, 0x0F, 0xB1}};
constexpr TGUID QuelmDroneSensorsID{0x8B837B3F, 0x47E3, 0x41A3, {0xB5, 0x5E, 0xD5, 0x63, 0x19, 0xF5, 0x28, 0xDE}};
constexpr TGUID QuelmDroneSpecificationsID{0x70301DB9, 0x9B99, 0x4E66, {0xB6, 0x71, 0x65, 0x57, 0x84, 0x12, 0xDC, 0xBF}};
constexpr TGUID QuelmDroneMediasID{0x7814BD33, 0x5DA5, 0x4726, {0xB8, 0xAC, 0x56, 0x4F, 0x34, 0x61, 0x87, 0x08}};
constexpr TGUID QuelmDroneAlarmsID{0x6870A114, 0x4C21, 0x4E7B, {0xA5, 0xA6, 0xB2, 0x7A, 0x38, 0x55, 0x23, 0x75}};

enum TQuelmType : std::uint8_t { otNone = 0, otDigital = 1, otAnalog = 2 };
enum TQuelmGaugeType : std::uint8_t { gtSpeedometer, gtAmperemeter, gtVoltmeter, gtFuel, gtTachometer };
using TQuelmGaugeTypes = std::uint8_t;   // bit n: the gauge n
// The HUD's instruments, in bit order.
enum THUDInstrumentType : std::uint8_t {
    itFLIR, itWaterLine, itVelocityVector, itGuidanceMarker, itPitchLadder, itWarning, itCompas, itSpeedIndicator,
    itIndicatedAirSpeed, itGroundSpeed, itAltimeter, itRadarAltimeter, itVariometer, itCameraSpace, itCompasInfo,
    itGPSInfo, itOperatingModeInfo, itFlightModeInfo, itLineOfSight
};
using THUDInstrumentTypes = std::uint32_t;   // bit n: the instrument n

struct TGaugeProperties {
    float Scale = 0;
    std::int32_t X = 0, Y = 0;   // position
    friend bool operator==(const TGaugeProperties&, const TGaugeProperties&) = default;
};

// The display. Only the part of its type is stored: digital and analog share their bytes.
struct TQuelmInformations {
    static constexpr int BlockSize = 72;
    std::int32_t Size = BlockSize;
    bool IMUEnabled = false;
    TQuelmType QuelmType = otNone;
    struct TDigital {
        float Alpha = 0;
        std::uint32_t Color = 0;   // 0x00BBGGRR
        float LeftPanel = 0, RightPanel = 0, TopPanel = 0, BottomPanel = 0;
        THUDInstrumentTypes Instruments = 0;
        float SpeedRange = 0, VerticalSpeedRange = 0, AltitudeRange = 0;
        friend bool operator==(const TDigital&, const TDigital&) = default;
    } Digital;
    struct TAnalog {
        TQuelmGaugeTypes Gauges = 0;
        bool ShowWaypointDirection = false;
        TGaugeProperties Speedometer, Amperemeter, Tachometer, Voltmeter, FuelMeter;
        friend bool operator==(const TAnalog&, const TAnalog&) = default;
    } Analog;

    void Encode(TStream& S) const;
    static TQuelmInformations Decode(TStream& S);
    friend bool operator==(const TQuelmInformations&, const TQuelmInformations&) = default;
};

// The data source serving a sensor role, and the sensor; a null provider leaves the role unserved.
struct TSensorInformation {
    TGUID Provider, ID;
    friend bool operator==(const TSensorInformation&, const TSensorInformation&) = default;
};

enum TPowerSourceType : std::uint8_t { pstNone = 0, pstElectrical = 1, pstGlow = 2, pstGas = 3 };

struct TPowerSource {
    TPowerSourceType PowerType = pstNone;
    TSensorInformation Sensor;   // the voltmeter of an electrical source, the fuel sensor of the others
    float Min = 0, Max = 0;      // volts for an electrical source
    friend bool operator==(const TPowerSource&, const TPowerSource&) = default;
};

struct TEngine {
    TSensorInformation Tachometer;
    float TachometerMin = 0, TachometerMax = 0;
    TSensorInformation Temperature;
    float TemperatureMin = 0, TemperatureMax = 0;
    TPowerSourceType PowerType = pstNone;
    TSensorInformation Amperemeter;
    float AmperemeterMin = 0, AmperemeterMax = 0;
    friend bool operator==(const TEngine&, const TEngine&) = default;
};

// The sensor roles of the drone.
struct TQuelmDroneSensors {
    static constexpr int BlockSize = 3820;
    std::int32_t Size = BlockSize;
    TSensorInformation FMS, AutoPilot;
    struct TINS {
        TSensorInformation GPS, IMU, AHRS, Accelerometer, Velocimeter, Gyrometer;
        friend bool operator==(const TINS&, const TINS&) = default;
    } INS;
    struct TAltimeters {
        TSensorInformation BaroAltimeter, RadarAltimeter, Thermometer, Hygrometer;
        float MaxRadarAltimeterAltitude = 0;   // metres
        friend bool operator==(const TAltimeters&, const TAltimeters&) = default;
    } Altimeters;
    struct TSpeedometers {
        TSensorInformation Variometer, AirSpeed, Anemometer, DynamicAirPressure, ImpactAirPressure;
        friend bool operator==(const TSpeedometers&, const TSpeedometers&) = default;
    } Speedometers;
    TSensorInformation Barometer, Compass;
    struct TCommunications {
        TSensorInformation MediaRSSI, LocalDataRSSI, RemoteDataRSSI;
        friend bool operator==(const TCommunications&, const TCommunications&) = default;
    } Communications;
    std::array<TPowerSource, 3> PowerSources;
    std::array<TEngine, 8> Engines;
    std::array<std::uint8_t, 1984> Servos{};   // no layout of its own: kept as read, zero when new

    void Encode(TStream& S) const;
    static TQuelmDroneSensors Decode(TStream& S);
    // The 22 roles served by one sensor each, in the stored order (the power sources and engines have
    // their own sensors besides).
    std::vector<TSensorInformation*> Roles();
    std::vector<const TSensorInformation*> Roles() const;
    friend bool operator==(const TQuelmDroneSensors&, const TQuelmDroneSensors&) = default;

private:
    template <class TSelf>
    static auto RolesOf(TSelf& Self)
    {
        return std::vector{&Self.FMS, &Self.AutoPilot, &Self.INS.GPS, &Self.INS.IMU, &Self.INS.AHRS, &Self.INS.Accelerometer,
                           &Self.INS.Velocimeter, &Self.INS.Gyrometer, &Self.Altimeters.BaroAltimeter,
                           &Self.Altimeters.RadarAltimeter, &Self.Altimeters.Thermometer, &Self.Altimeters.Hygrometer,
                           &Self.Speedometers.Variometer, &Self.Speedometers.AirSpeed, &Self.Speedometers.Anemometer,
                           &Self.Speedometers.DynamicAirPressure, &Self.Speedometers.ImpactAirPressure, &Self.Barometer,
                           &Self.Compass, &Self.Communications.MediaRSSI, &Self.Communications.LocalDataRSSI,
                           &Self.Communications.RemoteDataRSSI};
    }
};

enum TDroneType : std::uint8_t {
    dtUndefined, dtRover, dtBoat, dtSubmarine, dtAircraft, dtRocket, dtAirplane, dtHeliCopter, dtMultiCopter
};

struct TQuelmDroneSpecifications {
    static constexpr int BlockSize = 20;
    std::int32_t Size = BlockSize;
    float AbsoluteCeiling = 0;   // metres
    TDroneType DroneType = dtUndefined;
    float StallAirSpeed = 0, MaxAirSpeed = 0;   // metres per second

    void Encode(TStream& S) const;
    static TQuelmDroneSpecifications Decode(TStream& S);
    friend bool operator==(const TQuelmDroneSpecifications&, const TQuelmDroneSpecifications&) = default;
};

struct TQuelmMediaInformation {
    TGUID ID;
    TVeltMediaTypes MediaTypes = 0;
    TOpticalFormat OpticalFormat = ofUnknown;
    float OverScan = 0, Focal = 0;
    friend bool operator==(const TQuelmMediaInformation&, const TQuelmMediaInformation&) = default;
};

struct TQuelmDroneMedias {
    static constexpr int BlockSize = 60;
    std::int32_t Size = BlockSize;
    TQuelmMediaInformation PilotCamera, CopilotCamera;

    void Encode(TStream& S) const;
    static TQuelmDroneMedias Decode(TStream& S);
    friend bool operator==(const TQuelmDroneMedias&, const TQuelmDroneMedias&) = default;
};

struct TQuelmDroneAlarms {
    static constexpr int BlockSize = 24;
    std::int32_t Size = BlockSize;
    float MinSpeed = 0;       // metres per second
    float MinAltitude = 0;    // metres
    float ReactionTime = 0;   // seconds
    float LowAltitude = 0;    // metres
    float LowFuel = 0;        // percent

    void Encode(TStream& S) const;
    static TQuelmDroneAlarms Decode(TStream& S);
    friend bool operator==(const TQuelmDroneAlarms&, const TQuelmDroneAlarms&) = default;
};
