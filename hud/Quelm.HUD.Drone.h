#pragma once
// The drone as the application sees it. It owns the telemetry link (the MAVLink protocol of the
// autopilot's dialect and its event proxies) and the drone's persistent sensor data sets, live or played
// back, and binds one sensor to each role the pilot configured. From those sensors it moves the drone in the
// scene, answers every flight value the HUD asks while the role's sensor is ready (the generic computation
// of the aircraft otherwise), carries the autopilot commands to the link, and tells the window when the
// flight computer, the autopilot or the mission change.
//
// Threads: the user-interface thread makes, connects and drops the data sets and sensors; the sensors'
// events arrive on the link's and the sources' threads; the render thread and the user-interface thread
// read the values. The role sensors are read under a shared lock that dropping them takes exclusively.

#include "Quelm.HUD.Roles.h"
#include "Quelm.HUD.Video.h"
#include "Quelm.Settings.Loaders.h"
#include "Velt.MAVLink.APM.Event.h"
#include "Velt.Sensor.Device.h"
#include "Velt.Sensor.FMS.h"
#include "Velt.Sensor.Persistent.h"
#include "Velt.World.Drone.h"

#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

class IHostSensorProvider;
class THUDRenderTasks;
class TWaypointMesh;

// What the drone tells the window, numbered as the window's messages are.
enum : std::uint32_t {
    WM_DRONE_STATUS_CHANGED = WM_USER + 4,         // the flight computer's state or the autopilot's modes
    WM_AUTOPILOT_MODE_CHANGED = WM_USER + 5,
    WM_MISSION_ITEM_CHANGED = WM_USER + 6,         // WParam: the item's index
    WM_MISSION_ITEM_ACTIVATED = WM_USER + 7,
    WM_WAYPOINT_REACHED = WM_USER + 8,
    WM_NAVIGATION_SOLUTION_CHANGED = WM_USER + 9,
    WM_BASE_POSITION_AVAILABLE = WM_USER + 10,     // a GPS fix while the window has no base position
};
// Called on the thread of the event; the window queues it for its own thread.
using TDroneNotification = std::function<void(std::uint32_t Message, std::uintptr_t WParam)>;

// Typed access to the scene the drone is in.
class TCustomQuelmAircraftDroneMesh : public TAircraftDroneMesh {
public:
    using TAircraftDroneMesh::TAircraftDroneMesh;
};

class TQuelmAircraftDroneMesh : public TCustomQuelmAircraftDroneMesh, public IDroneSensors {
public:
    explicit TQuelmAircraftDroneMesh(TScenery& Scenery);
    ~TQuelmAircraftDroneMesh() override;

    // Set before the sensors are made. Notify: where the window's messages go; BasePositionDefined: whether
    // the window has its base position (the GPS fix asks for one until it has).
    TDroneNotification Notify;
    std::function<bool()> BasePositionDefined;
    // The ground station's own sensors; none: the roles they serve get no data set.
    std::shared_ptr<IHostSensorProvider> HostSensors;
    // Render thread: the waypoint the drone flies to changed (null: none); the guidance marker follows it.
    std::function<void(TCustomSpacialObject* Target)> OnTargetChanged;

    // ---- The mission's waypoints in the scene (made and changed on the render thread) ----
    // Any thread: the waypoints and their segments shown or hidden, at the next frame.
    void SetWaypointsVisibility(bool HideWaypoints);
    bool WaypointsShown() const noexcept { return FWaypointsShown->load(); }
    // Render thread: the mesh of each mission item, null for an item that is no waypoint; and the waypoint
    // flown to, or null.
    const std::vector<TWaypointMesh*>& WaypointMeshes() const noexcept { return FWaypointMeshes; }
    TWaypointMesh* WayPointObject() const noexcept { return FWayPointObject; }

    // ---- The link (user-interface thread) ----
    // The protocol over the settings' port; nothing without the key. Throws std::runtime_error naming the
    // port when the link cannot be set up.
    void CreateMAVLink(const TMAVLinkSettings& Settings);
    void DestroyMAVLink() noexcept;
    TAPMProtocol* MAVLink() const noexcept { return FMAVLink.get(); }

    // ---- Data sets and sensors (user-interface thread) ----
    void CreateLiveDataSets(const TQuelmDroneSensors& Sensors, const TMAVLinkSettings& Settings);
    // One data set played back from each of the files, in order. Throws std::runtime_error naming the file
    // that cannot be played.
    void CreatePlaybackDataSets(const std::vector<std::string>& FileNames);
    // A data set of the drone's that the caller fills itself (a source of its own, a test).
    TPersistentSensorDataSet& AppendSensorDataSet();
    void CreateSensors(const TQuelmDroneSensors& Sensors);
    void ConnectSensors();
    void DisconnectSensors();
    void DropSensorDataSets();
    std::vector<TPersistentSensorDataSet*> GetSensorDataSets() const;

