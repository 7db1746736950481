/*
 * Ties the drone mesh to its sensor data. It opens the MAVLink link and makes data sets that are
 * live (fed by the link or the host's sensors) or played back from recordings. It makes one role
 * sensor per configured role on those sets and wires their events to move the drone and notify the
 * window. The steps build on each other: live link sets need the link, CreateSensors reads the
 * sets, and DropSensorDataSets and DestroyMAVLink take them down in reverse. The flight and
 * mission getters read the bound sensors under FSensorsLock and fall back to the base aircraft
 * when a sensor is absent or not ready. Waypoint meshes change only on the render thread, through
 * OnRenderThread.
 */
#include "Quelm.HUD.Drone.h"

#include "Communication.Links.h"
#include "Diagnostics.Log.h"
#include "Platform.HostSensors.h"
#include "Quelm.HUD.Waypoints.h"
#include "Render.Scenery.h"
#include "Velt.HUD.Warning.h"
#include "Velt.Sensor.Host.h"
#include "Velt.Sensor.MAVLink.h"
#include "Velt.Sensor.Providers.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

// The role sensors, each owned by its data set.
struct TQuelmAircraftDroneMesh::TBound {
    TGPSSensor* GPS = nullptr;
    T3DPositionSensor* Position = nullptr;
    TFlightManagementSystemSensor* FMS = nullptr;
    TAutoPilotSensor* AutoPilot = nullptr;
    TAttitudeSensor* Attitude = nullptr;
    T3AxisAccelerometerSensor* Accelerometer = nullptr;
    T3AxisLinearVelocitySensor* LinearVelocity = nullptr;
    T3AxisGyrometerSensor* Gyrometer = nullptr;
    TAltimeterSensor* BaroAltimeter = nullptr;
    TAltimeterSensor* RadarAltimeter = nullptr;
    TSpeedometerSensor* AirSpeed = nullptr;
    TVariometerSensor* Variometer = nullptr;
    T3AxisMagneticCompassSensor* Compass = nullptr;
    TThermometerSensor* Thermometer = nullptr;
    TAtmosphericPressureSensor* Barometer = nullptr;
    THygrometerSensor* Hygrometer = nullptr;
    TRelativePressureSensor* DynamicAirPressure = nullptr;
    TPressureSensor* ImpactAirPressure = nullptr;
    TCapacitySensor* MediaRSSI = nullptr;
    TCapacitySensor* LocalDataRSSI = nullptr;
    TCapacitySensor* RemoteDataRSSI = nullptr;
    // CreateSensors fills exactly one entry in each of these two lists: the first configured power
    // source and the first engine.
    std::vector<TPowerSourceSensors> PowerSources;
    std::vector<TEngineSensors> Engines;
};

// A data set and the source that fills it, if another than the data set itself: the source goes first.
struct TQuelmAircraftDroneMesh::TOwnedDataSet {
    // Declared before Source, so Source is destroyed first and never outlives the data set it
    // fills.
    std::unique_ptr<TPersistentSensorDataSet> DataSet = std::make_unique<TPersistentSensorDataSet>();
    std::unique_ptr<TCustomSensorDataSource> Source;
};

namespace {

// 180 / pi.
constexpr double RadiansToDegrees = 57.29577951308232;

// A null sensor counts as not ready, so unbound roles can be passed as they are.
bool Ready(const TCustomSensor* Sensor)
{
    return Sensor && Sensor->GetState() == SENSOR_STATE_READY;
}

// Latitudes past a pole fold back, the longitude turned half round; the longitude is then brought into
// -180 ... 180.
void FoldCoordinates(double& Latitude, double& Longitude)
{
    // Example: latitude 95 and longitude 10 become 85 and 190, and remainder then brings 190 to
    // -170.
    if (Latitude > 90) {
        Latitude = 180 - Latitude;
        Longitude += 180;
    } else if (Latitude < -90) {
        Latitude = -180 - Latitude;
        Longitude += 180;
    }
    // std::remainder returns a value in -180 to 180, so 190 gives -170 and -200 gives 160.
    Longitude = std::remainder(Longitude, 360.0);
}

} // namespace

TQuelmAircraftDroneMesh::TQuelmAircraftDroneMesh(TScenery& Scenery)
    : TCustomQuelmAircraftDroneMesh(Scenery), FBound(std::make_unique<TBound>())
{
    SetName("Drone");
    auto tasks = std::make_unique<THUDRenderTaskQueue>(Scenery);
    // Only the queue's task handle is kept; the scenery owns and runs the queue itself.
    FTasks = tasks->Tasks();
    if (Failed(Scenery.AddProcessor(false, std::move(tasks))))
        throw std::runtime_error("the drone's task queue cannot be added to the scenery");
}

TQuelmAircraftDroneMesh::~TQuelmAircraftDroneMesh()
{
    // When a link exists, DestroyMAVLink drops the data sets first. The second call still drops
    // playback sets made without a link.
    DestroyMAVLink();
    DropSensorDataSets();
}

void TQuelmAircraftDroneMesh::OnRenderThread(std::function<void(TQuelmAircraftDroneMesh&)> Work)
{
    // Work runs later on the render thread, and only while FSelf still locks; it receives the
    // drone by reference.
    FTasks->Post([self = std::weak_ptr(FSelf), Work = std::move(Work)] {
        if (const auto alive = self.lock())
            Work(**alive);
    });
}

void TQuelmAircraftDroneMesh::Post(std::uint32_t Message, std::uintptr_t WParam) const
{
    // Without Notify nothing happens. Otherwise it is called on the caller's thread, which for
    // sensor events is the thread of the change.
    if (Notify)
        Notify(Message, WParam);
}

// ---------------------------------------------------------------------------------------------------
// The link

void TQuelmAircraftDroneMesh::CreateMAVLink(const TMAVLinkSettings& Settings)
{
    // The previous link and its live data sets go first, and no settings key leaves the drone with
    // no link.
    DestroyMAVLink();
    if (!Settings.KeyExists)
        return;
    const std::string port = Settings.Port.value_or("");
    std::string error;
    const std::optional<TLinkAddress> address = ParseLinkAddress(port, error);
    // A port that does not parse throws before any protocol is made.
    if (!address)
        throw std::runtime_error("Cannot open the link \"" + port + "\": " + error);
    auto protocol = std::make_unique<TAPMProtocol>(CreateClientThread(port));
    if (Settings.BaudRate)
        protocol->BaudRate = *Settings.BaudRate;
    if (Settings.MAVID)
        protocol->MAVSystemID = *Settings.MAVID;
    if (Settings.GCSID)
        protocol->GCSSystemID = *Settings.GCSID;
    if (Settings.PacketTimeOut)
        protocol->TimeOut = *Settings.PacketTimeOut;
    if (Settings.PacketRetry)
        protocol->DefaultRetry = *Settings.PacketRetry;
    if (Settings.ConnectionTimeOut)
        protocol->ConnectionTimeOut = *Settings.ConnectionTimeOut;
    // The connection is not reopened when the link reads a file.
    if (address->Kind == TLinkKind::File)
        protocol->AutomaticReconnection = false;   // a recording is read once
    // On failure the protocol is destroyed as a local and FMAVLink stays empty, as DestroyMAVLink
    // left it.
    if (Failed(protocol->SetupClient()))
        throw std::runtime_error("Cannot open the link \"" + port + "\": it could not be set up");
    FMAVLink = std::move(protocol);
    // Both proxies point at the link; DestroyMAVLink resets them before the link.
    FMAVLinkProxy = std::make_unique<TMAVLinkEventProxy>(FMAVLink.get());
    FMAVLinkEventProxy = std::make_unique<TAPMEventProxy>(FMAVLink.get());
}

