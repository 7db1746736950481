#pragma once
// The drone: a mobile mesh of the world that carries the on-board camera and answers what the HUD asks
// about the vehicle (mission and waypoints, autopilot mode, arming, signal strengths, fuel). Every answer
// has a default of its own, a drone without telemetry; the application's drone overrides the getters with
// readings. The aircraft adds the air data, each value built from the getters, so that overriding one input
// changes everything built on it.

#include "Velt.Sensor.Modes.h"
#include "Velt.Sensor.h"
#include "Velt.World.Camera.h"
#include "Velt.World.Earth.h"

#include <string>
#include <vector>

// The axes of the scene as three-axis sensors name them: left-handed, x right (east), y up, z ahead
// (north). A sensor made with these as its application's axes gives the drone's turns as the engine takes
// them: x the pitch (positive nose down), y the yaw, z the roll (positive right wing up).
inline constexpr TCoordinatesSystem SceneCoordinatesSystem{csLeftHanded, {ZAxis, 1}, {XAxis, 1}, {YAxis, 1}};
// An autopilot's body axes (MAVLink): x forward, y right, z down, right-handed. Its attitude is its roll,
// pitch and yaw about them: right wing down, nose up, and clockwise seen from above are positive.
inline constexpr TCoordinatesSystem AutopilotCoordinatesSystem{csRightHanded, {XAxis, 1}, {YAxis, 1}, {ZAxis, -1}};

using TMissionNames = std::vector<std::string>;
constexpr std::int32_t MissionItemWaypoint = 2;   // the kind of a mission item that is a waypoint

class TDroneMesh : public TMobileMesh {
public:
    // The drone owns its camera, a child of it that looks along its nose.
    explicit TDroneMesh(TScenery& Scenery);

    TCameraView& Camera() const noexcept { return *FCamera; }

    // S_FALSE when Mode is the current mode; E_INVALIDARG unless Mode is one the drone supports.
    HRESULT SetAutoPilotMode(TAutoPilotMode Mode);
    // Making safe disarms the motors, else arms them; S_FALSE when they already are so.
    HRESULT SetSafety(bool MotorsSafe);
    // Command 1 restarts the mission.
    HRESULT AutoPilotCommand(int Command) { return DoAutoPilotCommand(Command); }
    HRESULT ActivateMissionItem(std::uint16_t ItemIndex);
    std::int32_t GetMissionItem(int Index) { return DoGetMissionItem(Index); }
    // The first waypoint item after AfterItemIndex, or -1; the nearest waypoint item before BeforeItemIndex,
    // or -1.
    int GetNextWaypoint(int AfterItemIndex);
    int GetPreviousWaypoint(int BeforeItemIndex);
    HRESULT GetWaypointCoordinates(int Index, double& Longitude, double& Latitude, double& AbsoluteAltitude)
    {
        return DoGetWaypointCoordinates(Index, Longitude, Latitude, AbsoluteAltitude);
    }
    HRESULT GetWaypointInfos(int Index, std::string& Name);
    // The waypoint in the ground's frame, the frame of the drone's own position.
    virtual HRESULT GetWaypointGroundPosition(int Index, TVector3& Position);

