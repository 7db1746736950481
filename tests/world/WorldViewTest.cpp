// The world drawn by a running render thread off screen, as the pilot's camera sees it: a drone 100 m above
// home looking north and 20° down, the textured terrain below the horizon, the sky above it, and a waypoint
// diamond where the camera's geometry puts it. The terrain's square is also what the radar altitude and the
// ground impact meet.

#include "DrawingSceneFixture.h"
#include "Render.Mesh.h"
#include "TempFolder.h"
#include "Velt.World.Drone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr TGfxColor Sky = 0xFF4080C0;
constexpr double Pitch = 20 * std::numbers::pi / 180;

// A 64 × 64 picture of two greens in squares of 8, for the terrain.
std::string WriteGrass(const TempFolder& Folder)
{
    TPicture grass(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = &grass.Pixels[static_cast<size_t>(y * 64 + x) * 4];
            const bool light = ((x / 8) + (y / 8)) % 2 == 0;
            p[0] = light ? 60 : 30;
            p[1] = light ? 170 : 110;
            p[2] = light ? 60 : 30;
            p[3] = 255;
        }
    const std::string file = Folder / "grass.png";
    std::string error;
    EXPECT_TRUE(SavePng(grass, file, error)) << error;
    return file;
}

struct TWorldScene : TDrawingScene {
    TWorldScene() : TDrawingScene(160, 120)
    {
        auto earth = std::make_unique<TEarthSpacialObject>(*Scenery);
        Earth = earth.get();
        Scenery->AddSpacialObject(false, std::move(earth));
        auto terrain = std::make_unique<TTerrainMesh>(*Scenery, Earth);
        Terrain = terrain.get();
        Terrain->FileName = WriteGrass(Folder);
        Terrain->Width = Terrain->Height = 20000;
        Terrain->TexturePixelSize = 10;
        Earth->AddChild(false, std::move(terrain));
        Terrain->SetCoordinates(8, 47, 500);
        Scenery->AddArtefact(false, *Terrain);

        auto drone = std::make_unique<TAircraftDroneMesh>(*Scenery);
        Drone = drone.get();
        Terrain->AddChild(false, std::move(drone));
        Drone->SetCoordinates(8, 47, 600);
        Drone->SetAttitude({Pitch, 0, 0});

        auto waypoint = std::make_unique<TGroundRelativeMesh>(*Scenery);
        Waypoint = waypoint.get();
        TSharedResource* data = nullptr;
        EXPECT_EQ(Thread->LoadMeshFromFile(std::string(QUELM_RESOURCES) + "/models/waypoint.x", data, 0, -1, gmClean | gmValidate), S_OK);
        Waypoint->SetMeshData(data);
        Thread->ReleaseMesh(data);
        Waypoint->SetScale({20, 20, 20});
        Terrain->AddChild(false, std::move(waypoint));
        Scenery->AddArtefact(false, *Waypoint);
        Earth->UpdateGroundReference(Terrain);
        // 300 m north of home, 20 m up: 80 m below the drone.
        Waypoint->SetCoordinates(8.0, 47.00269832840571, 520.007064208);

        // The device view rides on the drone with its camera's lens.
        auto view = std::move(Views.front());
        Views.clear();
        Drone->Camera().SetOpticalFormat(of1_3);   // 53.13° at 3.6 mm: a focal length of 120 pixels here
        Drone->Camera().SetVideoView(View);
        View->SetClippingPlanes(1, 20000);
        View->SetBackGroundColor(Sky);
        TViewDrawing drawing = View->Drawing();
        drawing.AmbientLight = 0xFFFFFFFF;
        View->SetDrawing(drawing);
        Drone->AddChild(false, std::move(view));
        Scenery->AddView(false, *View);
    }
    TempFolder Folder;
    TEarthSpacialObject* Earth = nullptr;
    TTerrainMesh* Terrain = nullptr;
    TAircraftDroneMesh* Drone = nullptr;
    TGroundRelativeMesh* Waypoint = nullptr;
};

} // namespace

TEST(WorldView, TheCameraSeesTheSkyTheTerrainAndTheWaypointWhereTheyAre)
{
    TWorldScene scene;
    const TPicture picture = scene.Frame();
    if (const char* keep = std::getenv("QUELM_KEEP_PICTURES")) {
        std::string error;
        SavePng(picture, std::string(keep) + "/world-view.png", error);
    }
    // The horizon is 20° above the centre row: 60 − tan 20° × 120 = 16.3 (the focal length is 120 pixels).
    EXPECT_TRUE(PixelNear(picture, 80, 8, {0x40, 0x80, 0xC0, 0xFF})) << "the sky";
    const TRGBA ground = picture.At(80, 100);
    EXPECT_TRUE(ground.G > 100 && ground.R < 70 && ground.B < 70) << "the terrain's grass: " << Text(ground);
    // The waypoint, 300 m ahead and 80 m down: 27.4 m above the camera's axis at 309.3 m along it, so
    // 10.6 pixels above the centre.
    const TRGBA gold = picture.At(80, 49);
    EXPECT_TRUE(gold.R > 200 && gold.G > 150 && gold.B < 80) << "the gold waypoint at 80, 49: " << Text(gold) << "; picture in "
                                                             << KeepFailedPicture(picture);
}

TEST(WorldView, TheTerrainIsMetStraightDownAndAlongTheFlightPath)
{
    TWorldScene scene;
    scene.Frame();
    ASSERT_EQ(scene.Terrain->SubsetCount(), 1);
    // What the render thread computes (the drone's matrix) is read there.
    EXPECT_NEAR(scene.OnRenderThread([&] { return scene.Drone->RadarAltitude(); }), 100, 1e-3);
    scene.Drone->SetLinearVelocity({0, 0, 10});
    scene.Frame();
    // Along the nose, 20° down from 100 m.
    EXPECT_NEAR(scene.OnRenderThread([&] { return scene.Drone->GroundImpactDistance(); }), 100 / std::sin(Pitch), 0.05);
    scene.Drone->SetAttitude({0, 0, 0});
    scene.Frame();
    EXPECT_EQ(scene.OnRenderThread([&] { return scene.Drone->GroundImpactDistance(); }), -1) << "level flight";

    TWorldScene bare;
    bare.Terrain->FileName.clear();
    bare.Frame();
    EXPECT_EQ(bare.Terrain->SubsetCount(), 0) << "a terrain without a picture has no mesh";
    EXPECT_EQ(bare.OnRenderThread([&] { return bare.Drone->RadarAltitude(); }), -1);
}