void TQuelmAircraftDroneMesh::DestroyMAVLink() noexcept
{
    if (!FMAVLink)
        return;
    // The sources of the live data sets read the link: they go before it.
    DropSensorDataSets();
    FMAVLinkEventProxy.reset();
    FMAVLinkProxy.reset();
    FMAVLink.reset();
}

// ---------------------------------------------------------------------------------------------------
// Data sets

TQuelmAircraftDroneMesh::TOwnedDataSet& TQuelmAircraftDroneMesh::AppendDataSet()
{
    // An exclusive lock, because GetSensorDataSets may read the list from another thread. The
    // returned reference stays valid after the lock is released, since each entry lives behind a
    // unique_ptr that growing the vector does not move.
    const std::unique_lock lock(FDataSetsLock);
    return *FSensorDataSets.emplace_back(std::make_unique<TOwnedDataSet>());
}

TPersistentSensorDataSet& TQuelmAircraftDroneMesh::AppendSensorDataSet()
{
    return *AppendDataSet().DataSet;
}

void TQuelmAircraftDroneMesh::CreateLiveDataSets(const TQuelmDroneSensors& Sensors, const TMAVLinkSettings& Settings)
{
    // Host-sensor sets report at an interval of 1 and link sets at their own interval. Link sets
    // are skipped altogether without a link.
    const int period = GlobalUpdatePeriod(Settings.GlobalUpdateRate);
    for (const TLiveDataSet& set : LiveDataSets(Sensors, period, HostSensors != nullptr)) {
        if (set.Sensor.Provider == HostSensorProviderID) {
            TOwnedDataSet& owned = AppendDataSet();
            owned.Source = MakeDataSource<THostSensorDataSource>(*owned.DataSet, set.Sensor.ID, HostSensors);
            owned.DataSet->SetReportInterval(1);
        } else if (FMAVLink) {
            TOwnedDataSet& owned = AppendDataSet();
            auto source = MakeDataSource<TAPMSensorDataSource>(*owned.DataSet, set.Category, set.Type, set.Sensor.ID, set.MAVLinkSensors,
                                                               set.APMSensors, *FMAVLink, FMAVLinkProxy.get(), FMAVLinkEventProxy.get());
            source->SetMaxSonarAltitude(Settings.MaxSonarAltitude);
            owned.Source = std::move(source);
            owned.DataSet->SetReportInterval(set.Interval);
        }
    }
    // Every set in the list is switched to live mode, including any appended before this call.
    for (TPersistentSensorDataSet* dataSet : GetSensorDataSets())
        dataSet->SetSourceMode(ssmLive);
}

void TQuelmAircraftDroneMesh::CreatePlaybackDataSets(const std::vector<std::string>& FileNames)
{
    // One data set per file, each starting playback at once. The first file that fails throws and
    // leaves the sets already made in the list.
    for (const std::string& file : FileNames) {
        TOwnedDataSet& owned = AppendDataSet();
        if (Failed(owned.DataSet->StartPlayback(file)))
            throw std::runtime_error("Cannot play the sensor recording \"" + file + "\"");
    }
}

std::vector<TPersistentSensorDataSet*> TQuelmAircraftDroneMesh::GetSensorDataSets() const
{
    // Copies the raw pointers under a shared lock so callers can loop over them without holding
    // it. The pointers are valid until DropSensorDataSets frees the sets.
    const std::shared_lock lock(FDataSetsLock);
    std::vector<TPersistentSensorDataSet*> sets;
    for (const auto& owned : FSensorDataSets)
        sets.push_back(owned->DataSet.get());
    return sets;
}

void TQuelmAircraftDroneMesh::ConnectSensors()
{
    // Disconnects first, so a second call does not connect any set twice.
    DisconnectSensors();
    for (TPersistentSensorDataSet* dataSet : GetSensorDataSets())
        dataSet->ConnectSensor();
}

void TQuelmAircraftDroneMesh::DisconnectSensors()
{
    for (TPersistentSensorDataSet* dataSet : GetSensorDataSets())
        dataSet->DisconnectSensor();
}

void TQuelmAircraftDroneMesh::DropSensorDataSets()
{
    // The steps go in this order: disconnect, unbind the roles, then free the sets.
    DisconnectSensors();
    {
        // No reader sees a sensor from here on; one that reads now ends first.
        const std::unique_lock lock(FSensorsLock);
        FBound = std::make_unique<TBound>();
    }
    std::vector<std::unique_ptr<TOwnedDataSet>> gone;
    {
        const std::unique_lock lock(FDataSetsLock);
        // The list is moved out under the lock and freed after the lock is released.
        gone.swap(FSensorDataSets);
    }
    // Freed with no lock held: a source's thread that still raises an event finds no role bound.
    gone.clear();
}

// ---------------------------------------------------------------------------------------------------
// Binding the roles

namespace {

// The role sensor made on a data set, as its role's class; the three-axis ones turn the autopilot's axes
// into the scene's.
template <class TSensor>
TSensor* Make(TSensorDataSet& DataSet)
{
    // Chosen at compile time: sensor classes constructible with two coordinate systems get the
    // autopilot's and the scene's, and all others get only the data set.
    if constexpr (std::is_constructible_v<TSensor, TSensorDataSet&, const TCoordinatesSystem&, const TCoordinatesSystem&>)
        return &MakeSensor<TSensor>(DataSet, AutopilotCoordinatesSystem, SceneCoordinatesSystem);
    else
        return &MakeSensor<TSensor>(DataSet);
}

} // namespace

