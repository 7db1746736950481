#pragma once
// The data source that fills one data set from the live MAVLink protocol. It follows the protocol's events,
// turns the vehicle state they announce into readings under property keys in the units the device sensors
// expect, and derives the data set's state from the link status and the vehicle's sensor health. A set of
// TMAVSensor flags chooses what it publishes: the application makes one source per sensor role, all on
// one protocol and, as a rule, all subscribed to the protocol's event proxy.
//
// Handlers run on the protocol's client thread; InitializeData runs on the thread that connects the data
// set and calls them itself. Readings of one event go into one data transaction, so that three-axis sensors see them together.

#include "Velt.Sensor.Providers.h"
#include "MAVLink.h"
#include "Velt.MAVLink.Event.h"
#include "Velt.Sensor.Modes.h"
#include "Velt.Sensor.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

enum TMAVSensor : std::uint8_t {
    mavsLinearAcceleration,
    mavsLinearVelocity,
    mavsComputedLinearVelocity,
    mavsComputedAngularAcceleration,
    mavsAngularVelocity,
    mavsAttitudeVelocity,
    mavsMagneticFields,
    mavsComputedMagneticCompass,
    mavsIMU,
    mavsAttitude,
    mavsRelativeAltitude,
    mavsRadarAltitude,
    mavsPressure,
    mavsDifferentialPressure,
    mavsTemperature,
    mavsGPS,
    mavsVoltage,
    mavsAmperage,
    mavsCPULoad,
    mavsBatteryCapacity,
    mavsAirSpeed,
    mavsVerticalSpeed,
    mavsGroundSpeed,
    mavsFMS,
    mavsAutoPilot,
    mavsLocalRSSI,
};
using TMAVSensors = TEnumSet<TMAVSensor, std::uint32_t>;

// The custom modes of the autopilots flying today, by vehicle type (copters, planes, rovers and boats;
// any other type has the plane's), and the application's modes, both ways. A vehicle mode the application
// has no name for shows as Manual; an application mode the vehicle has no counterpart for is never sent.
// Recordings hold the application's modes, so these tables can follow the autopilots without breaking files.
TAutoPilotMode AutoPilotModeOf(TMAVType Type, std::uint32_t CustomMode) noexcept;
std::optional<std::uint32_t> CustomModeOf(TMAVType Type, TAutoPilotMode Mode) noexcept;
// The vehicle's own name of one of its custom modes ("ALT_HOLD"), or the number as text.
std::string CustomModeName(TMAVType Type, std::uint32_t CustomMode);
// The custom mode the vehicle names Name, without regard to case ("alt_hold").
std::optional<std::uint32_t> CustomModeByName(TMAVType Type, std::string_view Name);
TComputerState ComputerStateOf(TMAVState State) noexcept;
// Headings of the magnetic field's components, in radians of a full turn: 2π × component ÷ |field|.
std::array<double, 3> MagneticFieldsToCompass(double X, double Y, double Z) noexcept;


class TMAVLinkSensorDataSource : public TCustomSensorDataSource, public IMAVLinkEvent {
public:
    // Without a proxy the source sets the protocol's event slots itself, and a flag set that would publish
    // twice to the same readings raises Exception "Incompatible sensors".
    TMAVLinkSensorDataSource(TSensorDataSet& DataSet, const TGUID& SensorCategory, const TGUID& SensorType, const TGUID& SensorID,
                             TMAVSensors MAVLinkSensors, TMAVLinkProtocol& MAVLink, TMAVLinkEventProxy* EventProxy);
    ~TMAVLinkSensorDataSource() override;

    // ---- Data source ----
    void InitializeData(TSensorDataDataList& List) override;
    HRESULT Connect() override;
    HRESULT Disconnect() override;
    std::uint32_t GetState() const override;
    std::int32_t GetReportInterval() override;
    std::string GetName() override;
    TGUID GetSensorCategory() override { return FSensorCategory; }
    TGUID GetSensorType() override { return FSensorType; }
    TGUID GetSensorID() override { return FSensorID; }
    TGUID GetProviderID() override { return MAVLinkProviderID; }
    void SetReportInterval(std::int32_t Milliseconds) override;

