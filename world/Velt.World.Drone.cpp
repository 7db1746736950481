/*
 * Implements the drone's default behaviour. Public setters return S_FALSE for a request that
 * changes nothing and pass the rest to virtual Do* hooks, which in the base store the mode, armed
 * flag and active item in atomics. Waypoint searches walk the items through DoGetMissionItem, and
 * ETA and route come from the next waypoint converted into the ground's frame. The aircraft builds
 * its air data from overridable getters, so any overridden input flows into density, airspeeds and
 * altitude.
 */
#include "Velt.World.Drone.h"

#include "Geodesy.h"
#include "System.Math2.h"
#include "Velt.World.AirData.h"

#include <cmath>
#include <limits>

TDroneMesh::TDroneMesh(TScenery& Scenery) : TMobileMesh(Scenery)
{
    SetName("Drone");
    auto camera = std::make_unique<TCameraView>(Scenery);
    FCamera = camera.get();
    // Not yet in any tree: nobody else can see the drone, so the camera is added here, on this thread.
    DoAddChild(std::move(camera));
}

HRESULT TDroneMesh::SetAutoPilotMode(TAutoPilotMode Mode)
{
    if (GetAutoPilotMode() == Mode)
        return S_FALSE;
    // Values of 16 or more are refused before the supported set is asked.
    if (static_cast<unsigned>(Mode) >= 16 || !GetSupportedAutoPilotModes().Contains(Mode))
        return E_INVALIDARG;
    return DoSetAutoPilotMode(Mode);
}

HRESULT TDroneMesh::SetSafety(bool MotorsSafe)
{
    // Armed state as "safe" is compared with the request: asking for safe while already disarmed
    // gives S_FALSE.
    if (!GetMotorsArmed() == MotorsSafe)
        return S_FALSE;
    return DoSetSafety(MotorsSafe);
}

HRESULT TDroneMesh::ActivateMissionItem(std::uint16_t ItemIndex)
{
    if (GetActiveMissionItem() == ItemIndex)
        return S_FALSE;
    return DoActivateMissionItem(ItemIndex);
}

int TDroneMesh::GetNextWaypoint(int AfterItemIndex)
{
    const int count = GetMissionItemCount();
    // Anything below -1 starts at item 0; after 3 the search starts at 4. GetNextWaypointItem
    // passes the active item minus 1, so the active item itself counts.
    for (int i = AfterItemIndex < -1 ? 0 : AfterItemIndex + 1; i < count; ++i)
        if (DoGetMissionItem(i) == MissionItemWaypoint)
            return i;
    return -1;
}

int TDroneMesh::GetPreviousWaypoint(int BeforeItemIndex)
{
    // The start is clamped to the list: before 10 with 5 items starts at item 4.
    for (int i = std::min<int>(BeforeItemIndex, GetMissionItemCount()) - 1; i >= 0; --i)
        if (DoGetMissionItem(i) == MissionItemWaypoint)
            return i;
    return -1;
}

HRESULT TDroneMesh::GetWaypointInfos(int Index, std::string& Name)
{
    Name.clear();
    return DoGetWaypointInfos(Index, Name);
}

HRESULT TDroneMesh::GetWaypointGroundPosition(int Index, TVector3& Position)
{
    double longitude = 0, latitude = 0, altitude = 0;
    if (const HRESULT r = GetWaypointCoordinates(Index, longitude, latitude, altitude); Failed(r))
        return r;
    TGroundMesh* ground = Ground();
    // On failure Position is left as it was.
    if (!ground || !std::isfinite(longitude) || !std::isfinite(latitude) || !std::isfinite(altitude))
        return E_FAIL;
    Position = IntoLocalFrame(ground->GeocentricTransformation(), GeodeticToScene(longitude, latitude, altitude));
    return S_OK;
}

float TDroneMesh::DataRSSI()
{
    const float local = GetLocalDataRSSI(), remote = GetRemoteDataRSSI();
    // Local 40 and remote 30 give 30; local -1 and remote 30 give 30; both negative give the
    // remote value.
    return local >= 0 && (remote < 0 || local <= remote) ? local : remote;
}

std::int32_t TDroneMesh::GetETA()
{
    const float speed = Speed();
    TVector3 waypoint;
    // Written as !(speed > 0.1f) so a NaN speed also gives -1.
    if (!(speed > 0.1f) || Failed(GetWaypointGroundPosition(GetNextWaypointItem(), waypoint)))
        return -1;
    // 250 m at 10 m/s gives 25 s.
    const double seconds = std::nearbyint(Length(waypoint - Position()) / speed);
    // A NaN or too large a result fails the comparison and gives -1.
    return seconds <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(seconds) : -1;
}

float TDroneMesh::GetRoute()
{
    TVector3 waypoint;
    if (Failed(GetWaypointGroundPosition(GetNextWaypointItem(), waypoint)))
        return 0;
    // Due west is 270, as every other route is given in [0, 360).
    const TVector3 d = waypoint - Position();
    // atan2(x, z) turns from north toward east, so north is 0 and east is 90.
    return static_cast<float>(WrapAngle(std::atan2(d.x, d.z) * RadiansToDegrees, 0, 360));
}

HRESULT TDroneMesh::DoSetAutoPilotMode(TAutoPilotMode Mode)
{
    FAutoPilotMode.store(Mode);
    return S_OK;
}