// Builds a fresh TBound and swaps it in under the lock only at the end, so readers see either the
// old bindings or the complete new ones. Taken means each set binds at most one role, and done
// means each role is bound at most once. The first pass matches a set's sensor ID to a role's
// configured sensor, then the power source and engine sensors are matched by ID. The second pass
// falls back to the sensor type for configured roles still unbound.
void TQuelmAircraftDroneMesh::CreateSensors(const TQuelmDroneSensors& Sensors)
{
    auto bound = std::make_unique<TBound>();
    TBound& b = *bound;
    const std::vector<TPersistentSensorDataSet*> sets = GetSensorDataSets();
    std::vector<bool> taken(sets.size(), false);
    std::array<bool, DroneRoleCount> done{};

    // Sets the role's field and marks the role as done. A role without a case sets no field but is
    // still marked done.
    const auto bind = [&](TDroneRole Role, TSensorDataSet& DataSet) {
        switch (Role) {
        case TDroneRole::GPS: b.GPS = Make<TGPSSensor>(DataSet); break;
        case TDroneRole::IMU: b.Position = Make<T3DPositionSensor>(DataSet); break;
        case TDroneRole::AHRS: b.Attitude = Make<TAttitudeSensor>(DataSet); break;
        case TDroneRole::Accelerometer: b.Accelerometer = Make<T3AxisAccelerometerSensor>(DataSet); break;
        case TDroneRole::Velocimeter: b.LinearVelocity = Make<T3AxisLinearVelocitySensor>(DataSet); break;
        case TDroneRole::Gyrometer: b.Gyrometer = Make<T3AxisGyrometerSensor>(DataSet); break;
        case TDroneRole::BaroAltimeter: b.BaroAltimeter = Make<TAltimeterSensor>(DataSet); break;
        case TDroneRole::RadarAltimeter: b.RadarAltimeter = Make<TAltimeterSensor>(DataSet); break;
        case TDroneRole::AirSpeed: b.AirSpeed = Make<TSpeedometerSensor>(DataSet); break;
        case TDroneRole::Variometer: b.Variometer = Make<TVariometerSensor>(DataSet); break;
        case TDroneRole::Compass: b.Compass = Make<T3AxisMagneticCompassSensor>(DataSet); break;
        case TDroneRole::Thermometer: b.Thermometer = Make<TThermometerSensor>(DataSet); break;
        case TDroneRole::Barometer: b.Barometer = Make<TAtmosphericPressureSensor>(DataSet); break;
        case TDroneRole::Hygrometer: b.Hygrometer = Make<THygrometerSensor>(DataSet); break;
        case TDroneRole::DynamicAirPressure: b.DynamicAirPressure = Make<TRelativePressureSensor>(DataSet); break;
        case TDroneRole::ImpactAirPressure: b.ImpactAirPressure = Make<TPressureSensor>(DataSet); break;
        case TDroneRole::MediaRSSI: b.MediaRSSI = Make<TCapacitySensor>(DataSet); break;
        case TDroneRole::LocalDataRSSI: b.LocalDataRSSI = Make<TCapacitySensor>(DataSet); break;
        case TDroneRole::RemoteDataRSSI: b.RemoteDataRSSI = Make<TCapacitySensor>(DataSet); break;
        case TDroneRole::FMS: b.FMS = Make<TFlightManagementSystemSensor>(DataSet); break;
        case TDroneRole::AutoPilot: b.AutoPilot = Make<TAutoPilotSensor>(DataSet); break;
        }
        done[static_cast<std::size_t>(Role)] = true;
    };
    const auto role = [](int I) { return static_cast<TDroneRole>(I); };

    // First by the sensor each data set carries.
    std::vector<TGUID> ids;
    for (TPersistentSensorDataSet* set : sets)
        ids.push_back(set->SensorID());
    // The inner loop ends once the set is taken, so a set whose ID fits two roles goes to the one
    // with the lower number. Empty IDs never match.
    for (std::size_t s = 0; s < sets.size(); ++s)
        for (int r = 0; r < DroneRoleCount && !taken[s]; ++r)
            if (!done[static_cast<std::size_t>(r)] && !ids[s].IsEmpty() && ids[s] == DroneRoleSensor(Sensors, role(r)).ID) {
                bind(role(r), *sets[s]);
                taken[s] = true;
            }
    // The first power source and the first engine, by their sensors.
    const TPowerSource& power = Sensors.PowerSources[0];
    const TEngine& engine = Sensors.Engines[0];
    // The sensors start null and are filled below only when an unused set carries the configured
    // ID.
    TPowerSourceSensors source{power.PowerType, nullptr, nullptr, power.Min, power.Max};
    TEngineSensors motor{nullptr, engine.TachometerMin, engine.TachometerMax, nullptr, engine.TemperatureMin, engine.TemperatureMax,
                         engine.PowerType, nullptr, engine.AmperemeterMin, engine.AmperemeterMax};
    // Returns the first untaken set with the sensor's ID and marks it as taken; an empty ID finds
    // nothing.
    const auto byID = [&](const TSensorInformation& Sensor) -> TPersistentSensorDataSet* {
        for (std::size_t s = 0; s < sets.size(); ++s)
            if (!taken[s] && !Sensor.ID.IsEmpty() && ids[s] == Sensor.ID) {
                taken[s] = true;
                return sets[s];
            }
        return nullptr;
    };
    // A pstNone source looks nothing up. An electrical source gets a voltmeter on its set, and any
    // other type gets a capacity sensor as fuel.
    if (TPersistentSensorDataSet* set = power.PowerType != pstNone ? byID(power.Sensor) : nullptr) {
        if (power.PowerType == pstElectrical)
            source.VoltmeterSensor = &MakeSensor<TVoltmeterSensor>(*set);
        else
            source.FuelSensor = &MakeSensor<TCapacitySensor>(*set);
    }
    if (TPersistentSensorDataSet* set = byID(engine.Tachometer))
        motor.TachometerSensor = &MakeSensor<TTachometerSensor>(*set);
    if (TPersistentSensorDataSet* set = byID(engine.Temperature))
        motor.TemperatureSensor = &MakeSensor<TThermometerSensor>(*set);
    if (TPersistentSensorDataSet* set = byID(engine.Amperemeter))
        motor.AmperemeterSensor = &MakeSensor<TAmperemeterSensor>(*set);
    b.PowerSources = {source};
    b.Engines = {motor};

    // Then by type, for the configured roles still unbound: a recording made under another configuration.
    const auto otherRoleID = [&](TDroneRole Role) -> std::optional<TGUID> {
        switch (Role) {
        case TDroneRole::Accelerometer: return Sensors.INS.Velocimeter.ID;
        case TDroneRole::Velocimeter: return Sensors.INS.Accelerometer.ID;
        case TDroneRole::DynamicAirPressure: return Sensors.Speedometers.ImpactAirPressure.ID;
        case TDroneRole::ImpactAirPressure: return Sensors.Speedometers.DynamicAirPressure.ID;
        default: return std::nullopt;
        }
    };
    // True when ID is any engine's temperature sensor; such a set is never bound as the air
    // thermometer.
    const auto engineTemperature = [&](const TGUID& ID) {
        return std::any_of(Sensors.Engines.begin(), Sensors.Engines.end(), [&](const TEngine& E) { return !ID.IsEmpty() && E.Temperature.ID == ID; });
    };
    for (int r = 0; r < DroneRoleCount; ++r) {
        const TSensorInformation& info = DroneRoleSensor(Sensors, role(r));
        const std::optional<TGUID> type = DroneRoleType(role(r));
        // Skips roles already bound, roles with an empty provider and roles whose type is unknown.
        if (done[static_cast<std::size_t>(r)] || info.Provider.IsEmpty() || !type)
            continue;
        for (std::size_t s = 0; s < sets.size(); ++s) {
            if (taken[s] || sets[s]->SensorType() != *type)
                continue;
            if (const auto other = otherRoleID(role(r)); other && !other->IsEmpty() && ids[s] == *other)
                continue;
            if (role(r) == TDroneRole::Thermometer && engineTemperature(ids[s]))
                continue;
            bind(role(r), *sets[s]);
            taken[s] = true;
            // The first suitable set wins and the search moves on to the next role.
            break;
        }
    }
    if (b.GPS)
        b.GPS->SetSatellitesUsable(10);
    // Events are wired on sensors no reader can reach yet, before the bindings are published
    // below.
    WireEvents(b);
    const std::unique_lock lock(FSensorsLock);
    FBound = std::move(bound);
    FConfiguration = Sensors;
}

