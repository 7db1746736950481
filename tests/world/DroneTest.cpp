// The drone's own answers without telemetry, its mission walk, the route and time to the next waypoint, the
// arming rules and the weaker data link.

#include "WorldFixture.h"

#include "Velt.World.Drone.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A drone with a mission of the given item kinds, the waypoints at the given coordinates, and a computer
// state and link strengths of the test's choosing.
class TMissionDrone : public TAircraftDroneMesh {
public:
    using TAircraftDroneMesh::TAircraftDroneMesh;
    // Each entry is one mission item's kind, indexed by item number. The walk test below shows
    // kind 2 counted as a waypoint and kind 1 not.
    std::vector<std::int32_t> Kinds;
    // These are indexed by mission item number, the same index as Kinds.
    std::vector<TVector3> Coordinates;   // longitude, latitude, altitude
    TComputerState State = TComputerState::Unknown;
    // -1 stands for no reading, as the link table at the end shows.
    float Local = -1, Remote = -1;
    TAutoPilotModes Supported;

protected:
    // The mission item count is the size of Kinds, narrowed to 16 bits.
    std::uint16_t GetMissionItemCount() override { return static_cast<std::uint16_t>(Kinds.size()); }
    // at() throws for an index outside Kinds.
    std::int32_t DoGetMissionItem(int Index) override { return Kinds.at(static_cast<size_t>(Index)); }
    HRESULT DoGetWaypointCoordinates(int Index, double& Longitude, double& Latitude, double& Altitude) override
    {
        // An index with no entry in Coordinates falls back to the base class's answer.
        if (Index < 0 || Index >= static_cast<int>(Coordinates.size()))
            return TAircraftDroneMesh::DoGetWaypointCoordinates(Index, Longitude, Latitude, Altitude);
        const TVector3& c = Coordinates[static_cast<size_t>(Index)];
        Longitude = c.x;
        Latitude = c.y;
        Altitude = c.z;
        return S_OK;
    }
    TComputerState GetComputerState() override { return State; }
    float GetLocalDataRSSI() override { return Local; }
    float GetRemoteDataRSSI() override { return Remote; }
    TAutoPilotModes GetSupportedAutoPilotModes() override { return Supported; }
};

} // namespace

TEST(Drone, WithoutAMissionThereIsNoWaypointRouteOrTime)
{
    TWorldFixture f(8, 47, 500);
    auto* drone = f.Place<TDroneMesh>(8, 47, 600);
    drone->SetLinearVelocity({0, 0, 10});
    EXPECT_EQ(drone->NextWaypointItem(), -1);
    EXPECT_EQ(drone->ETA(), -1);
    EXPECT_EQ(drone->Route(), 0);
    // Without a mission, command 1 gives S_FALSE while command 3 gives E_NOTIMPL.
    EXPECT_EQ(drone->AutoPilotCommand(1), S_FALSE);
    EXPECT_EQ(drone->AutoPilotCommand(3), E_NOTIMPL);
    EXPECT_EQ(drone->ComputerState(), TComputerState::Unknown);
    EXPECT_EQ(drone->Fuel(), -1);
    EXPECT_EQ(drone->DataRSSI(), -1);
    std::string name = "old";
    EXPECT_EQ(drone->GetWaypointInfos(2, name), S_FALSE);
    // The name is overwritten even when the result is S_FALSE, and waypoints are numbered from 1,
    // so index 2 is "Waypoint #3".
    EXPECT_EQ(name, "Waypoint #3");
    EXPECT_EQ(drone->Camera().Parent(), drone) << "the camera rides on the drone";
}

