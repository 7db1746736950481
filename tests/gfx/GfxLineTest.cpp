// Wide lines from triangles on Mesa's software renderer: the rows and columns a line covers, square
// corners, the coverage an antialiased line keeps, and 3-D lines projected and cut at the near plane.

#include "Platform.Gfx.Device.h"
#include "Platform.Gfx.Line.h"

#include "PictureAssert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

constexpr TRGBA Black{0, 0, 0, 255}, White{255, 255, 255, 255};

std::unique_ptr<TGfxDevice> MakeDevice(int Width = 64, int Height = 64)
{
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    return std::make_unique<TGfxDevice>(TGfxContext::CreateSurfaceless(), TGfxSize{Width, Height});
}

TPicture Draw(TGfxDevice& Device, TGfxLine& Line, const std::function<void(TGfxLine&)>& Body, bool Blend = false)
{
    Device.Clear({}, gcTarget | gcZBuffer, 0xFF000000, 1, 0);
    EXPECT_EQ(Line.Begin(Device, Blend), S_OK);
    Body(Line);
    EXPECT_EQ(Line.End(), S_OK);
    return Device.ReadBackBuffer();
}

// The sum of the red channel over column X, in pixels of full intensity.
double ColumnCoverage(const TPicture& Picture, int X)
{
    double sum = 0;
    for (int y = 0; y < Picture.Height; ++y)
        sum += Picture.At(X, y).R / 255.0;
    return sum;
}

} // namespace

TEST(GfxLine, AWideLineCoversItsRowsExactly)
{
    auto device = MakeDevice();
    TGfxLine line;
    struct Case {
        float Width, Y;
        int FirstRow, LastRow;
    } cases[] = {{1, 10, 10, 10}, {2, 10.5f, 10, 11}, {3, 10, 9, 11}, {4, 10.5f, 9, 12}};
    for (const Case& c : cases) {
        line.SetWidth(c.Width);
        const TGfxPoint2 points[] = {{5, c.Y}, {50, c.Y}};
        const TPicture picture = Draw(*device, line, [&](TGfxLine& L) { L.Draw(points, 0xFFFFFFFF); });
        EXPECT_TRUE(PixelNear(picture, 20, c.FirstRow - 1, Black)) << c.Width;
        for (int y = c.FirstRow; y <= c.LastRow; ++y)
            EXPECT_TRUE(PixelNear(picture, 20, y, White)) << c.Width << " row " << y;
        EXPECT_TRUE(PixelNear(picture, 20, c.LastRow + 1, Black)) << c.Width;
    }
}

TEST(GfxLine, ABoxHasSquareCornersAndDrawsInOneCall)
{
    auto device = MakeDevice();
    TGfxLine line;
    line.SetWidth(3);
    const TGfxPoint2 box[] = {{10, 10}, {40, 10}, {40, 30}, {10, 30}, {10, 10}};
    const std::uint64_t calls = device->DrawCalls();
    const TPicture picture = Draw(*device, line, [&](TGfxLine& L) {
        L.Draw(box, 0xFFFFFFFF);
        const TGfxPoint2 other[] = {{50, 50}, {60, 50}};
        L.Draw(other, 0xFFFFFFFF);
    });
    EXPECT_EQ(device->DrawCalls() - calls, 1u);
    for (const auto& [x, y] : {std::pair{9, 9}, {41, 9}, {41, 31}, {9, 31}})
        EXPECT_TRUE(PixelNear(picture, x, y, White)) << "the outer corner at " << x << ", " << y;
    EXPECT_TRUE(PixelNear(picture, 8, 8, Black));
    EXPECT_TRUE(PixelNear(picture, 25, 20, Black)) << "inside the box";
}