HRESULT TDroneMesh::DoAutoPilotCommand(int Command)
{
    if (Command != 1)
        return E_NOTIMPL;
    // An empty mission leaves the active item unchanged.
    if (GetMissionItemCount() == 0)
        return S_FALSE;
    FActiveMissionItem.store(0);
    return S_OK;
}

HRESULT TDroneMesh::DoActivateMissionItem(int Index)
{
    FActiveMissionItem.store(Index);
    return S_OK;
}

HRESULT TDroneMesh::DoSetSafety(bool MotorsSafe)
{
    const TComputerState state = GetComputerState();
    // Disarming needs Active and arming needs Ready or Active; the default Unknown state refuses
    // both with E_FAIL.
    const bool allowed = MotorsSafe ? state == TComputerState::Active : state == TComputerState::Ready || state == TComputerState::Active;
    if (!allowed)
        return E_FAIL;
    FMotorsArmed.store(!MotorsSafe);
    return S_OK;
}

HRESULT TDroneMesh::DoGetWaypointCoordinates(int, double& Longitude, double& Latitude, double& AbsoluteAltitude)
{
    // With no coordinates the ground position fails, so ETA is -1 and Route is 0.
    Longitude = Latitude = AbsoluteAltitude = 0;
    return E_FAIL;
}

HRESULT TDroneMesh::DoGetWaypointInfos(int Index, std::string& Name)
{
    // The name is one-based: index 0 gives "Waypoint #1".
    Name = "Waypoint #" + std::to_string(Index + 1);
    return S_FALSE;
}

std::int32_t TDroneMesh::DoGetMissionItem(int)
{
    // Kind 1 is not MissionItemWaypoint, so the base finds no waypoint.
    return 1;
}

HRESULT TDroneMesh::DoInitialize()
{
    const HRESULT result = TMobileMesh::DoInitialize();
    // Shadow volumes are removed only after the base initialized successfully.
    if (Succeeded(result) && FacesCount() > 2000)
        for (int i = 0; i < SubsetCount(); ++i)
            if (TMeshSubset* subset = Subset(i))
                subset->CastedShadows.Exclude(stShadowVolume);
    return result;
}

// ---------------------------------------------------------------------------------------------------
// The aircraft's air data

float TAircraftDroneMesh::GetAirDensity()
{
    // With the defaults this uses 15 degrees, 0 humidity and 101325 Pa.
    return ::AirDensity(GetAirTemperature(), GetAirHumidity(), GetStaticAirPressure());
}

float TAircraftDroneMesh::GetBarometricAltitude()
{
    return DensityAltitude(GetAirDensity());
}

float TAircraftDroneMesh::GetRadarAltitude()
{
    TGroundMesh* ground = Ground();
    if (!ground || ground->SubsetCount() == 0)
        return -1;
    double distance = 0;
    // The ray points straight down in the ground's frame; a miss gives -1.
    if (!ground->PickSubset(Position(), {0, -1, 0}, distance))
        return -1;
    return static_cast<float>(distance);
}

float TAircraftDroneMesh::GetG()
{
    const TSpacialPlacement p = Placement();
    const float g = static_cast<float>(Length(p.LinearAcceleration)) / StandardGravity;
    // The sign is negative when the acceleration points against gravity.
    return Dot(p.LinearAcceleration, Gravity()) < 0 ? -g : g;
}

float TAircraftDroneMesh::GetMachs()
{
    return MachNumber(GetDynamicAirPressure(), GetStaticAirPressure());
}

float TAircraftDroneMesh::GetAoA()
{
    const TVector3 v = LinearVelocity();
    // Negated so a climbing velocity gives a negative angle: v = (0, 1, 1) gives 45 degrees,
    // returned as -45.
    return static_cast<float>(-WrapAngle(std::atan2(v.y, v.z) * RadiansToDegrees, -180, 180));
}

float TAircraftDroneMesh::GetBank()
{
    return static_cast<float>(WrapAngle(Orientation().z * RadiansToDegrees, -180, 180));
}

float TAircraftDroneMesh::GetDrift()
{
    // Course 10 and heading 350 give -340, wrapped to 20.
    return static_cast<float>(WrapAngle(static_cast<double>(Course()) - Heading(), 0, 360));
}

float TAircraftDroneMesh::GetEquivalentAirSpeed()
{
    return ::EquivalentAirSpeed(GetDynamicAirPressure());
}

float TAircraftDroneMesh::GetTrueAirSpeed()
{
    return ::TrueAirSpeed(GetEquivalentAirSpeed(), GetMachs(), GetAirDensity(), GetStaticAirPressure());
}

float TAircraftDroneMesh::GetIndicatedAirSpeed()
{
    // Without a positive density the equivalent airspeed stands in.
    return GetAirDensity() > 0 ? GetTrueAirSpeed() : GetEquivalentAirSpeed();
}

HRESULT TAircraftDroneMesh::DoSetSafety(bool MotorsSafe)
{
    // An altitude that is not known counts as flying: the motors are not stopped on a guess.
    if (MotorsSafe && !(RelativeAltitude() <= 1))
        return E_ACCESSDENIED;
    return TDroneMesh::DoSetSafety(MotorsSafe);
}