// ---------------------------------------------------------------------------------------------------
// What the sensors' changes do. They run on the thread of the change, store into the drone (whose
// setters any thread may call) and tell the window.

void TQuelmAircraftDroneMesh::WireEvents(TBound& B)
{
    if (TGPSSensor* gps = B.GPS)
        gps->OnPositionChanged = [this, gps](TCustomSensor&, TTimeStamp) {
            double latitude = gps->Latitude(), longitude = gps->Longitude();
            FoldCoordinates(latitude, longitude);
            double altitude = gps->Altitude();
            {
                const std::shared_lock lock(FSensorsLock);
                if (BarometricAltitudeValid(*FBound))
                    altitude = LockedBarometricAltitude(*FBound);
            }
            SetCoordinates(longitude, latitude, altitude);
        };
    if (T3DPositionSensor* position = B.Position)
        // The position sensor gives the Earth-centred point: the drone stands at it in the ground's frame.
        position->OnPositionChanged = [this, position](TCustomSensor&, TTimeStamp, std::int64_t) {
            const TVector3 at{position->XPosition(), position->YPosition(), position->ZPosition()};
            TGroundMesh* ground = Ground();
            SetPosition(ground ? IntoLocalFrame(ground->GeocentricTransformation(), at) : at);
        };
    if (TAttitudeSensor* attitude = B.Attitude)
        attitude->OnOrientationChanged = [this, attitude](TCustomSensor&, TTimeStamp, std::int64_t) {
            SetAttitude({attitude->XRotation(), attitude->YRotation(), attitude->ZRotation()});
        };
    if (T3AxisAccelerometerSensor* accelerometer = B.Accelerometer)
        accelerometer->OnAccelerationChanged = [this, accelerometer](TCustomSensor&, TTimeStamp, std::int64_t) {
            SetLinearAcceleration({accelerometer->XAcceleration(), accelerometer->YAcceleration(), accelerometer->ZAcceleration()});
        };
    if (T3AxisLinearVelocitySensor* velocity = B.LinearVelocity)
        velocity->OnVelocityChanged = [this, velocity](TCustomSensor&, TTimeStamp, std::int64_t) {
            SetLinearVelocity({velocity->XVelocity(), velocity->YVelocity(), velocity->ZVelocity()});
        };
    if (T3AxisGyrometerSensor* gyrometer = B.Gyrometer)
        gyrometer->OnVelocityChanged = [this, gyrometer](TCustomSensor&, TTimeStamp, std::int64_t) {
            SetAngularVelocity({gyrometer->XVelocity(), gyrometer->YVelocity(), gyrometer->ZVelocity()});
        };
    if (TAltimeterSensor* altimeter = B.BaroAltimeter)
        altimeter->OnAltitudeChanged = [this, altimeter](TCustomSensor&, TTimeStamp) {
            {
                const std::shared_lock lock(FSensorsLock);
                if (Ready(FBound->Position) || !Ready(altimeter))
                    return;
            }
            TVector3 at = Position();
            at.y = altimeter->Altitude();
            SetPosition(at);
        };
    if (TFlightManagementSystemSensor* fms = B.FMS) {
        fms->OnComputerStateChanged = [this](TFlightManagementSystemSensor&, TTimeStamp) { Post(WM_DRONE_STATUS_CHANGED); };
        fms->OnWaypointReached = [this](TFlightManagementSystemSensor&, TTimeStamp) { Post(WM_WAYPOINT_REACHED); };
        // The waypoint meshes change on the render thread, in the order the changes came.
        fms->OnMissionChanged = [this](TFlightManagementSystemSensor& S, TTimeStamp) {
            // The count is taken now, so the render thread rebuilds for the mission as it stood at
            // this event. The window is then told of every item from 0 to count - 1.
            const int count = S.MissionItemCount();
            OnRenderThread([count](TQuelmAircraftDroneMesh& Drone) { Drone.MissionChanged(count); });
            for (int i = 0; i < count; ++i)
                Post(WM_MISSION_ITEM_CHANGED, static_cast<std::uintptr_t>(i));
        };
        fms->OnMissionItemChanged = [this](TFlightManagementSystemSensor&, TTimeStamp, std::uint16_t Index) {
            OnRenderThread([Index](TQuelmAircraftDroneMesh& Drone) { Drone.MissionItemChanged(Index); });
            Post(WM_MISSION_ITEM_CHANGED, Index);
        };
        fms->OnMissionItemActivated = [this](TFlightManagementSystemSensor&, TTimeStamp) {
            OnRenderThread([](TQuelmAircraftDroneMesh& Drone) { Drone.MissionItemActivated(); });
            Post(WM_MISSION_ITEM_ACTIVATED);
        };
    }
    if (TAutoPilotSensor* autopilot = B.AutoPilot) {
        autopilot->OnSupportedAutoPilotModesChanged = [this](TAutoPilotSensor&, TTimeStamp) { Post(WM_DRONE_STATUS_CHANGED); };
        autopilot->OnAutoPilotModeChanged = [this](TAutoPilotSensor&, TTimeStamp) { Post(WM_AUTOPILOT_MODE_CHANGED); };
        autopilot->OnNavigationSolutionChanged = [this](TAutoPilotSensor&, TTimeStamp) { Post(WM_NAVIGATION_SOLUTION_CHANGED); };
    }
}