TEST(GfxLine, AnAntialiasedLineKeepsTheCoverageOfItsWidth)
{
    auto device = MakeDevice();
    TGfxLine line;
    line.SetAntialias(true);
    for (const float width : {1.0f, 2.0f, 3.0f}) {
        line.SetWidth(width);
        // Slightly off the pixel grid: the coverage spreads over more rows, its sum stays.
        const TGfxPoint2 points[] = {{2, 20.3f}, {62, 20.3f}};
        const TPicture picture = Draw(*device, line, [&](TGfxLine& L) { L.Draw(points, 0xFFFF0000); }, true);
        EXPECT_NEAR(ColumnCoverage(picture, 30), width, 0.1) << width;
        EXPECT_LT(picture.At(30, 16).R, 1) << "nothing far off the line";
    }
}

TEST(GfxLine, A3DLineLandsOnItsProjectedPixelsAndIsCutAtTheNearPlane)
{
    auto device = MakeDevice(64, 64);
    TGfxLine line;
    line.SetWidth(1);
    // Clip space = the points themselves with w = z: x / z and y / z on the screen, depth z - 1 >= 0 in front.
    TGfxMatrix perspective;
    perspective.M = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
    const TGfxVector3 across[] = {{-0.5f, 0, 2}, {0.5f, 0, 2}};   // x from -0.25 to 0.25: pixels 24 to 40
    TPicture picture = Draw(*device, line, [&](TGfxLine& L) { EXPECT_EQ(L.DrawTransform(across, perspective, 0xFFFFFFFF), S_OK); });
    EXPECT_TRUE(PixelNear(picture, 24, 32, White));
    EXPECT_TRUE(PixelNear(picture, 39, 32, White));
    EXPECT_TRUE(PixelNear(picture, 23, 32, Black));
    EXPECT_TRUE(PixelNear(picture, 40, 32, Black)) << "the end point's pixel is the next line's";
    // From in front of the camera to behind it: the part in front is drawn, from (0.1, -0.1) projected at
    // z 2 (pixel 35.2) on to the near plane at z 1, (0.2, -0.2) projected (pixel 38.4).
    const TGfxVector3 through[] = {{0.2f, -0.2f, 2}, {0.2f, -0.2f, -1}};
    picture = Draw(*device, line, [&](TGfxLine& L) { EXPECT_EQ(L.DrawTransform(through, perspective, 0xFFFFFFFF), S_OK); });
    EXPECT_TRUE(PixelNear(picture, 36, 36, White)) << "from the far end";
    EXPECT_TRUE(PixelNear(picture, 38, 38, White)) << "on to the near plane";
    EXPECT_TRUE(PixelNear(picture, 40, 40, Black)) << "and no further";
    EXPECT_TRUE(PixelNear(picture, 30, 30, Black)) << "nothing mirrored through the camera";
    const TGfxVector3 behind[] = {{0, 0, -1}, {1, 0, -2}};
    picture = Draw(*device, line, [&](TGfxLine& L) { EXPECT_EQ(L.DrawTransform(behind, perspective, 0xFFFFFFFF), S_OK); });
    EXPECT_EQ(picture.Pixels, Draw(*device, line, [](TGfxLine&) {}).Pixels) << "wholly behind: nothing";
}

TEST(GfxLine, BadPointsAndMisuseAreRefused)
{
    auto device = MakeDevice(16, 16);
    TGfxLine line;
    const TGfxPoint2 nan[] = {{0, 0}, {std::nanf(""), 3}};
    EXPECT_EQ(line.Draw(nan, 0xFFFFFFFF), E_UNEXPECTED) << "not begun";
    line.Begin(*device, false);
    EXPECT_EQ(line.Draw(nan, 0xFFFFFFFF), E_INVALIDARG);
    const TGfxPoint2 one[] = {{3, 3}};
    EXPECT_EQ(line.Draw(one, 0xFFFFFFFF), S_OK) << "a single point draws nothing";
    EXPECT_EQ(line.Begin(*device, false), E_UNEXPECTED);
    EXPECT_EQ(line.End(), S_OK);
    EXPECT_EQ(line.End(), E_UNEXPECTED);
}
