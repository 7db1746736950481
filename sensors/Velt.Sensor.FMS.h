#pragma once
// The vehicle's flight management system and its autopilot, as two device sensors. The FMS sensor follows
// the flight computer's state, arming, the mission and its items, and the vehicle's parameters as
// registers; the autopilot sensor follows the autopilot mode, the modes the vehicle offers and the
// navigation solution. Both read what the MAVLink source publishes for its FMS and autopilot flags, live or
// played back, and the unit names the modes and computer states for display.
//
// Handlers run on the thread that updates the data set; events are raised there after FSync is released.
// Strings, arrays and 64-bit values are read under FSync, the rest are single atomic words.

#include "System.List.Attribute.h"
#include "Velt.Sensor.Modes.h"
#include "Velt.Sensor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// "Unknown", "Manual", ... "Fly by wire"; "Invalid" for a value outside the enumeration.
std::string AutoPilotModeName(TAutoPilotMode Mode);
// "Unknown", "Boot", ... "OffLine"; "Invalid" for a value outside the enumeration.
std::string ComputerStateName(TComputerState State);

// A vehicle parameter: values tagged by an identifier whose first 8 bytes hold the register index and
// last 8 bytes the value index, each a little-endian 64-bit number. Aliases, since the attribute classes
// are final and a register adds nothing to them.
using TFMSRegister = TVariantAttribute;
using TFMSRegisters = TAttributes;
using TMissionNames = std::vector<std::string>;

class TFlightManagementSystemSensor;
class TAutoPilotSensor;

using TFMSSensorEvent = std::function<void(TFlightManagementSystemSensor& Sensor, TTimeStamp TimeStamp)>;
using TFMSMissionItemEvent =
    std::function<void(TFlightManagementSystemSensor& Sensor, TTimeStamp TimeStamp, std::uint16_t ItemIndex)>;
using TFMSRegisterEvent =
    std::function<void(TFlightManagementSystemSensor& Sensor, TTimeStamp TimeStamp, TFMSRegister& FMSRegister)>;
using TAPSensorEvent = std::function<void(TAutoPilotSensor& Sensor, TTimeStamp TimeStamp)>;

class TFlightManagementSystemSensor : public TCustomDeviceSensor {
public:
    explicit TFlightManagementSystemSensor(TSensorDataSet& DataSet);
    ~TFlightManagementSystemSensor() override;

    void EndTransaction(TTimeStamp TimeStamp) override;
    // Derived from the computer state: a vehicle on standby reports access denied while its link is fine;
    // an active or unknown one reports the link's state.
    std::uint32_t GetState() const override;
    // Stores the link's state; raises OnComputerStateChanged when the derived state is not the one given.
    std::uint32_t SetState(TTimeStamp TimeStamp, std::uint32_t LinkState) override;
    void Reset() override;
    void DataAdded(TSensorData& Data) override;
    void DataChanged(TSensorData& Data) override;

    // The last computer-state reading while the link is ready; otherwise what the link's state says.
    TComputerState GetComputerState() const;
    TComputerState ComputerState() const { return GetComputerState(); }
    bool MotorsArmed() const noexcept { return FMotorsArmed.load(std::memory_order_relaxed); }
    std::uint16_t MissionItemCount() const noexcept { return FMissionItemCount.load(std::memory_order_relaxed); }
    TMissionNames GetMissions() const;
    TMissionNames Missions() const { return GetMissions(); }
    std::string GetMissionName() const;
    std::string MissionName() const { return GetMissionName(); }
    std::int32_t ActiveMissionItemIndex() const noexcept { return FActiveMissionItemIndex.load(std::memory_order_relaxed); }
    std::int32_t LastWaypointReachedIndex() const noexcept { return FLastWaypointReachedIndex.load(std::memory_order_relaxed); }
    // Thread-safe; take its lock to read a register's values.
    TFMSRegisters& Registers() const noexcept { return *FRegisters; }

    // A sub-reading of mission item ItemIndex (latitude, longitude, altitude, name, parameters); empty when
    // the data set has none.
    TVariant GetMissionItemValue(std::uint16_t ItemIndex, const TPropertyKey& PropertyKey) const;
    // The item's kind; 0 when the data set has none.
    std::int32_t GetMissionItem(std::uint16_t Index) const;