void TQuelmAircraftDroneMesh::CoordinatesChanged()
{
    // Posts once the GPS is ready, the longitude is not exactly 0 and no base position is defined
    // yet. An unset BasePositionDefined counts as not defined.
    TCustomQuelmAircraftDroneMesh::CoordinatesChanged();
    bool fix = false;
    {
        const std::shared_lock lock(FSensorsLock);
        fix = Ready(FBound->GPS);
    }
    if (fix && Longitude() != 0 && !(BasePositionDefined && BasePositionDefined()))
        Post(WM_BASE_POSITION_AVAILABLE);
}

// ---------------------------------------------------------------------------------------------------
// IDroneSensors and the role sensors

TFlightManagementSystemSensor* TQuelmAircraftDroneMesh::FMSSensor() const
{
    const std::shared_lock lock(FSensorsLock);
    // The pointer is used after the lock is released; it stays valid until DropSensorDataSets
    // frees the data sets.
    return FBound->FMS;
}

std::vector<TPowerSourceSensors> TQuelmAircraftDroneMesh::PowerSourcesSensors() const
{
    const std::shared_lock lock(FSensorsLock);
    // Returns a copy, so callers read the list without holding the lock.
    return FBound->PowerSources;
}

std::vector<TEngineSensors> TQuelmAircraftDroneMesh::EnginesSensors() const
{
    const std::shared_lock lock(FSensorsLock);
    return FBound->Engines;
}

TGPSSensor* TQuelmAircraftDroneMesh::GPSSensor() const
{
    const std::shared_lock lock(FSensorsLock);
    return FBound->GPS;
}

TAttitudeSensor* TQuelmAircraftDroneMesh::AttitudeSensor() const
{
    const std::shared_lock lock(FSensorsLock);
    return FBound->Attitude;
}

TAutoPilotSensor* TQuelmAircraftDroneMesh::AutoPilotSensor() const
{
    const std::shared_lock lock(FSensorsLock);
    return FBound->AutoPilot;
}

// ---------------------------------------------------------------------------------------------------
// Flight values: the role's sensor while it is ready, the aircraft's own computation otherwise.

bool TQuelmAircraftDroneMesh::BarometricAltitudeValid(const TBound& B) const
{
    // Valid from a ready barometric altimeter, or from a hygrometer, a thermometer and a barometer
    // that are all ready.
    return Ready(B.BaroAltimeter) || (Ready(B.Hygrometer) && Ready(B.Thermometer) && Ready(B.Barometer));
}

// The caller holds FSensorsLock. Tries, in order: the barometric altimeter, the base computation
// when humidity and temperature are ready, then the formula below on the static pressure.
float TQuelmAircraftDroneMesh::LockedBarometricAltitude(const TBound& B)
{
    if (Ready(B.BaroAltimeter))
        return static_cast<float>(B.BaroAltimeter->Altitude());
    if (Ready(B.Hygrometer) && Ready(B.Thermometer))
        return TCustomQuelmAircraftDroneMesh::GetBarometricAltitude();
    // The standard atmosphere's height of the static pressure, geopotential to geometric.
    const double h = (44.3308 - 4.94654 * std::pow(GetStaticAirPressure(), 0.190263)) * 1000;
    // Example: h = 1000 gives 1000 x 6356766 / 6355766, about 1000.16.
    return static_cast<float>(h * 6356766 / (6356766 - h));
}

float TQuelmAircraftDroneMesh::GetBarometricAltitude()
{
    const std::shared_lock lock(FSensorsLock);
    return LockedBarometricAltitude(*FBound);
}

float TQuelmAircraftDroneMesh::GetAirTemperature()
{
    const std::shared_lock lock(FSensorsLock);
    return Ready(FBound->Thermometer) ? FBound->Thermometer->Temperature() : TCustomQuelmAircraftDroneMesh::GetAirTemperature();
}

float TQuelmAircraftDroneMesh::GetAirHumidity()
{
    const std::shared_lock lock(FSensorsLock);
    return Ready(FBound->Hygrometer) ? FBound->Hygrometer->HumiditySaturation() : TCustomQuelmAircraftDroneMesh::GetAirHumidity();
}

float TQuelmAircraftDroneMesh::GetStaticAirPressure()
{
    const std::shared_lock lock(FSensorsLock);
    const TAtmosphericPressureSensor* barometer = FBound->Barometer;
    // A ready barometer that reads zero or a negative pressure is passed over for the base value.
    if (Ready(barometer) && barometer->Pressure() > 0)
        return static_cast<float>(barometer->AtmosphericPressure());
    return TCustomQuelmAircraftDroneMesh::GetStaticAirPressure();
}

float TQuelmAircraftDroneMesh::GetImpactAirPressure()
{
    const std::shared_lock lock(FSensorsLock);
    const TPressureSensor* impact = FBound->ImpactAirPressure;
    if (!impact)
        return TCustomQuelmAircraftDroneMesh::GetImpactAirPressure();
    // The impact sensor's pressure is used when it is ready and positive, or whenever no dynamic
    // sensor is bound, and is then multiplied by 100000. Otherwise the base computes the value.
    if ((Ready(impact) && impact->Pressure() > 0) || !FBound->DynamicAirPressure)
        return static_cast<float>(impact->Pressure() * 100000);
    return TCustomQuelmAircraftDroneMesh::GetImpactAirPressure();
}

float TQuelmAircraftDroneMesh::GetDynamicAirPressure()
{
    const std::shared_lock lock(FSensorsLock);
    if (const TRelativePressureSensor* dynamic = FBound->DynamicAirPressure)
        return static_cast<float>(dynamic->Pressure() * 100000);
    // With neither pressure sensor bound, the result is 0 and not the base's value.
    return FBound->ImpactAirPressure ? TCustomQuelmAircraftDroneMesh::GetDynamicAirPressure() : 0.0f;
}

float TQuelmAircraftDroneMesh::GetEquivalentAirSpeed()
{
    const std::shared_lock lock(FSensorsLock);
    return Ready(FBound->AirSpeed) ? static_cast<float>(FBound->AirSpeed->Speed()) : TCustomQuelmAircraftDroneMesh::GetEquivalentAirSpeed();
}

float TQuelmAircraftDroneMesh::GetRadarAltitude()
{
    const std::shared_lock lock(FSensorsLock);
    return Ready(FBound->RadarAltimeter) ? static_cast<float>(FBound->RadarAltimeter->Altitude())
                                         : TCustomQuelmAircraftDroneMesh::GetRadarAltitude();
}

