// Placing the world each frame: 500 waypoints and the home station given new coordinates (a mission moved,
// the home set again), then the frame's transformation step that turns them into the scene. Goal: under
// 1 ms a frame.

#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Velt.World.Earth.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int WaypointCount = 500;

// Builds renderer, scenery, earth and ground in that order, then hangs the home and 500 waypoint
// meshes under the ground, each tied to it by SetGround. Ownership passes to each parent through
// unique_ptr; the kept raw pointers are borrowed from them.
struct TWorld {
    TWorld()
    {
        auto scenery = std::make_unique<TScenery>(Renderer);
        Scenery = scenery.get();
        Renderer.AddScenery(false, std::move(scenery));
        Renderer.Initialize();
        auto earth = std::make_unique<TEarthSpacialObject>(*Scenery);
        Earth = earth.get();
        Scenery->AddSpacialObject(false, std::move(earth));
        auto ground = std::make_unique<TGroundMesh>(*Scenery, Earth);
        Ground = ground.get();
        Earth->AddChild(false, std::move(ground));
        Ground->SetCoordinates(8, 47, 500);
        // The earth takes the ground as its reference only after the ground's coordinates are set.
        Earth->UpdateGroundReference(Ground);
        auto home = std::make_unique<TGroundRelativeMesh>(*Scenery);
        Home = home.get();
        Ground->AddChild(false, std::move(home));
        Home->SetGround(Ground);
        for (int i = 0; i < WaypointCount; ++i) {
            auto waypoint = std::make_unique<TGroundRelativeMesh>(*Scenery);
            Waypoints.push_back(waypoint.get());
            Ground->AddChild(false, std::move(waypoint));
            Waypoints.back()->SetGround(Ground);
        }
    }
    TRenderer Renderer;
    TScenery* Scenery = nullptr;
    TEarthSpacialObject* Earth = nullptr;
    TGroundMesh* Ground = nullptr;
    TGroundRelativeMesh* Home = nullptr;
    std::vector<TGroundRelativeMesh*> Waypoints;
};

void BM_PlaceWaypointsAndHome(benchmark::State& State)
{
    TWorld world;
    double shift = 0;
    for (auto _ : State) {
        shift += 1e-6;   // every coordinate changes every frame
        world.Home->SetCoordinates(8 + shift, 47, 500);
        for (int i = 0; i < WaypointCount; ++i)
            world.Waypoints[static_cast<size_t>(i)]->SetCoordinates(8 + 0.001 * (i % 25) + shift, 47 + 0.001 * (i / 25), 520 + i % 7);
        // One transformation step per frame, after all 501 coordinate changes, so each frame's
        // cost includes every moved mesh.
        world.Scenery->RenderFrame(0.04);
    }
    // 501 items a frame: the waypoints plus the home.
    State.SetItemsProcessed(State.iterations() * (WaypointCount + 1));
}
BENCHMARK(BM_PlaceWaypointsAndHome)->Unit(benchmark::kMicrosecond);

} // namespace