    TMAVLinkProtocol& MAVLink() const noexcept { return FMAVLink; }
    TMAVSensors MAVLinkSensors() const noexcept { return FMAVLinkSensors; }
    float MaxSonarAltitude() const noexcept { return FMaxSonarAltitude; }
    void SetMaxSonarAltitude(float Metres) noexcept { FMaxSonarAltitude = Metres; }
    // Home on the Earth-centred frame, in the sensors' device axes.
    std::array<double, 3> HomePosition() const;
    bool SonarEnabled() const { return IsAttributeEnabled("SONAR_ENABLE"); }
    bool CompasEnabled() const { return IsAttributeEnabled("MAG_ENABLE"); }
    bool AirSpeedEnabled() const { return IsAttributeEnabled("ARSPD_ENABLE"); }
    void ResetComputedData();

    // ---- Protocol events ----
    void ConnectionInitialized(TCustomProtocol& Protocol) override;
    void DeviceDisconnected(TCustomProtocol& Protocol) override;
    void DeviceStatusChanged(TCustomProtocol& Protocol) override;
    void SensorAvailableChanged(TMAVLinkProtocol& MAVLink, TMAVLinkSensor Sensor) override;
    void SensorEnabledChanged(TMAVLinkProtocol& MAVLink, TMAVLinkSensor Sensor) override;
    void SensorOperationalChanged(TMAVLinkProtocol& MAVLink, TMAVLinkSensor Sensor) override;
    void AttributesLoaded(TMAVLinkProtocol& MAVLink) override;
    void HomeLocationChanged(TMAVLinkProtocol& MAVLink, double Longitude, double Latitude, double Altitude) override;
    void UpdateRateChanged(TMAVLinkProtocol& MAVLink, TMAVDataStream DataStream) override;