    // ---- IDroneSensors ----
    TFlightManagementSystemSensor* FMSSensor() const override;
    std::vector<TPowerSourceSensors> PowerSourcesSensors() const override;
    std::vector<TEngineSensors> EnginesSensors() const override;

    // The role sensors, each null while its role is not bound. For tests and the setup pages.
    TGPSSensor* GPSSensor() const;
    TAttitudeSensor* AttitudeSensor() const;
    TAutoPilotSensor* AutoPilotSensor() const;

protected:
    // ---- Flight values ----
    float GetAirTemperature() override;
    float GetAirHumidity() override;
    float GetBarometricAltitude() override;
    float GetStaticAirPressure() override;
    float GetImpactAirPressure() override;
    float GetDynamicAirPressure() override;
    float GetEquivalentAirSpeed() override;
    float GetRadarAltitude() override;
    float GetRelativeAltitude() const override;
    float GetGroundSpeed() const override;
    float GetCourse() const override;
    float GetHeading() const override;
    float GetVerticalSpeed() const override;
    std::optional<TSystemTime> GetTime() const override;
    float GetRoute() override;
    float GetMediaRSSI() override;
    float GetLocalDataRSSI() override;
    float GetRemoteDataRSSI() override;
    float GetFuel() override;

    // ---- Mission values ----
    TComputerState GetComputerState() override;
    bool GetMotorsArmed() override;
    int GetActiveMissionItem() override;
    int GetLastWaypointReached() override;
    std::uint16_t GetMissionItemCount() override;
    std::int32_t DoGetMissionItem(int Index) override;
    std::string GetMissionName() override;
    TMissionNames GetMissions() override;
    TAutoPilotModes GetSupportedAutoPilotModes() override;
    TAutoPilotMode GetAutoPilotMode() override;
    HRESULT DoGetWaypointCoordinates(int Index, double& Longitude, double& Latitude, double& AbsoluteAltitude) override;
    HRESULT DoGetWaypointInfos(int Index, std::string& Name) override;

    // ---- Commands ----
    HRESULT DoSetAutoPilotMode(TAutoPilotMode Mode) override;
    HRESULT DoSetSafety(bool MotorsSafe) override;
    HRESULT DoAutoPilotCommand(int Command) override;
    HRESULT DoActivateMissionItem(int Index) override;

    void CoordinatesChanged() override;

private:
    struct TBound;
    struct TOwnedDataSet;
    // The barometric altitude's own sources are ready: a baro altimeter, or a hygrometer, a thermometer and
    // a barometer together. The caller holds FSensorsLock shared.
    bool BarometricAltitudeValid(const TBound& Bound) const;
    float LockedBarometricAltitude(const TBound& Bound);
    void WireEvents(TBound& Bound);
    void Post(std::uint32_t Message, std::uintptr_t WParam = 0) const;
    TOwnedDataSet& AppendDataSet();
    // Work for the render thread, dropped once the drone is gone.
    void OnRenderThread(std::function<void(TQuelmAircraftDroneMesh&)> Work);
    // Render thread.
    void MissionChanged(int Count);
    void MissionItemChanged(int Index);
    void MissionItemActivated();
    void RemoveWaypointMesh(int Index);
    void SetWayPointObject(TWaypointMesh* Value);

    std::unique_ptr<TAPMProtocol> FMAVLink;
    std::unique_ptr<TMAVLinkEventProxy> FMAVLinkProxy;
    std::unique_ptr<TAPMEventProxy> FMAVLinkEventProxy;
    mutable std::shared_mutex FDataSetsLock;
    std::vector<std::unique_ptr<TOwnedDataSet>> FSensorDataSets;
    mutable std::shared_mutex FSensorsLock;
    std::unique_ptr<TBound> FBound;   // under FSensorsLock
    TQuelmDroneSensors FConfiguration;
    std::shared_ptr<THUDRenderTasks> FTasks;   // carried out by a queue of the scenery
    std::shared_ptr<TQuelmAircraftDroneMesh*> FSelf = std::make_shared<TQuelmAircraftDroneMesh*>(this);
    std::shared_ptr<std::atomic<bool>> FWaypointsShown = std::make_shared<std::atomic<bool>>(true);
    std::vector<TWaypointMesh*> FWaypointMeshes;   // render thread; owned by the ground's children
    TWaypointMesh* FWayPointObject = nullptr;       // render thread
};
