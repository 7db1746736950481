// 2-D and 3-D lines through a running render thread off screen: boxes, arcs, colours and styles, clip
// status, and 3-D lines projected, cut at the near plane and tested against the frustum in world space.

#include "DrawingSceneFixture.h"
#include "Render.Lines.h"
#include "Render.Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Lines draw white on a black background, as the pixel checks below expect.
constexpr TRGBA Black{0, 0, 0, 255}, White{255, 255, 255, 255};

// Creates a lines object of type T on the scene's view with Count polylines, gives it to the view,
// and returns a reference for the test to set up.
template <class T>
T& AddLines(TDrawingScene& S, int Count)
{
    auto lines = std::make_unique<T>(*S.View);
    // The reference is taken before the move, which leaves lines empty.
    T& result = *lines;
    EXPECT_EQ(result.SetCount(Count), S_OK);
    S.View->AddSurfaceObject(false, std::move(lines));
    return result;
}

} // namespace

TEST(LinesObjects, BoxesAreNormalisedAndArcsSizeTheirPolyline)
{
    TDrawingScene s;
    auto& boxes = AddLines<TBoxObject>(s, 1);
    EXPECT_EQ(boxes.GetPointCount(0), 5) << "a box's default";
    // The box is given from its bottom right to its top left and comes back normalised. Point 0 is
    // the top left (10, 10) and point 2 the bottom right (40, 30), so it is 30 wide and 20 high.
    EXPECT_EQ(boxes.SetBox(0, {40, 30, 10, 10}), S_OK) << "right to left, bottom to top";
    EXPECT_EQ(boxes.GetPoint(0, 0), (TPoint{10, 10}));
    EXPECT_EQ(boxes.GetPoint(0, 2), (TPoint{40, 30}));
    EXPECT_EQ(boxes.GetBoxWidth(0), 30);
    EXPECT_EQ(boxes.GetBoxHeight(0), 20);
    // Only box 0 exists, and its points run from 0 to 4.
    EXPECT_EQ(boxes.SetBox(1, {0, 0, 1, 1}), E_INVALIDARG) << "no such box";
    EXPECT_EQ(boxes.SetPoint(0, 5, {1, 1}), E_INVALIDARG) << "no such point";
    EXPECT_EQ(boxes.SetPointCount(0, -1), E_INVALIDARG);
    EXPECT_EQ(boxes.SetCount(-1), E_INVALIDARG);

    auto& arcs = AddLines<TLinesObject>(s, 2);
    EXPECT_EQ(arcs.GetPointCount(0), 0) << "a lines object's default";
    // Centre (100, 60), radius 20, 4 segments from 0 to π gives 9 points π/8 apart. Point 4 is at
    // π/2, 20 above the centre, since y runs down the screen.
    EXPECT_EQ(arcs.SetArc(0, {100, 60}, 20, 4, 0, static_cast<float>(std::numbers::pi)), S_OK);
    EXPECT_EQ(arcs.GetPointCount(0), 9) << "2 × segments + 1, made as long as that";
    EXPECT_EQ(arcs.GetPoint(0, 0), (TPoint{120, 60}));
    EXPECT_EQ(arcs.GetPoint(0, 4), (TPoint{100, 40})) << "counter-clockwise on the screen: up";
    EXPECT_EQ(arcs.GetPoint(0, 8), (TPoint{80, 60}));
    EXPECT_EQ(arcs.SetArc(5, {0, 0}, 1, 4, 0, 1), E_INVALIDARG) << "no such polyline";
    // A negative segment count returns S_FALSE instead of an error.
    EXPECT_EQ(arcs.SetArc(1, {0, 0}, 1, -1, 0, 1), S_FALSE);
    EXPECT_EQ(arcs.GetPointCount(1), 0) << "a negative count writes nothing";
    // A circle of 8 segments makes 2 × 8 + 1 = 17 points.
    EXPECT_EQ(arcs.SetCircle(1, {100, 60}, 10, 8), S_OK);
    EXPECT_EQ(arcs.GetPointCount(1), 17);

    const TPicture picture = s.Frame();
    EXPECT_TRUE(PixelNear(picture, 25, 10, White)) << "the box's top edge";
    EXPECT_TRUE(PixelNear(picture, 10, 20, White)) << "its left edge";
    // Only the outline is drawn, so the box's inside stays black.
    EXPECT_TRUE(PixelNear(picture, 25, 20, Black)) << "inside";
    EXPECT_TRUE(PixelNear(picture, 100, 40, White)) << "the top of the arc";
}