    TAutoPilotModes SupportedAutoPilotModes() { return GetSupportedAutoPilotModes(); }
    TAutoPilotMode AutoPilotMode() { return GetAutoPilotMode(); }
    TComputerState ComputerState() { return GetComputerState(); }
    bool MotorsArmed() { return GetMotorsArmed(); }
    int ActiveMissionItem() { return GetActiveMissionItem(); }
    int NextWaypointItem() { return GetNextWaypointItem(); }
    int PreviousWaypointItem() { return GetPreviousWaypointItem(); }
    int LastWaypointReached() { return GetLastWaypointReached(); }
    std::uint16_t MissionItemCount() { return GetMissionItemCount(); }
    TMissionNames Missions() { return GetMissions(); }
    std::string MissionName() { return GetMissionName(); }
    float MediaRSSI() { return GetMediaRSSI(); }
    float LocalDataRSSI() { return GetLocalDataRSSI(); }
    float RemoteDataRSSI() { return GetRemoteDataRSSI(); }
    // The weaker of the known data link strengths; negative when neither is known.
    float DataRSSI();
    float Route() { return GetRoute(); }   // degrees to the next waypoint, [0, 360)
    std::int32_t ETA() { return GetETA(); }   // seconds to the next waypoint, -1 unknown
    float Fuel() { return GetFuel(); }        // percent, -1 unknown

protected:
    virtual std::int32_t GetETA();
    virtual float GetRoute();
    virtual TComputerState GetComputerState() { return TComputerState::Unknown; }
    virtual TAutoPilotModes GetSupportedAutoPilotModes() { return {}; }
    virtual TAutoPilotMode GetAutoPilotMode() { return FAutoPilotMode.load(); }
    virtual int GetActiveMissionItem() { return FActiveMissionItem.load(); }
    virtual int GetNextWaypointItem() { return GetNextWaypoint(GetActiveMissionItem() - 1); }
    virtual int GetPreviousWaypointItem() { return GetPreviousWaypoint(GetActiveMissionItem()); }
    virtual int GetLastWaypointReached() { return -1; }
    virtual HRESULT DoSetAutoPilotMode(TAutoPilotMode Mode);
    virtual HRESULT DoAutoPilotCommand(int Command);
    virtual HRESULT DoActivateMissionItem(int Index);
    virtual std::uint16_t GetMissionItemCount() { return 0; }
    virtual bool GetMotorsArmed() { return FMotorsArmed.load(); }
    virtual HRESULT DoSetSafety(bool MotorsSafe);
    virtual HRESULT DoGetWaypointCoordinates(int Index, double& Longitude, double& Latitude, double& AbsoluteAltitude);
    virtual HRESULT DoGetWaypointInfos(int Index, std::string& Name);
    virtual std::int32_t DoGetMissionItem(int Index);
    virtual std::string GetMissionName() { return {}; }
    virtual TMissionNames GetMissions() { return {}; }
    virtual float GetMediaRSSI() { return -1; }
    virtual float GetLocalDataRSSI() { return -1; }
    virtual float GetRemoteDataRSSI() { return -1; }
    virtual float GetFuel() { return -1; }
    virtual TVector3 GetCockpitPosition() { return {}; }
    virtual TVector3 GetCockpitOrientation() { return {}; }
    // A heavy mesh casts no shadow volume.
    HRESULT DoInitialize() override;

    std::atomic<bool> FMotorsArmed{false};
    std::atomic<TAutoPilotMode> FAutoPilotMode{TAutoPilotMode::Unknown};
    std::atomic<std::int32_t> FActiveMissionItem{-1};

private:
    TCameraView* FCamera;   // owned by the drone's children
};

class TAircraftDroneMesh : public TDroneMesh {
public:
    using TDroneMesh::TDroneMesh;

    float AbsoluteCeiling = 0, MaxAirSpeed = 0, StallAirSpeed = 0;

    float BarometricAltitude() { return GetBarometricAltitude(); }
    float RadarAltitude() { return GetRadarAltitude(); }
    float G() { return GetG(); }
    float Machs() { return GetMachs(); }
    float AoA() { return GetAoA(); }
    float Bank() { return GetBank(); }
    float Drift() { return GetDrift(); }
    float AirDensity() { return GetAirDensity(); }
    float AirTemperature() { return GetAirTemperature(); }
    float AirHumidity() { return GetAirHumidity(); }
    float ImpactAirPressure() { return GetImpactAirPressure(); }
    float DynamicAirPressure() { return GetDynamicAirPressure(); }
    float StaticAirPressure() { return GetStaticAirPressure(); }
    float AtmosphericPressure() { return GetStaticAirPressure(); }
    float EquivalentAirSpeed() { return GetEquivalentAirSpeed(); }
    float TrueAirSpeed() { return GetTrueAirSpeed(); }
    float IndicatedAirSpeed() { return GetIndicatedAirSpeed(); }
    float Track() { return Course(); }
    // The speed at which the indicated airspeed would reach the stall speed.
    float StallSpeed() { return Speed() - (IndicatedAirSpeed() - StallAirSpeed); }

protected:
    virtual float GetBarometricAltitude();
    virtual float GetRadarAltitude();
    virtual float GetG();
    virtual float GetMachs();
    virtual float GetAoA();
    virtual float GetBank();
    virtual float GetDrift();
    virtual float GetAirDensity();
    virtual float GetAirTemperature() { return 15; }
    virtual float GetAirHumidity() { return 0; }
    // The impact pressure is the dynamic pressure on top of the static one. The dynamic pressure is 0 until
    // a descendant gives it: one with an impact pressure reading derives the dynamic pressure from it.
    virtual float GetImpactAirPressure() { return GetDynamicAirPressure() + GetStaticAirPressure(); }
    virtual float GetDynamicAirPressure() { return 0; }
    virtual float GetStaticAirPressure() { return 101325; }
    virtual float GetEquivalentAirSpeed();
    virtual float GetTrueAirSpeed();
    virtual float GetIndicatedAirSpeed();
    // Refuses to make safe (E_ACCESSDENIED) while the aircraft flies more than 1 m above the ground, or its
    // height is not known.
    HRESULT DoSetSafety(bool MotorsSafe) override;
};