    void MagnetometerChanged(TMAVLinkProtocol& MAVLink, TTimeStamp TimeStamp, std::uint32_t Duration) override;
    void GyrometerChanged(TMAVLinkProtocol& MAVLink, TTimeStamp TimeStamp, std::uint32_t Duration) override;
    void AccelerometerChanged(TMAVLinkProtocol& MAVLink, TTimeStamp TimeStamp, std::uint32_t Duration) override;
    void AttitudeChanged(TMAVLinkProtocol& MAVLink, TTimeStamp TimeStamp, std::uint32_t Duration) override;
    void AttitudeVelocityChanged(TMAVLinkProtocol& MAVLink, TTimeStamp TimeStamp, std::uint32_t Duration) override;
    void GPSChanged(TMAVLinkProtocol& MAVLink, TTimeStamp TimeStamp, std::uint32_t Duration) override;
    void GPSStatusChanged(TMAVLinkProtocol& MAVLink) override;
    void IMUChanged(TMAVLinkProtocol& MAVLink, TTimeStamp TimeStamp, std::uint32_t Duration) override;
    void LinearVelocityChanged(TMAVLinkProtocol& MAVLink, TTimeStamp TimeStamp, std::uint32_t Duration) override;
    void AltitudeChanged(TMAVLinkProtocol& MAVLink, TTimeStamp TimeStamp, std::uint32_t Duration) override;
    void AbsPressureChanged(TMAVLinkProtocol& MAVLink, TTimeStamp TimeStamp, std::uint32_t Duration) override;
    void DiffPressureChanged(TMAVLinkProtocol& MAVLink, TTimeStamp TimeStamp, std::uint32_t Duration) override;
    void TemperatureChanged(TMAVLinkProtocol& MAVLink, TTimeStamp TimeStamp, std::uint32_t Duration) override;
    void CPULoadChanged(TMAVLinkProtocol& MAVLink) override;
    void LocalRSSIChanged(TMAVLinkProtocol& MAVLink) override;
    void VoltageBatteryChanged(TMAVLinkProtocol& MAVLink) override;
    void CurrentBatteryChanged(TMAVLinkProtocol& MAVLink) override;
    void BatteryCapacityChanged(TMAVLinkProtocol& MAVLink) override;
    void AirSpeedChanged(TMAVLinkProtocol& MAVLink) override;
    void VerticalSpeedChanged(TMAVLinkProtocol& MAVLink) override;
    void SystemStatusChanged(TMAVLinkProtocol& MAVLink) override;
    void OperatingModesChanged(TMAVLinkProtocol& MAVLink) override;
    void AutoPilotModeChanged(TMAVLinkProtocol& MAVLink) override;
    void NavigationSolutionChanged(TMAVLinkProtocol& MAVLink) override;
    void MissionLoaded(TMAVLinkProtocol& MAVLink) override;
    void MissionDeleted(TMAVLinkProtocol& MAVLink) override;
    void MissionItemChanged(TMAVLinkProtocol& MAVLink, const TMAVMissionItemMsg& MissionItem) override;
    void MissionItemActivated(TMAVLinkProtocol& MAVLink, const TMAVMissionItemMsg& MissionItem) override;
    void WaypointReached(TMAVLinkProtocol& MAVLink, const TMAVMissionItemMsg& MissionItem) override;
    void AttributeChanged(TMAVLinkProtocol& MAVLink, TCustomAttribute& Attribute) override;

protected:
    // No protocol event reaches the source after this returns. A derived source calls it first in its
    // destructor: an event must not find the object half destroyed.
    void StopEvents() noexcept;
    void StopForDataSet() noexcept override { StopEvents(); }
    virtual TAutoPilotMode GetAutoPilotMode();
    // Raises the protocol's rate of every stream the flags need to at least Rate (Hz); never lowers one,
    // since sources share the streams.
    virtual void RequestUpdateRate(std::int32_t Rate);
    virtual std::int32_t GetMaxUpdateRate() const;
    bool Has(std::uint32_t Mask) const noexcept { return (FMAVLinkSensors.Bits() & Mask) != 0; }
    bool Has(TMAVSensor Sensor) const noexcept { return FMAVLinkSensors.Contains(Sensor); }
    // Stores State and hands it to the data set when it differs from the data set's.
    void UpdateState(std::uint32_t State);
    void Publish(const TPropertyKey& Key, const TVariant& Value, TTimeStamp TimeStamp,
                 const TPropertyKey& SubKey = NullPropertyKey);

private:
    void CheckCompatibility() const;
    void WireProtocolEvents();
    bool IsAttributeEnabled(const char* Name) const;
    void PublishMissionItem(const TMAVMissionItemMsg& Item);
    void PublishRegister(int Index, TCustomAttribute& Attribute, TTimeStamp TimeStamp);
    void PublishMission();
    void DoAltitude(TTimeStamp TimeStamp);

    TMAVLinkProtocol& FMAVLink;
    TMAVLinkEventProxy* FMAVLinkEventProxy;
    // Events reach this source through it, so that none arrives once the source is going.
    std::shared_ptr<TMAVLinkEventForwarder> FForwarder = std::make_shared<TMAVLinkEventForwarder>(*this);
    const TGUID FSensorCategory, FSensorType, FSensorID;
    const TMAVSensors FMAVLinkSensors;
    std::atomic<float> FMaxSonarAltitude{0};
    std::array<double, 3> FHomePosition{};   // under FSync
    std::atomic<float> FAltitudeOffset{0};
    std::atomic<bool> FAttributeLoaded{false};

    // Values computed from successive messages
    std::mutex FComputeLock;
    std::array<double, 3> FLinearVelocities{};    // m/s
    std::array<double, 3> FLastAcceleration{};    // m/s², for the trapezoid rule
    bool FHasLastAcceleration = false;
    std::array<double, 3> FAngularVelocities{};   // degrees/s
};