TEST(LinesObjects, ColoursStylesAndClipStatus)
{
    TDrawingScene s;
    auto& lines = AddLines<TLineObject>(s, 2);
    EXPECT_FALSE(lines.LineStyles().Contains(lsTransparent));
    // The top byte 0x80 is the alpha, so this colour is translucent.
    EXPECT_EQ(lines.SetColor(1, 0x80FF0000), S_OK);
    EXPECT_TRUE(lines.LineStyles().Contains(lsTransparent)) << "one translucent polyline makes the object blend";
    lines.Colorize(0xFF00FF00);
    EXPECT_TRUE(lines.LineStyles().Contains(lsTransparent)) << "Colorize leaves the styles";
    EXPECT_EQ(lines.GetColor(0), 0xFF00FF00u);
    EXPECT_EQ(lines.SetColor(2, 0xFFFFFFFF), E_INVALIDARG);

    auto& empty = AddLines<TLinesObject>(s, 1);
    auto& crossing = AddLines<TLineObject>(s, 1);
    // coLinesArea is set on the objects with points whose clip status is checked below.
    crossing.SetComputingOptions({coLinesArea});
    crossing.SetPoint(0, 0, {10, 10});
    // The second point lies beyond the view, so the polyline is only partly inside.
    crossing.SetPoint(0, 1, {500, 10});
    auto& inside = AddLines<TLineObject>(s, 1);
    inside.SetComputingOptions({coLinesArea});
    inside.SetPoint(0, 0, {10, 100});
    inside.SetPoint(0, 1, {150, 100});
    // A width of 3 centred on row 100 covers rows 99 to 101, as the loop below checks.
    inside.SetWidth(3);
    const TPicture picture = s.Frame();
    // ClipStatus is read on the render thread once a frame has been drawn.
    EXPECT_EQ(s.OnRenderThread([&] { return empty.ClipStatus(); }), csOutside) << "no points: nothing to draw";
    EXPECT_EQ(s.OnRenderThread([&] { return crossing.ClipStatus(); }), csPartial);
    EXPECT_EQ(s.OnRenderThread([&] { return inside.ClipStatus(); }), csInside) << "every point inside the view";
    for (int y = 99; y <= 101; ++y)
        EXPECT_TRUE(PixelNear(picture, 50, y, White)) << "3 pixels wide, row " << y;
    EXPECT_TRUE(PixelNear(picture, 50, 98, Black));
    EXPECT_TRUE(PixelNear(picture, 50, 102, Black));
}

// A camera at the origin looking along +z, VFOV π/2 over a square view of 128 × 128: a point (x, y, z)
// lands at pixel (64 + 64 x / z, 64 − 64 y / z).
struct TCameraScene : TDrawingScene {
    TCameraScene() : TDrawingScene(128, 128)
    {
        // A 90° vertical field puts the view plane 64 pixels away, half the view's height, which
        // gives the 64 x / z in the formula above.
        View->SetVFOV(std::numbers::pi / 2);
        View->SetClippingPlanes(1, 100);
    }
    // Adds one polyline with the given points to the scenery as a line artefact, placed at
    // Position, and returns it for further setup.
    TLinesArtefact& Line(const std::vector<TGfxVector3>& Points, TVector3 Position = {})
    {
        auto line = std::make_unique<TLineArtefact>(*Scenery);
        TLinesArtefact& result = *line;
        result.SetCount(1);
        result.SetPointCount(0, static_cast<int>(Points.size()));
        for (int i = 0; i < static_cast<int>(Points.size()); ++i)
            result.SetPoint(0, i, Points[static_cast<size_t>(i)]);
        result.SetPosition(Position);
        Scenery->AddArtefact(false, std::move(line));
        return result;
    }
};

TEST(LinesArtefacts, APointLandsOnItsProjectedPixel)
{
    TCameraScene s;
    s.Line({{-5, 2.5f, 10}, {5, 2.5f, 10}});   // y = 2.5 at z = 10: row 48; x from -5 to 5: pixels 32 to 96
    const TPicture picture = s.Frame();
    EXPECT_TRUE(PixelNear(picture, 32, 48, White));
    EXPECT_TRUE(PixelNear(picture, 95, 48, White));
    // The line is one pixel thick, so the rows above and below stay black.
    EXPECT_TRUE(PixelNear(picture, 64, 47, Black));
    EXPECT_TRUE(PixelNear(picture, 64, 49, Black));
    EXPECT_TRUE(PixelNear(picture, 30, 48, Black));
}

TEST(LinesArtefacts, ALegCrossingTheNearPlaneDrawsItsVisiblePart)
{
    TCameraScene s;
    // From ahead of the camera, low on the right, to behind it: the part in front is drawn, down to the
    // near plane at z = 1 (pixel 64 + 64 × 2 / 1 is off the picture to the right).
    auto& leg = s.Line({{2, -2, 10}, {2, -2, -10}});
    const TPicture picture = s.Frame();
    EXPECT_EQ(s.OnRenderThread([&] { return leg.ClipStatus(); }), csPartial);
    EXPECT_TRUE(PixelNear(picture, 77, 77, White)) << "the far end, (2, -2) at z 10: pixel 76.8";
    EXPECT_TRUE(PixelNear(picture, 96, 96, White)) << "nearer, (2, -2) at z 4";
    // A point behind the camera, projected unclipped, would flip to the other side of the centre:
    // (2, -2, -10) would land near (51, 51), up and left.
    EXPECT_TRUE(PixelNear(picture, 60, 60, Black)) << "nothing mirrored through the camera";
}

TEST(LinesArtefacts, BoundProbesTestThePointsWhereTheWorldPutsThem)
{
    TCameraScene s;
    // Object-space points around the origin, placed 20 ahead: inside, though the origin itself is not.
    auto& placed = s.Line({{-1, 0, 0}, {1, 0, 0}}, {0, 0, 20});
    placed.SetComputingOptions({coLinesBoundProbes});
    placed.SetScale({1, 1, 1});
    // At z 20 the ends x = ±100 project to 64 ± 320, far past both sides of the 128-pixel view.
    auto& wide = s.Line({{-100, 0, 0}, {100, 0, 0}}, {0, 0, 20});
    wide.SetComputingOptions({coLinesBoundProbes});
    s.Frame();
    EXPECT_EQ(s.OnRenderThread([&] { return placed.ClipStatus(); }), csInside) << "both ends in view where the world puts them";
    EXPECT_EQ(s.OnRenderThread([&] { return wide.ClipStatus(); }), csPartial);
    EXPECT_EQ(placed.OBoundProbe().BoundingType, btBox);
    // Corner 7's x matches the largest x of the points.
    EXPECT_DOUBLE_EQ(placed.OBoundProbe().Corners[7].x, 1) << "the probe follows the points";
}