    TFMSSensorEvent OnComputerStateChanged;
    TFMSSensorEvent OnMotorsArmed;
    TFMSSensorEvent OnMissionChanged;
    TFMSSensorEvent OnMissionItemActivated;
    TFMSSensorEvent OnWaypointReached;
    TFMSMissionItemEvent OnMissionItemChanged;
    TFMSRegisterEvent OnRegisterValueChanged;
    TFMSRegisterEvent OnRegisterValuesLoaded;
    TFMSSensorEvent OnRegistersLoaded;

protected:
    // Each calls its event when it is assigned.
    virtual void DoComputerStateChanged(TTimeStamp TimeStamp);
    virtual void DoMotorsArmed(TTimeStamp TimeStamp);
    virtual void DoMissionChanged(TTimeStamp TimeStamp);
    virtual void DoMissionItemActivated(TTimeStamp TimeStamp);
    virtual void DoWaypointReached(TTimeStamp TimeStamp);
    virtual void DoMissionItemChanged(TTimeStamp TimeStamp, std::uint16_t ItemIndex);
    virtual void DoRegisterValueChanged(TTimeStamp TimeStamp, TFMSRegister& FMSRegister);
    virtual void DoRegisterValuesLoaded(TTimeStamp TimeStamp, TFMSRegister& FMSRegister);
    virtual void DoRegistersLoaded(TTimeStamp TimeStamp);

private:
    bool BindReading(TSensorData& Data);
    void ChangeComputerState(TTimeStamp TimeStamp, TComputerState Value);
    void ChangeMissions(const TVariant& Value);
    void MissionItemChanged(const TSensorData& Data);
    void RegisterChanged(const TSensorData& Data);
    void RegisterValueChanged(const TSensorData& Data, std::uint32_t RegisterIndex, std::uint32_t ValueIndex);
    void ChangeRegisterCount(TTimeStamp TimeStamp, std::int32_t Count);
    // The register named Name, created with the identifier (0, RegisterIndex) when there is none.
    TFMSRegister& EnsureRegister(TTimeStamp TimeStamp, const std::string& Name, std::uint32_t RegisterIndex);

    std::atomic<TComputerState> FComputerState{TComputerState::Unknown};
    std::atomic<bool> FMotorsArmed{false};
    std::atomic<std::uint16_t> FMissionItemCount{0};
    TMissionNames FMissions;   // under FSync
    std::string FMissionName;   // under FSync
    std::atomic<std::int32_t> FActiveMissionItemIndex{-1};
    std::atomic<std::int32_t> FLastWaypointReachedIndex{-1};
    std::unique_ptr<TFMSRegisters> FRegisters;
    std::int32_t FRegisterCount = 0;   // source thread only
    std::vector<bool> FMissionItemsChanged;   // under FSync: items waiting for the end of the transaction
    PSensorData FComputerStateData = nullptr, FMotorsArmedData = nullptr, FMissionNameData = nullptr,
                FActiveMissionItemIndexData = nullptr, FLastWaypointReachedIndexData = nullptr, FMissionItemCountData = nullptr,
                FMissionsData = nullptr, FRegisterCountData = nullptr;
};

class TAutoPilotSensor : public TCustomDeviceSensor {
public:
    explicit TAutoPilotSensor(TSensorDataSet& DataSet);

    void EndTransaction(TTimeStamp TimeStamp) override;
    void Reset() override;
    void DataAdded(TSensorData& Data) override;
    void DataChanged(TSensorData& Data) override;

    TAutoPilotMode AutoPilotMode() const noexcept { return FAutoPilotMode.load(std::memory_order_relaxed); }
    TAutoPilotModes SupportedAutoPilotModes() const noexcept { return FSupportedAutoPilotModes.load(std::memory_order_relaxed); }
    // The attitude the autopilot commands and the bearing it flies, as published.
    double Roll() const;
    double Pitch() const;
    double Bearing() const;
    float TargetBearing() const noexcept { return FTargetBearing.load(std::memory_order_relaxed); }
    float WaypointDistance() const noexcept { return FWaypointDistance.load(std::memory_order_relaxed); }
    float AltitudeError() const noexcept { return FAltitudeError.load(std::memory_order_relaxed); }
    float SpeedError() const noexcept { return FSpeedError.load(std::memory_order_relaxed); }
    float XTrackError() const noexcept { return FXTrackError.load(std::memory_order_relaxed); }

    TAPSensorEvent OnAutoPilotModeChanged;
    TAPSensorEvent OnSupportedAutoPilotModesChanged;
    // Once per data transaction, however many of its values changed.
    TAPSensorEvent OnNavigationSolutionChanged;

protected:
    virtual void DoAutoPilotModeChanged(TTimeStamp TimeStamp);
    virtual void DoSupportedAutoPilotModesChanged(TTimeStamp TimeStamp);
    virtual void DoNavigationSolutionChanged(TTimeStamp TimeStamp);

private:
    bool BindReading(TSensorData& Data);
    void ChangeValue(double& Field, const TSensorData& Data);
    void ChangeValue(std::atomic<float>& Field, const TSensorData& Data);
    void NavigationValueChanged(const TSensorData& Data);

    std::atomic<TAutoPilotMode> FAutoPilotMode{TAutoPilotMode::Unknown};
    std::atomic<TAutoPilotModes> FSupportedAutoPilotModes{};
    double FRoll = 0, FPitch = 0, FBearing = 0;   // under FSync
    std::atomic<float> FTargetBearing{0}, FWaypointDistance{0}, FAltitudeError{0}, FSpeedError{0}, FXTrackError{0};
    bool FNavigationSolutionChanged = false;   // source thread only: a change waits for the end of the transaction
    PSensorData FAutoPilotModeData = nullptr, FSupportedAutoPilotModesData = nullptr, FRollData = nullptr, FPitchData = nullptr,
                FBearingData = nullptr, FTargetBearingData = nullptr, FWaypointDistanceData = nullptr,
                FAltitudeErrorData = nullptr, FSpeedErrorData = nullptr, FXTrackErrorData = nullptr;
};
