#pragma once
// The protocol the application creates for a vehicle: the MAVLink protocol with the autopilot's own
// messages (sensor offsets, memory, attitude estimator, radio), the dynamic air pressure derived from the
// air speed, a change of the active mission item counted as reaching the item left, and the serial line
// format these autopilots use.

#include "Velt.MAVLink.h"

#include <mutex>

enum : std::uint8_t {
    MAVLINK_MSG_ID_SENSOR_OFFSETS = 150,
    MAVLINK_MSG_ID_MEMINFO = 152,
    MAVLINK_MSG_ID_AHRS = 163,
    MAVLINK_MSG_ID_SIMSTATE = 164,
    MAVLINK_MSG_ID_HWSTATUS = 165,
    MAVLINK_MSG_ID_WIND = 168,
};

struct TAPMVector3f {
    float X = 0, Y = 0, Z = 0;
    friend bool operator==(const TAPMVector3f&, const TAPMVector3f&) = default;
};

struct TAPMSensorOffsetsMsg {
    static constexpr std::uint8_t Size = 42;
    float MagDeclination = 0;   // radians
    std::int32_t RawPress = 0, RawTemp = 0;
    struct TCalibration {
        TAPMVector3f Gyro, Accel;
        std::int16_t MagOfsX = 0, MagOfsY = 0, MagOfsZ = 0;
        friend bool operator==(const TCalibration&, const TCalibration&) = default;
    } Calibration;
    static TAPMSensorOffsetsMsg Decode(std::span<const std::uint8_t> Payload);
};

// The attitude estimator's state: gyro drift estimates (rad/s) and error averages. Not the attitude.
struct TAPMAHRSMsg {
    static constexpr std::uint8_t Size = 28;
    float OmegaIX = 0, OmegaIY = 0, OmegaIZ = 0, AccelWeight = 0, RenormVal = 0, ErrorRollPitch = 0, ErrorYaw = 0;
    static TAPMAHRSMsg Decode(std::span<const std::uint8_t> Payload);
    friend bool operator==(const TAPMAHRSMsg&, const TAPMAHRSMsg&) = default;
};

// The telemetry radio's link, as RADIO and RADIO_STATUS report it (the same nine bytes).
struct TAPMRadioMsg {
    static constexpr std::uint8_t Size = 9;
    std::uint16_t RXErrors = 0, Fixed = 0;
    std::uint8_t RSSI = 0, RemoteRSSI = 0, TXBuffer = 0, Noise = 0, RemoteNoise = 0;
    static TAPMRadioMsg Decode(std::span<const std::uint8_t> Payload);
    friend bool operator==(const TAPMRadioMsg&, const TAPMRadioMsg&) = default;
};

class TAPMProtocol;
using TAPMEvent = std::function<void(TAPMProtocol& APM)>;

// The air-speed ratio the autopilot uses when ARSPD_RATIO is not known.
constexpr float DefaultAirSpeedRatio = 1.9936f;

class TAPMProtocol : public TMAVLinkProtocol {
public:
    explicit TAPMProtocol(TThreadPtr<TCustomClientThread> Client);
    ~TAPMProtocol() override;

    std::uint32_t FreeMemory() const noexcept { return FFreeMemory.load(std::memory_order_relaxed); }   // bytes
    TAPMSensorOffsetsMsg SensorOffsets() const;
    float MagneticDeclination() const { return SensorOffsets().MagDeclination; }
    TAPMRadioMsg Radio() const;
    TAPMAHRSMsg AHRS() const;
    // Pa: what the differential pressure sensor reads at the current air speed, the autopilot's own
    // relation inverted (air speed² = ratio × pressure).
    float DynamicAirPressure() const noexcept { return FDynamicAirPressure.load(std::memory_order_relaxed); }
    // ARSPD_RATIO's value as the vehicle last reported it, else DefaultAirSpeedRatio.
    float AirSpeedRatio() const;

    // Raised on the client thread.
    TAPMEvent OnFreeMemoryChanged, OnSensorCalibrationsChanged, OnMagneticDeclinationChanged, OnAHRSChanged,
        OnDynamicAirPressureChanged, OnRadioChanged;

protected:
    void DoSetupClient() override;
    HRESULT DoInitializeConnection() override;
    bool ProcessMessage(const TMAVFrameView& Frame) override;
    void DoAttributesLoaded() override;
    void DoMissionItemActivated(int Index) override;
    void DoAirSpeedChanged() override;

private:
    void HandleSensorOffsets(const TMAVFrameView& Frame);
    void HandleMemInfo(const TMAVFrameView& Frame);
    void HandleAHRS(const TMAVFrameView& Frame);
    void HandleRadio(const TMAVFrameView& Frame);
    void RaiseAPM(const TAPMEvent& Event);

    std::atomic<std::uint32_t> FFreeMemory{0};
    mutable std::mutex FRecordsLock;   // the three records
    TAPMSensorOffsetsMsg FSensorOffsets;
    TAPMRadioMsg FRadio;
    TAPMAHRSMsg FAHRS;
    std::atomic<float> FDynamicAirPressure{0};
};