float TQuelmAircraftDroneMesh::GetRelativeAltitude() const
{
    auto& self = const_cast<TQuelmAircraftDroneMesh&>(*this);   // the aircraft's getters are not const
    const std::shared_lock lock(FSensorsLock);
    if (Ready(FBound->RadarAltimeter))
        return static_cast<float>(FBound->RadarAltimeter->Altitude());
    if (BarometricAltitudeValid(*FBound))
        return self.LockedBarometricAltitude(*FBound) - AltitudeOffset();
    return TCustomQuelmAircraftDroneMesh::GetRelativeAltitude();
}

float TQuelmAircraftDroneMesh::GetGroundSpeed() const
{
    const std::shared_lock lock(FSensorsLock);
    const TGPSSensor* gps = FBound->GPS;
    // The GPS value is used only when the receiver reports that capability; otherwise the base
    // computes it.
    if (Ready(gps) && gps->Capabilities().Contains(gpscGroundSpeed))
        return gps->GroundSpeed();
    return TCustomQuelmAircraftDroneMesh::GetGroundSpeed();
}

float TQuelmAircraftDroneMesh::GetCourse() const
{
    const std::shared_lock lock(FSensorsLock);
    const TGPSSensor* gps = FBound->GPS;
    if (Ready(gps) && gps->Capabilities().Contains(gpscCourse))
        return gps->Course();
    return TCustomQuelmAircraftDroneMesh::GetCourse();
}

float TQuelmAircraftDroneMesh::GetHeading() const
{
    const std::shared_lock lock(FSensorsLock);
    if (Ready(FBound->Compass))
        return static_cast<float>(FBound->Compass->YRotation() * RadiansToDegrees);
    return TCustomQuelmAircraftDroneMesh::GetHeading();
}

float TQuelmAircraftDroneMesh::GetVerticalSpeed() const
{
    const std::shared_lock lock(FSensorsLock);
    return Ready(FBound->Variometer) ? static_cast<float>(FBound->Variometer->VerticalSpeed())
                                     : TCustomQuelmAircraftDroneMesh::GetVerticalSpeed();
}

std::optional<TSystemTime> TQuelmAircraftDroneMesh::GetTime() const
{
    const std::shared_lock lock(FSensorsLock);
    if (!Ready(FBound->GPS))
        return TCustomQuelmAircraftDroneMesh::GetTime();
    // No reading yet, or a stamp past what a date holds: not known.
    const TTimeStamp stamp = FBound->GPS->DataSet().LastTimeStamp();
    // Converted before the checks, and the stamp and the year are then tested together.
    const TSystemTime time = TimeStampToSystemTime(stamp);
    if (stamp == 0 || time.wYear > 30827)
        return std::nullopt;
    return time;
}

float TQuelmAircraftDroneMesh::GetRoute()
{
    // The next waypoint is asked first: it takes the sensors' lock itself.
    if (NextWaypointItem() >= 0) {
        const std::shared_lock lock(FSensorsLock);
        if (Ready(FBound->AutoPilot))
            return FBound->AutoPilot->TargetBearing();
    }
    return TCustomQuelmAircraftDroneMesh::GetRoute();
}

float TQuelmAircraftDroneMesh::GetMediaRSSI()
{
    const std::shared_lock lock(FSensorsLock);
    // Any bound RSSI sensor is used whether or not it is ready.
    return FBound->MediaRSSI ? FBound->MediaRSSI->Capacity() : TCustomQuelmAircraftDroneMesh::GetMediaRSSI();
}

float TQuelmAircraftDroneMesh::GetLocalDataRSSI()
{
    const std::shared_lock lock(FSensorsLock);
    return FBound->LocalDataRSSI ? FBound->LocalDataRSSI->Capacity() : TCustomQuelmAircraftDroneMesh::GetLocalDataRSSI();
}

float TQuelmAircraftDroneMesh::GetRemoteDataRSSI()
{
    const std::shared_lock lock(FSensorsLock);
    return FBound->RemoteDataRSSI ? FBound->RemoteDataRSSI->Capacity() : TCustomQuelmAircraftDroneMesh::GetRemoteDataRSSI();
}

// Returns -1 when the level is not known. An electrical source gives the voltage's place between
// MinVoltage and MaxVoltage as a percentage: 11.1 V between 10 and 12.6 gives 42.3.
float TQuelmAircraftDroneMesh::GetFuel()
{
    const std::shared_lock lock(FSensorsLock);
    if (FBound->PowerSources.empty())
        return TCustomQuelmAircraftDroneMesh::GetFuel();
    const TPowerSourceSensors& source = FBound->PowerSources.front();
    if (source.PowerType == pstElectrical) {
        // Not known unless the battery's full voltage is above its empty one; never below empty or above full.
        if (!Ready(source.VoltmeterSensor) || !(source.MaxVoltage > source.MinVoltage))
            return -1;
        const double share = (source.VoltmeterSensor->Voltage() - source.MinVoltage) * 100 / (source.MaxVoltage - source.MinVoltage);
        // NaN or infinity gives -1; anything else is clamped into 0 to 100.
        return std::isfinite(share) ? static_cast<float>(std::clamp(share, 0.0, 100.0)) : -1;
    }
    if (source.PowerType == pstGlow || source.PowerType == pstGas)
        return source.FuelSensor ? source.FuelSensor->Capacity() : -1;
    return TCustomQuelmAircraftDroneMesh::GetFuel();
}

// ---------------------------------------------------------------------------------------------------
// Mission values: the flight computer's and the autopilot's while they are bound.

TComputerState TQuelmAircraftDroneMesh::GetComputerState()
{
    const std::shared_lock lock(FSensorsLock);
    // A bound FMS answers whether or not it is ready.
    return FBound->FMS ? FBound->FMS->ComputerState() : TCustomQuelmAircraftDroneMesh::GetComputerState();
}

bool TQuelmAircraftDroneMesh::GetMotorsArmed()
{
    const std::shared_lock lock(FSensorsLock);
    return FBound->FMS ? FBound->FMS->MotorsArmed() : TCustomQuelmAircraftDroneMesh::GetMotorsArmed();
}

int TQuelmAircraftDroneMesh::GetActiveMissionItem()
{
    const std::shared_lock lock(FSensorsLock);
    return FBound->FMS ? FBound->FMS->ActiveMissionItemIndex() : TCustomQuelmAircraftDroneMesh::GetActiveMissionItem();
}

int TQuelmAircraftDroneMesh::GetLastWaypointReached()
{
    const std::shared_lock lock(FSensorsLock);
    return FBound->FMS ? FBound->FMS->LastWaypointReachedIndex() : TCustomQuelmAircraftDroneMesh::GetLastWaypointReached();
}

std::uint16_t TQuelmAircraftDroneMesh::GetMissionItemCount()
{
    const std::shared_lock lock(FSensorsLock);
    return FBound->FMS ? FBound->FMS->MissionItemCount() : TCustomQuelmAircraftDroneMesh::GetMissionItemCount();
}