TEST(Drone, TheMissionIsWalkedToTheNextAndPreviousWaypoints)
{
    TWorldFixture f;
    auto* drone = f.Place<TMissionDrone>(0, 0, 0);
    drone->Kinds = {1, 2, 1, 2};
    EXPECT_EQ(drone->NextWaypointItem(), 1) << "no active item yet";
    const struct {
        int Active, Next, Previous;
    } cases[] = {{0, 1, -1}, {1, 1, -1}, {2, 3, 1}, {3, 3, 1}, {4, -1, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(drone->ActivateMissionItem(static_cast<std::uint16_t>(c.Active)), S_OK);
        EXPECT_EQ(drone->NextWaypointItem(), c.Next) << "active " << c.Active;
        EXPECT_EQ(drone->PreviousWaypointItem(), c.Previous) << "active " << c.Active;
    }
    EXPECT_EQ(drone->ActivateMissionItem(4), S_FALSE) << "already the active item";
    // Command 1 restarts the mission at item 0.
    EXPECT_EQ(drone->AutoPilotCommand(1), S_OK);
    EXPECT_EQ(drone->ActiveMissionItem(), 0) << "the mission starts again";
    // A negative start still finds item 1, while the search from item 3 looks past it and finds
    // nothing.
    EXPECT_EQ(drone->GetNextWaypoint(-5), 1);
    EXPECT_EQ(drone->GetNextWaypoint(3), -1);
}

TEST(Drone, RouteAndTimeToAWaypointNorthEast)
{
    TWorldFixture f(8, 47, 500);
    auto* drone = f.Place<TMissionDrone>(8, 47, 500);
    // 100 m east and 100 m north of the drone (GeographicLib's CartConvert -r).
    drone->Kinds = {2};
    // The waypoint lies 100 m east and 100 m north, which gives a route of 45°. The distance is
    // √2·100 ≈ 141.4 m, so at 10 m/s the ETA is 14 s.
    drone->Coordinates = {{8.00131473987153, 47.00089943822099, 500.001567376}};
    drone->ActivateMissionItem(0);
    drone->SetLinearVelocity({0, 0, 10});
    EXPECT_NEAR(drone->Route(), 45, 1e-3);
    EXPECT_EQ(drone->ETA(), 14);
    drone->SetLinearVelocity({0, 0, 0.05});
    // At 0.05 m/s the drone counts as hovering, so no ETA is given.
    EXPECT_EQ(drone->ETA(), -1) << "hovering";
    // Due west is 270, in the range every other route has.
    drone->Coordinates = {{7.99868526012847, 47.0, 500}};
    EXPECT_NEAR(drone->Route(), 270, 0.01);
}

TEST(Drone, ArmingFollowsTheComputersStateAndAnAircraftInFlightCannotBeMadeSafe)
{
    TWorldFixture f(8, 47, 500);
    auto* drone = f.Place<TMissionDrone>(8, 47, 505);
    // Arming is refused while the computer's state is still Unknown.
    EXPECT_EQ(drone->SetSafety(false), E_FAIL) << "the state is unknown";
    const struct {
        TComputerState State;
        bool Safe;
        HRESULT Result;
    } cases[] = {
        {TComputerState::Boot, false, E_FAIL},  {TComputerState::Ready, false, S_OK}, {TComputerState::Ready, false, S_FALSE},
        {TComputerState::Ready, true, E_FAIL},  {TComputerState::Active, true, S_OK}, {TComputerState::Active, false, S_OK},
    };
    // This offset puts the drone, placed at 505 m, on the ground, where it may be armed and made
    // safe.
    drone->SetAltitudeOffset(505);
    for (const auto& c : cases) {
        drone->State = c.State;
        // The cases run in order and each depends on the armed state the one before left behind.
        // The second arm in Ready gives S_FALSE, and making safe succeeds only once the state is
        // Active.
        EXPECT_EQ(drone->SetSafety(c.Safe), c.Result) << static_cast<int>(c.State) << " safe " << c.Safe;
    }
    // The last case armed the motors again.
    EXPECT_TRUE(drone->MotorsArmed());
    drone->SetAltitudeOffset(500);
    // With a 500 m offset the drone is 5 m above the ground, so making it safe is denied and the
    // motors stay armed.
    EXPECT_EQ(drone->SetSafety(true), E_ACCESSDENIED) << "5 m above the ground";
    EXPECT_TRUE(drone->MotorsArmed());
}

TEST(Drone, ModesAndTheWeakerDataLink)
{
    TWorldFixture f;
    auto* drone = f.Place<TMissionDrone>(0, 0, 0);
    // A mode missing from Supported is refused. Once the mode is supported, it is accepted, and
    // asking for it again gives S_FALSE.
    EXPECT_EQ(drone->SetAutoPilotMode(TAutoPilotMode::Loiter), E_INVALIDARG) << "not supported";
    drone->Supported = TAutoPilotModes{TAutoPilotMode::Loiter};
    EXPECT_EQ(drone->SetAutoPilotMode(TAutoPilotMode::Loiter), S_OK);
    EXPECT_EQ(drone->SetAutoPilotMode(TAutoPilotMode::Loiter), S_FALSE);

    const struct {
        float Local, Remote, Data;
    } links[] = {{40, 60, 40}, {-1, 60, 60}, {70, 60, 60}, {40, -1, 40}, {-1, -1, -1}};
    for (const auto& l : links) {
        drone->Local = l.Local;
        drone->Remote = l.Remote;
        EXPECT_EQ(drone->DataRSSI(), l.Data) << l.Local << " " << l.Remote;
    }
}
