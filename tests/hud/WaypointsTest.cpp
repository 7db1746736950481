// The mission's waypoints in the scene, through a running render thread off screen: a mesh and a segment
// for each waypoint item the flight computer reports, the segments joined in order, the waypoint flown to
// glowing, and a shorter mission leaving nothing of the longer one, the waypoint flown to included.

#include "DrawingSceneFixture.h"
#include "Quelm.HUD.Drone.h"
#include "Quelm.HUD.Waypoints.h"
#include "Velt.Sensor.Providers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace {

constexpr TPropertyKey ItemCount{SensorFamilyMission, 5};
constexpr TPropertyKey MissionName{SensorFamilyMission, 2};
constexpr TPropertyKey ActiveItem{SensorFamilyMission, 3};

// The world with the drone on its ground, drawn off screen; the drone's flight computer fed by the test.
struct TMissionScene {
    TMissionScene()
    {
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        Thread = TCustomThread::Create<TRenderThread>(false, TRenderOutput{0, {64, 48}}, static_cast<TRendererOptions>(roGraphics));
        auto owned = std::make_unique<TScenery>(Thread->Renderer());
        TScenery& scenery = *owned;
        auto earth = std::make_unique<TEarthSpacialObject>(scenery);
        TEarthSpacialObject& e = *earth;
        scenery.AddSpacialObject(false, std::move(earth));
        auto ground = std::make_unique<TGroundMesh>(scenery, &e);
        Ground = ground.get();
        e.AddChild(false, std::move(ground));
        Ground->SetCoordinates(5.9, 45.5, 400);
        e.UpdateGroundReference(Ground);
        auto drone = std::make_unique<TQuelmAircraftDroneMesh>(scenery);
        Drone = drone.get();
        Ground->AddChild(false, std::move(drone));
        Drone->SetGround(Ground);
        Drone->OnTargetChanged = [this](TCustomSpacialObject* Target) { Targets.push_back(Target); };
        auto view = std::make_unique<TDeviceView>(scenery);
        view->SetArea({0, 0, 64, 48});
        scenery.AddView(false, std::move(view));
        // The flight computer's readings come on a data set of the drone's, as a source would give them.
        const TGUID fms = TGUID::Create();
        FMS = &Drone->AppendSensorDataSet();
        FMS->UpdateSensorData(SENSOR_PROPERTY_PERSISTENT_UNIQUE_ID, NullPropertyKey, TVariant::String(varOleStr, fms.ToString()));
        TQuelmDroneSensors sensors;
        sensors.FMS = {MAVLinkProviderID, fms};
        Drone->CreateSensors(sensors);
        Thread->Renderer().AddScenery(false, std::move(owned));
        EXPECT_EQ(Thread->Initialize(false), S_OK);
        EXPECT_EQ(Thread->SetRenderingEnabled(true), S_OK);
    }
    ~TMissionScene() { Thread->Finalize(false); }