std::int32_t TQuelmAircraftDroneMesh::DoGetMissionItem(int Index)
{
    const std::shared_lock lock(FSensorsLock);
    // The sensor takes a 16-bit index, so indexes outside 0 to 65535 go to the base.
    if (FBound->FMS && Index >= 0 && Index <= 0xFFFF)
        return FBound->FMS->GetMissionItem(static_cast<std::uint16_t>(Index));
    return TCustomQuelmAircraftDroneMesh::DoGetMissionItem(Index);
}

std::string TQuelmAircraftDroneMesh::GetMissionName()
{
    const std::shared_lock lock(FSensorsLock);
    return FBound->FMS ? FBound->FMS->MissionName() : TCustomQuelmAircraftDroneMesh::GetMissionName();
}

TMissionNames TQuelmAircraftDroneMesh::GetMissions()
{
    const std::shared_lock lock(FSensorsLock);
    return FBound->FMS ? FBound->FMS->Missions() : TCustomQuelmAircraftDroneMesh::GetMissions();
}

TAutoPilotModes TQuelmAircraftDroneMesh::GetSupportedAutoPilotModes()
{
    const std::shared_lock lock(FSensorsLock);
    return FBound->AutoPilot ? FBound->AutoPilot->SupportedAutoPilotModes() : TCustomQuelmAircraftDroneMesh::GetSupportedAutoPilotModes();
}

TAutoPilotMode TQuelmAircraftDroneMesh::GetAutoPilotMode()
{
    const std::shared_lock lock(FSensorsLock);
    return FBound->AutoPilot ? FBound->AutoPilot->AutoPilotMode() : TCustomQuelmAircraftDroneMesh::GetAutoPilotMode();
}

HRESULT TQuelmAircraftDroneMesh::DoGetWaypointCoordinates(int Index, double& Longitude, double& Latitude, double& AbsoluteAltitude)
{
    {
        const std::shared_lock lock(FSensorsLock);
        if (const TFlightManagementSystemSensor* fms = FBound->FMS; fms && Index >= 0 && Index <= 0xFFFF) {
            const auto item = static_cast<std::uint16_t>(Index);
            // Reads location values 3 and 2 as the longitude and latitude and altitude value 2 as
            // the absolute altitude.
            const TVariant longitude = fms->GetMissionItemValue(item, {SensorFamilyLocation, 3});
            const TVariant latitude = fms->GetMissionItemValue(item, {SensorFamilyLocation, 2});
            const TVariant altitude = fms->GetMissionItemValue(item, {SensorFamilyAltitude, 2});
            // If any of the three is empty, the result is E_INVALIDARG and the outputs are left
            // untouched.
            if (longitude.IsEmpty() || latitude.IsEmpty() || altitude.IsEmpty())
                return E_INVALIDARG;
            Longitude = longitude.AsDouble();
            Latitude = latitude.AsDouble();
            AbsoluteAltitude = altitude.AsDouble();
            return S_OK;
        }
    }
    return TCustomQuelmAircraftDroneMesh::DoGetWaypointCoordinates(Index, Longitude, Latitude, AbsoluteAltitude);
}

HRESULT TQuelmAircraftDroneMesh::DoGetWaypointInfos(int Index, std::string& Name)
{
    {
        const std::shared_lock lock(FSensorsLock);
        // An FMS with an index in range returns a non-empty friendly name. An empty name or an
        // index out of range goes to the base, and no FMS at all gives E_INVALIDARG.
        if (const TFlightManagementSystemSensor* fms = FBound->FMS; fms && Index >= 0 && Index <= 0xFFFF) {
            const TVariant name = fms->GetMissionItemValue(static_cast<std::uint16_t>(Index), SENSOR_PROPERTY_FRIENDLY_NAME);
            if (!name.IsEmpty() && !name.AsString().empty()) {
                Name = name.AsString();
                return S_OK;
            }
        } else if (!FBound->FMS) {
            return E_INVALIDARG;
        }
    }
    return TCustomQuelmAircraftDroneMesh::DoGetWaypointInfos(Index, Name);
}

// ---------------------------------------------------------------------------------------------------
// Commands, through the link.

HRESULT TQuelmAircraftDroneMesh::DoSetAutoPilotMode(TAutoPilotMode Mode)
{
    // Without a link nothing is sent. The base's check must pass before the mode is mapped to the
    // vehicle's custom number, and a mode with no mapping gives E_INVALIDARG.
    if (!FMAVLink)
        return E_FAIL;
    if (const HRESULT r = TCustomQuelmAircraftDroneMesh::DoSetAutoPilotMode(Mode); Failed(r))
        return r;
    // The vehicle's own number for the mode, by its type; the base mode only says a custom mode follows.
    const std::optional<std::uint32_t> custom = CustomModeOf(FMAVLink->DroneType(), Mode);
    if (!custom)
        return E_INVALIDARG;
    return FMAVLink->SetModes(TMAVModes{mCustom}, *custom);
}

HRESULT TQuelmAircraftDroneMesh::DoSetSafety(bool MotorsSafe)
{
    // Without a link the result is E_ACCESSDENIED. MotorsSafe true disarms and false arms.
    if (!FMAVLink)
        return E_ACCESSDENIED;
    if (const HRESULT r = TCustomQuelmAircraftDroneMesh::DoSetSafety(MotorsSafe); Failed(r))
        return r;
    // Today's autopilots arm and disarm by the command alone, sent to the autopilot's component; the
    // heartbeat's armed flag then confirms it. The mode flags would do nothing, or worse.
    return FMAVLink->ArmMotors(!MotorsSafe);
}

HRESULT TQuelmAircraftDroneMesh::DoAutoPilotCommand(int Command)
{
    if (!FMAVLink)
        return E_FAIL;
    // Commands 1 to 5 go to their link calls; any other number goes to the base.
    switch (Command) {
    case 1: return FMAVLink->RestartMission();
    case 2: return FMAVLink->LoiterUnlimited();
    case 3: return FMAVLink->ReturnToLaunch();
    case 4: return FMAVLink->TakeOff();
    case 5: return FMAVLink->Land();
    default: return TCustomQuelmAircraftDroneMesh::DoAutoPilotCommand(Command);
    }
}

HRESULT TQuelmAircraftDroneMesh::DoActivateMissionItem(int Index)
{
    if (!FMAVLink)
        return E_FAIL;
    // The base's check must pass before the item is sent.
    if (const HRESULT r = TCustomQuelmAircraftDroneMesh::DoActivateMissionItem(Index); Failed(r))
        return r;
    return FMAVLink->ActivateMissionItem(static_cast<std::uint16_t>(Index));
}

// ---------------------------------------------------------------------------------------------------
// The mission's waypoints in the scene (render thread)

