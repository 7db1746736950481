// Meshes from ".x" files through a running render thread off screen: subsets by material, the engine's
// winding and handedness, white for a file without materials, the opaque and transparent passes, picking,
// and files that are no mesh.

#include "DrawingSceneFixture.h"
#include "Render.Math.h"
#include "Render.Mesh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numbers>

namespace {

// Mesh files are read from a "meshes" folder under the test data directory given at build time,
// and each name passed to Mesh is appended to this path.
const std::string Meshes = std::string(QUELM_TEST_DATA) + "/meshes/";

// The camera at the origin looking along +z at a mesh 5 ahead; ambient light white, so that a face shows
// its material's colour.
struct TMeshScene : TDrawingScene {
    TMeshScene() : TDrawingScene(64, 64)
    {
        // The drawing settings are a copy here, so they must be set back on the view with
        // SetDrawing for the white ambient light to take effect.
        TViewDrawing drawing = View->Drawing();
        drawing.AmbientLight = 0xFFFFFFFF;
        View->SetDrawing(drawing);
    }
    // Mesh loads the file on the render thread with clean, validate and optimize, and checks the
    // HRESULT against Expected. It then places a new artefact 5 ahead of the camera holding
    // whatever was loaded. The artefact is added and returned even when loading failed, so the
    // failure tests can look at an empty mesh.
    TXMeshArtefact& Mesh(const std::string& File, HRESULT Expected = S_OK)
    {
        TSharedResource* data = nullptr;
        // This uses EXPECT rather than ASSERT, so a load that fails as expected, or unexpectedly,
        // still goes on to build the artefact.
        EXPECT_EQ(Thread->LoadMeshFromFile(Meshes + File, data, 0, -1, gmClean | gmValidate | gmOptimize), Expected) << File;
        auto mesh = std::make_unique<TXMeshArtefact>(*Scenery);
        // The reference is taken before the unique_ptr is moved into the scenery. It stays usable
        // as long as the scenery keeps the artefact.
        TXMeshArtefact& result = *mesh;
        result.SetPosition({0, 0, 5});
        result.SetMeshData(data);
        // The fixture's own hold on the shared entry is given back only after the artefact was
        // given the data.
        Thread->ReleaseMesh(data);
        Scenery->AddArtefact(false, std::move(mesh));
        return result;
    }
};

} // namespace