    // A mission of Count waypoints on a line going north, 100 m apart, as the source publishes it.
    void Mission(int Count, const std::string& Name)
    {
        FMS->UpdateSensorData(ItemCount, NullPropertyKey, TVariant(std::int32_t{Count}));
        for (int i = 0; i < Count; ++i) {
            TSensorDataTransaction transaction(*FMS, 0);
            const TPropertyKey item{SensorFamilyItem, static_cast<std::uint32_t>(2 + i)};
            transaction.Update(item, NullPropertyKey, TVariant(std::int32_t{MissionItemWaypoint}));
            transaction.Update(item, SENSOR_PROPERTY_FRIENDLY_NAME, TVariant::String(varOleStr, "WP" + std::to_string(i)));
            transaction.Update(item, {SensorFamilyLocation, 2}, TVariant(45.5 + 0.0009 * i));
            transaction.Update(item, {SensorFamilyLocation, 3}, TVariant(5.9));
            transaction.Update(item, {SensorFamilyAltitude, 2}, TVariant(450.0));
        }
        FMS->UpdateSensorData(MissionName, NullPropertyKey, TVariant::String(varOleStr, Name));
        LaterFrame(*Thread);
    }
    struct TShown {
        int Meshes = 0, Connected = 0;
        std::vector<std::string> Names;
        bool TargetGlows = false;
        TWaypointMesh* Target = nullptr;
    };
    TShown Shown()
    {
        return OnRenderThreadOf(*Thread, [&] {
            TShown shown;
            for (TWaypointMesh* mesh : Drone->WaypointMeshes())
                if (mesh) {
                    ++shown.Meshes;
                    shown.Connected += mesh->ConnectedToNextWaypoint();
                    shown.Names.push_back(mesh->Name());
                }
            int inGround = 0;
            for (TCustomRenderObject* child : Ground->ChildSnapshot())
                inGround += dynamic_cast<TWaypointMesh*>(child) != nullptr;
            EXPECT_EQ(inGround, shown.Meshes) << "every waypoint mesh of the scene is one of the mission's";
            shown.Target = Drone->WayPointObject();
            shown.TargetGlows = shown.Target && shown.Target->SubsetCount() > 0 &&
                                shown.Target->Subset(0)->Material.Emissive == shown.Target->Subset(0)->Material.Diffuse;
            return shown;
        });
    }

    TThreadPtr<TRenderThread> Thread;
    TGroundMesh* Ground = nullptr;
    TQuelmAircraftDroneMesh* Drone = nullptr;
    TPersistentSensorDataSet* FMS = nullptr;
    std::vector<TCustomSpacialObject*> Targets;   // render thread
};

} // namespace

TEST(MissionWaypoints, AShorterMissionLeavesNoWaypointOfTheLongerOneNorItsTarget)
{
    TMissionScene scene;
    scene.Mission(5, "long");
    TMissionScene::TShown shown = scene.Shown();
    EXPECT_EQ(shown.Meshes, 5);
    EXPECT_EQ(shown.Connected, 4) << "each joined to the next, the last to none";
    EXPECT_EQ(shown.Names, (std::vector<std::string>{"WP0", "WP1", "WP2", "WP3", "WP4"}));

    // Flying to item 3: its waypoint glows and is the guidance marker's target.
    scene.FMS->UpdateSensorData(ActiveItem, NullPropertyKey, TVariant(std::int32_t{3}));
    LaterFrame(*scene.Thread);
    shown = scene.Shown();
    ASSERT_NE(shown.Target, nullptr);
    EXPECT_EQ(shown.Target->WaypointIndex(), 3);
    EXPECT_TRUE(shown.TargetGlows);

    // A mission of two: the target went with its waypoint, and was let go before.
    scene.Mission(2, "short");
    shown = scene.Shown();
    EXPECT_EQ(shown.Meshes, 2);
    EXPECT_EQ(shown.Connected, 1);
    EXPECT_EQ(shown.Target, nullptr);
    const auto targets = OnRenderThreadOf(*scene.Thread, [&] { return scene.Targets; });
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets.back(), nullptr);
}

TEST(MissionWaypoints, HiddenWaypointsShowAgainWithOnlyTheirJoinedSegments)
{
    TMissionScene scene;
    scene.Mission(3, "three");
    scene.Drone->SetWaypointsVisibility(true);
    LaterFrame(*scene.Thread);
    const auto states = [&] {
        return OnRenderThreadOf(*scene.Thread, [&] {
            std::vector<std::pair<bool, bool>> s;   // mesh on, segment on
            for (TWaypointMesh* mesh : scene.Drone->WaypointMeshes())
                s.emplace_back(mesh->Enabled(), mesh->NextWaypointLine()->Enabled());
            return s;
        });
    };
    EXPECT_EQ(states(), (std::vector<std::pair<bool, bool>>{{false, false}, {false, false}, {false, false}}));
    scene.Drone->SetWaypointsVisibility(false);
    LaterFrame(*scene.Thread);
    EXPECT_EQ(states(), (std::vector<std::pair<bool, bool>>{{true, true}, {true, true}, {true, false}}));
}