namespace {

// The glow of the waypoint flown to: its subsets lit by their own colour; black when it is no longer.
void Highlight(TWaypointMesh& Mesh, bool On)
{
    // A null subset is skipped. The emissive colour takes the diffuse one while the glow is on and
    // goes back to opaque black when it is off.
    for (int i = 0; i < Mesh.SubsetCount(); ++i)
        if (TMeshSubset* subset = Mesh.Subset(i))
            subset->Material.Emissive = On ? subset->Material.Diffuse : TGfxColorValue{0, 0, 0, 1};
}

} // namespace

void TQuelmAircraftDroneMesh::SetWaypointsVisibility(bool HideWaypoints)
{
    // The shared flag is stored at once; every mesh was given this same flag when it was made, and
    // each existing mesh reapplies it on the render thread.
    FWaypointsShown->store(!HideWaypoints);
    OnRenderThread([](TQuelmAircraftDroneMesh& Drone) {
        for (TWaypointMesh* mesh : Drone.FWaypointMeshes)
            if (mesh)
                mesh->ShowAsSet();
    });
}

void TQuelmAircraftDroneMesh::SetWayPointObject(TWaypointMesh* Value)
{
    // The same value does nothing. The old target loses its glow before the new one gets it, and
    // OnTargetChanged sees the new value, null included.
    if (Value == FWayPointObject)
        return;
    if (FWayPointObject)
        Highlight(*FWayPointObject, false);
    FWayPointObject = Value;
    if (Value)
        Highlight(*Value, true);
    if (OnTargetChanged)
        OnTargetChanged(Value);
}

void TQuelmAircraftDroneMesh::RemoveWaypointMesh(int Index)
{
    TWaypointMesh*& entry = FWaypointMeshes[static_cast<std::size_t>(Index)];
    // The slot is cleared first, so the table no longer names the mesh while it is removed.
    TWaypointMesh* mesh = std::exchange(entry, nullptr);
    if (!mesh)
        return;
    // Nothing may point at it once it is gone: the target and whoever follows it first.
    if (mesh == FWayPointObject)
        SetWayPointObject(nullptr);
    // When RemoveArtefact answers S_FALSE, the mesh is taken from its parent instead.
    if (Scenery().RemoveArtefact(false, *mesh) == S_FALSE)
        if (TCustomRenderObject* parent = mesh->Parent())
            parent->RemoveChild(false, *mesh);
}

// Example: with 5 slots and Count 3, slots 4 and 3 are removed and the table shrinks to 3. A
// negative Count removes every slot.
void TQuelmAircraftDroneMesh::MissionChanged(int Count)
{
    // A shorter mission leaves no waypoint of the longer one behind.
    for (int i = static_cast<int>(FWaypointMeshes.size()) - 1; i >= std::max(Count, 0); --i)
        RemoveWaypointMesh(i);
    if (static_cast<int>(FWaypointMeshes.size()) > Count)
        FWaypointMeshes.resize(static_cast<std::size_t>(std::max(Count, 0)));
    // A waypoint whose next one went has nothing to join any more.
    for (TWaypointMesh* mesh : FWaypointMeshes)
        if (mesh && mesh->ConnectedToNextWaypoint()) {
            // A waypoint whose next index has no slot, or an empty one, is unlinked.
            const int next = GetNextWaypoint(mesh->WaypointIndex());
            if (next < 0 || next >= static_cast<int>(FWaypointMeshes.size()) || !FWaypointMeshes[static_cast<std::size_t>(next)])
                mesh->SetConnectedToNextWaypoint(false);
        }
}

// Grows the table to hold Index. A non-waypoint item, or no ground, removes any mesh there. A
// waypoint gets its mesh under the ground on first sight, then its name, index, coordinates and a
// segment to the next waypoint's mesh when that exists. The previous waypoint's segment is then
// drawn to this one, or cut.
void TQuelmAircraftDroneMesh::MissionItemChanged(int Index)
{
    if (static_cast<int>(FWaypointMeshes.size()) <= Index)
        FWaypointMeshes.resize(static_cast<std::size_t>(Index) + 1, nullptr);
    TGroundMesh* ground = Ground();
    if (GetMissionItem(Index) != MissionItemWaypoint || !ground) {
        RemoveWaypointMesh(Index);
    } else {
        TWaypointMesh* mesh = FWaypointMeshes[static_cast<std::size_t>(Index)];
        if (!mesh) {
            auto owned = std::make_unique<TWaypointMesh>(Scenery(), FWaypointsShown);
            mesh = owned.get();
            // If the ground refuses the child, the mesh is destroyed with owned, the slot stays
            // empty and the previous waypoint is not updated.
            if (Failed(ground->AddChild(false, std::move(owned))))
                return;
            mesh->SetGround(ground);
            Scenery().AddArtefact(false, *mesh);   // drawn
            FWaypointMeshes[static_cast<std::size_t>(Index)] = mesh;
        }
        std::string name;
        if (Succeeded(GetWaypointInfos(Index, name)))
            mesh->SetName(name);
        if (TWaypointLine* line = mesh->NextWaypointLine())
            line->SetName(mesh->Name());
        mesh->SetWaypointIndex(Index);
        double longitude = 0, latitude = 0, altitude = 0;
        if (Succeeded(DoGetWaypointCoordinates(Index, longitude, latitude, altitude)))
            mesh->SetCoordinates(longitude, latitude, altitude);
        // The segment restarts at the new place; it is closed only when the next waypoint already
        // has a mesh.
        mesh->StartSegmentHere();
        const int next = GetNextWaypoint(Index);
        TWaypointMesh* nextMesh = next >= 0 && next < static_cast<int>(FWaypointMeshes.size()) ? FWaypointMeshes[static_cast<std::size_t>(next)] : nullptr;
        if (nextMesh)
            mesh->EndSegmentAt(nextMesh->Position());
        mesh->SetConnectedToNextWaypoint(nextMesh != nullptr);
    }
    const int previous = GetPreviousWaypoint(Index);
    if (previous >= 0 && previous < static_cast<int>(FWaypointMeshes.size()))
        if (TWaypointMesh* before = FWaypointMeshes[static_cast<std::size_t>(previous)]) {
            TWaypointMesh* mesh = FWaypointMeshes[static_cast<std::size_t>(Index)];
            if (mesh)
                before->EndSegmentAt(mesh->Position());
            before->SetConnectedToNextWaypoint(mesh != nullptr);
        }
}

void TQuelmAircraftDroneMesh::MissionItemActivated()
{
    const int next = NextWaypointItem();
    // Targets the mesh of the next waypoint item. No such item, an index past the table or an
    // empty slot clears the target.
    SetWayPointObject(next >= 0 && next < static_cast<int>(FWaypointMeshes.size()) ? FWaypointMeshes[static_cast<std::size_t>(next)] : nullptr);
}