TEST(Meshes, TheRunsOfPrimitivesCountTheirTriangles)
{
    // Each case pairs an element count with the primitives expected. A strip of 4 gives 4 − 2 = 2
    // triangles. A list of 7 gives 7 / 3 = 2, with one element left over. A fan of 2 has too few
    // for any. A line list of 5 gives 2 lines. A point list of 3 gives 3.
    struct Case {
        TGfxPrimitive Type;
        std::uint32_t Elements, Primitives;
    } cases[] = {
        {TGfxPrimitive::TriangleStrip, 4, 2}, {TGfxPrimitive::TriangleList, 7, 2}, {TGfxPrimitive::TriangleFan, 2, 0},
        {TGfxPrimitive::LineList, 5, 2},      {TGfxPrimitive::LineStrip, 1, 0},    {TGfxPrimitive::PointList, 3, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrimitiveCount(c.Type, c.Elements), c.Primitives) << static_cast<int>(c.Type) << " of " << c.Elements;
    TMeshSubset subset;
    // The first run of 4 triangles from vertex 0 takes 4 × 3 = 12 elements, so the next run, given
    // no start, is expected at 12. The strip of 2 triangles takes 2 + 2 = 4 elements, which puts
    // the line list at 16. Faces are then 4 + 2 = 6.
    subset.AddPrimitives(TGfxPrimitive::TriangleList, 0, 4);
    subset.AddPrimitives(TGfxPrimitive::TriangleStrip, 2);
    subset.AddPrimitives(TGfxPrimitive::LineList, 3);
    EXPECT_EQ(subset.PrimitivesList[1].StartVertex, 12u) << "right after the first run";
    EXPECT_EQ(subset.PrimitivesList[1].ElementCount, 4u);
    EXPECT_EQ(subset.PrimitivesList[2].StartVertex, 16u);
    EXPECT_EQ(subset.FacesCount, 6u) << "lines are no faces";
}

TEST(Meshes, ATwoMaterialCubeHasTwoSubsetsAndDrawsItsFrontTranslucent)
{
    TMeshScene s;
    TXMeshArtefact& cube = s.Mesh("two-materials.x");
    // This is an ASSERT because Subset(1) is read below. The 12 faces are the cube's 6 sides at 2
    // triangles each.
    ASSERT_EQ(cube.SubsetCount(), 2);
    EXPECT_EQ(cube.FacesCount(), 12u);
    EXPECT_EQ(cube.Subset(0)->Material.Diffuse, (TGfxColorValue{1, 0, 0, 1}));
    EXPECT_EQ(cube.Subset(1)->Material.Diffuse, (TGfxColorValue{0, 1, 0, 0.5f}));
    EXPECT_EQ(cube.Subset(1)->FacesCount, 2u);
    const TPicture picture = s.Frame();
    // The front face (half-transparent green) over the black background: the cube's other faces seen from
    // inside are back faces, culled.
    EXPECT_TRUE(PixelNear(picture, 32, 32, {0, 128, 0, 255}, 2));
    // The factor of a transparent pass scales the alpha: 0.5 of 0.5.
    const TPicture half = s.Thread->Send([&](TGfxDevice* Device) {
        // The lambda runs on the render thread through Send, which hands back its result, the
        // picture read from the back buffer after this pass alone.
        Device->SetRenderTarget(nullptr);
        Device->Clear({}, gcTarget | gcZBuffer, 0xFF000000, 1, 0);
        cube.DrawTransparent(s.View, 0.5);
        return Device->ReadBackBuffer();
    });
    // An alpha of 0.5 × 0.5 = 0.25 over black gives a green of 255 × 0.25 ≈ 64.
    EXPECT_TRUE(PixelNear(half, 32, 32, {0, 64, 0, 255}, 2));
    const TPicture opaqueOnly = s.Thread->Send([&](TGfxDevice* Device) {
        Device->Clear({}, gcTarget | gcZBuffer, 0xFF000000, 1, 0);
        // Only Draw runs here, without DrawTransparent.
        cube.Draw(s.View);
        return Device->ReadBackBuffer();
    });
    EXPECT_TRUE(PixelNear(opaqueOnly, 32, 32, {0, 0, 0, 255})) << "the opaque pass leaves the translucent front out";
    EXPECT_TRUE(PixelNear(opaqueOnly, 32, 9, {0, 0, 0, 255}));
}

TEST(Meshes, AMeshWithoutMaterialsDrawsWhiteAndIsPickedOnItsTriangles)
{
    TMeshScene s;
    TXMeshArtefact& cube = s.Mesh("no-materials.x");
    ASSERT_EQ(cube.SubsetCount(), 1);
    EXPECT_EQ(cube.Subset(0)->Material.Diffuse, (TGfxColorValue{1, 1, 1, 1}));
    const TPicture picture = s.Frame();
    EXPECT_TRUE(PixelNear(picture, 32, 32, {255, 255, 255, 255}, 1)) << "white, not the reader's grey";
    // At 5 ahead a cube of half size 1 spans 64 × (1 ± 1 / (4 × tan(π / 8))) / 2: about pixels 13 to 51.
    EXPECT_TRUE(PixelNear(picture, 5, 32, {0, 0, 0, 255}));
    double distance = 0;
    // The ray is given in the mesh's own coordinates, where the cube sits at the origin. From z =
    // −5 to the face at z = −1 is 4, not the 9 it would be to the world position 5 ahead.
    EXPECT_EQ(cube.PickSubset({0, 0, -5}, {0, 0, 1}, distance), cube.Subset(0));
    EXPECT_NEAR(distance, 4, 1e-6) << "the front face at z = -1";
    // At x = 5 the ray passes beside a cube of half size 1, so no subset is hit and nullptr comes
    // back.
    EXPECT_EQ(cube.PickSubset({5, 0, -5}, {0, 0, 1}, distance), nullptr);
    // With this option the view's pick tests the ray against the subsets. The centre pixel (32,
    // 32) looks straight along +z at the cube.
    cube.SetComputingOptions({coViewRayIntersectSubset});
    TVector3 origin, direction;
    EXPECT_EQ(s.OnRenderThread([&] { return s.View->GetFirstArtefact({32, 32}, origin, direction); }), &cube);
}

TEST(Meshes, AFileThatIsNoMeshGivesAWarningAndAnEmptyArtefact)
{
    TMeshScene s;
    // These are a file that holds no mesh, a file that does not exist, and one the reader fails
    // on. Each still gives an artefact, since Mesh adds it whatever the result.
    for (const char* file : {"not-a-mesh.x", "no-such-file.x", "crashes-the-reader.x"}) {
        TXMeshArtefact& empty = s.Mesh(file, E_FAIL);
        EXPECT_EQ(empty.SubsetCount(), 0) << file;
        EXPECT_EQ(empty.FacesCount(), 0u);
    }
    s.Frame();   // drawing empty meshes is no failure
}

TEST(Meshes, AFileTheReaderCrashesOnIsADamagedFileNotACrash)
{
    // Found by the mesh fuzz target: Assimp's ".x" reader stops with a segmentation fault on it.
    try {
        // The load is expected to throw EGfxMeshError whose message contains "crashed on it".
        // Reaching the next line means it returned normally.
        LoadXMesh(Meshes + "crashes-the-reader.x", gmClean | gmValidate | gmOptimize, -1);
        ADD_FAILURE() << "read without an error";
    } catch (const EGfxMeshError& e) {
        EXPECT_NE(std::string(e.what()).find("crashed on it"), std::string::npos) << e.what();
    }
    // Loaded without any flags, the same file keeps its 12 faces and both materials.
    const TGfxMeshData cube = LoadXMesh(Meshes + "two-materials.x", 0, -1);
    EXPECT_EQ(cube.Faces(), 12u) << "what a reader of its own hands back is the whole mesh";
    EXPECT_EQ(cube.Materials.size(), 2u);
    EXPECT_EQ(cube.Materials[1].Material.Diffuse, (TGfxColorValue{0, 1, 0, 0.5f}));
}

namespace {

// Triangles of its own, one subset each, at given centres.
class TTriangles : public TCustomMeshArtefact {
public:
    TTriangles(TScenery& Scenery, const std::vector<TVector3>& Centres) : TCustomMeshArtefact(Scenery)
    {
        // Each centre becomes a subset of its own holding one triangle of positions.
        for (const TVector3& c : Centres) {
            TMeshSubset* subset = nullptr;
            EXPECT_EQ(AddSubset(vfPosition, 3, vbtLinear, {}, 0, subset), S_OK);
            // The corners are (x − 1, y − 1), (x, y + 1) and (x + 1, y − 1) at the centre's depth.
            // For centre (0, 0, 10) that gives (−1, −1, 10), (0, 1, 10) and (1, −1, 10).
            const float v[9] = {float(c.x) - 1, float(c.y) - 1, float(c.z), float(c.x), float(c.y) + 1, float(c.z), float(c.x) + 1, float(c.y) - 1, float(c.z)};
            // The nine floats are copied straight into the locked vertex buffer.
            std::memcpy(subset->Buffer->Lock().Bytes().data(), v, sizeof v);
            subset->AddPrimitives(TGfxPrimitive::TriangleList, 0, 1);
        }
    }
};

} // namespace

TEST(Meshes, SubsetsDecideAPartlyVisibleMeshsClipStatus)
{
    TMeshScene s;
    struct Case {
        const char* What;
        std::vector<TVector3> Centres;
        TClipStatus Status;
    } cases[] = {
        {"one in view, one far beside it", {{0, 0, 10}, {50, 0, 10}}, csPartial},
        {"both in view (the box around both is not wholly)", {{-3, 0, 10}, {0, 0, 3}}, csInside},
        {"both beside the view, on either side", {{-50, 0, 10}, {50, 0, 10}}, csOutside},
    };
    std::vector<TCustomMeshArtefact*> meshes;
    for (const Case& c : cases) {
        auto mesh = std::make_unique<TTriangles>(*s.Scenery, c.Centres);
        // With this option each subset's own bounds decide the clip status. The second case shows
        // why: the box joining the triangles at (−3, 0, 10) and (0, 0, 3) is not wholly in view,
        // yet the result expected is csInside.
        mesh->SetComputingOptions({coSubsetsBoundProbes});
        meshes.push_back(mesh.get());
        s.Scenery->AddArtefact(false, std::move(mesh));
    }
    // The clip status is read only after a frame was drawn, and it is read on the render thread.
    s.Frame();
    for (size_t i = 0; i < meshes.size(); ++i)
        EXPECT_EQ(s.OnRenderThread([&] { return meshes[i]->ClipStatus(); }), cases[i].Status) << cases[i].What;
}

TEST(Meshes, OurModelsLoadWithTheirMaterials)
{
    const std::string models = std::string(QUELM_RESOURCES) + "/models/";
    struct Case {
        const char* File;
        std::size_t Materials;
        std::uint32_t MinFaces;
    } cases[] = {{"waypoint.x", 1, 8}, {"home-station.x", 3, 30}, {"drone.x", 4, 100}};
    for (const Case& c : cases) {
        const TGfxMeshData mesh = LoadXMesh(models + c.File, gmClean | gmValidate | gmOptimize, -1);
        EXPECT_EQ(mesh.Materials.size(), c.Materials) << c.File;
        EXPECT_GE(mesh.Faces(), c.MinFaces) << c.File;
    }
    // Seen from 3 m ahead and a little above, the house shows its walls and its roof.
    TMeshScene s;
    TSharedResource* data = nullptr;
    // The house is loaded here with no flags, unlike the checks above.
    ASSERT_EQ(s.Thread->LoadMeshFromFile(models + "home-station.x", data, 0, -1, 0), S_OK);
    auto house = std::make_unique<TXMeshArtefact>(*s.Scenery);
    house->SetMeshData(data);
    s.Thread->ReleaseMesh(data);
    // Placing it 3 below the camera's line and 9 ahead shows it from above, and the yaw turns it
    // so that more than one side faces the camera.
    house->SetPosition({0, -3, 9});
    house->SetYaw(0.5);
    s.Scenery->AddArtefact(false, std::move(house));
    const TPicture picture = s.Frame();
    // Pixels are sorted by colour: strong red with little green counts as roof, and near white
    // counts as wall.
    int roof = 0, walls = 0;
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x) {
            const TRGBA c = picture.At(x, y);
            roof += c.R > 150 && c.G < 60;
            walls += c.R > 200 && c.G > 200 && c.B > 190;
        }
    // gtest streams the message only when the expectation fails, so the picture is kept only then.
    EXPECT_GT(roof, 30) << KeepFailedPicture(picture);
    EXPECT_GT(walls, 30) << KeepFailedPicture(picture);
}
