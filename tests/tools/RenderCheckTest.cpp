// quelmlite-render-check as a user runs it: in a real X11 window (on a private Xvfb) and off screen; what
// it saved is looked at, and a mistake or a missing display ends with one line that names it.

#include "PictureAssert.h"
#include "PictureFile.h"
#include "RunProgram.h"
#include "TempFolder.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>

namespace {

TRun RenderCheck(const std::string& Arguments, const TempFolder& Folder)
{
    // Mesa's X11 driver leaves a few bytes behind when its display is terminated, in a library that is
    // unloaded by then, so that no suppression can name it: a sanitizer build looks for leaks of ours in
    // the tests that run in-process instead.
    return RunProgram(std::string("LIBGL_ALWAYS_SOFTWARE=1 ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" ") + QUELM_RENDER_CHECK_BIN + " " +
                          Arguments,
                      Folder);
}

// Pixels of the rows Top to Bottom that Match.
template <class TMatch>
int CountPixels(const TPicture& Picture, int Top, int Bottom, TMatch Match)
{
    int n = 0;
    for (int y = std::max(Top, 0); y < std::min(Bottom, Picture.Height); ++y)
        for (int x = 0; x < Picture.Width; ++x)
            n += Match(Picture.At(x, y)) ? 1 : 0;
    return n;
}

// The cube is drawn over the clear colour: the centre is neither the clear colour nor black, the corner
// is the clear colour. The green title is at the top and the amber counter at the bottom.
void ExpectCube(const std::string& File, int Width, int Height)
{
    const TPicture picture = LoadPng(File);
    ASSERT_EQ(picture.Width, Width);
    ASSERT_EQ(picture.Height, Height);
    EXPECT_TRUE(PixelNear(picture, 1, 1, {0x20, 0x30, 0x48, 255}));
    const TRGBA centre = picture.At(Width / 2, Height / 2);
    EXPECT_FALSE(centre == (TRGBA{0x20, 0x30, 0x48, 255}) || centre == (TRGBA{0, 0, 0, 255})) << KeepFailedPicture(picture);
    const int cell = std::max(Height / 24, 8);
    EXPECT_GT(CountPixels(picture, 0, cell * 2, [](TRGBA c) { return c.G > 200 && c.R < 60; }), 10)
        << "the title; the picture is in " << KeepFailedPicture(picture);
    EXPECT_GT(CountPixels(picture, Height - cell * 3, Height, [](TRGBA c) { return c.R > 200 && c.G > 140 && c.B < 60; }), 10)
        << "the counter; the picture is in " << KeepFailedPicture(picture);
}

} // namespace

TEST(RenderCheck, DrawsTheCubeInARealWindow)
{
    TXvfb x;
    ASSERT_FALSE(x.Display.empty()) << "Xvfb could not be started";
    TempFolder folder;
    const std::string shot = folder / "window.png";
    const TRun run = RenderCheck("--frames 20 --size 320x240 --screenshot " + shot, folder);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("Renderer: llvmpipe"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Frames: 20 drawn, "), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(" presented)"), std::string::npos) << run.Out;
    ExpectCube(shot, 320, 240);
}

TEST(RenderCheck, DrawsOffScreenAtFullSpeed)
{
    TempFolder folder;
    const std::string shot = folder / "offscreen.png";
    const TRun run = RenderCheck("--offscreen --rate 0 --frames 10 --size 200x100 --screenshot " + shot, folder);
    ASSERT_EQ(run.Status, 0) << run.Err;
    // Exactly the frames asked for: the screenshot is the tenth, and at full speed every frame is shown.
    EXPECT_NE(run.Out.find("Frames: 10 drawn, 10 presented in "), std::string::npos) << run.Out;
    ExpectCube(shot, 200, 100);
}

TEST(RenderCheck, TheLastFrameIsShownHoweverLateItCame)
{
    // The first frame compiles programs and rasterises glyphs: late for 60 frames a second, and the pacer
    // drops a late frame, but not the one after which rendering stops.
    TempFolder folder;
    const std::string shot = folder / "one.png";
    const TRun run = RenderCheck("--offscreen --frames 1 --size 200x100 --screenshot " + shot, folder);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("Frames: 1 drawn, 1 presented in "), std::string::npos) << run.Out;
    ExpectCube(shot, 200, 100);
}

TEST(RenderCheck, DrawsTheHUDOffScreenAtTheAttitudeAskedFor)
{
    TempFolder folder;
    const std::string shot = folder / "hud.png";
    const TRun run = RenderCheck("--hud --offscreen --rate 0 --frames 5 --size 320x240 --pitch 5 --speed 50 --screenshot " + shot, folder);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Out.find("Frames: 5 drawn, 5 presented in "), std::string::npos) << "the picture is of the fifth; " << run.Out;
    const TPicture picture = LoadPng(shot);
    ASSERT_EQ(picture.Width, 320);
    const auto green = [&](int X, int Y) {
        const TRGBA c = picture.At(X, Y);
        return c.G > 150 && c.R < 80 && c.B < 80;
    };
    // 240 pixels for 45 degrees: 5 degrees nose up puts the horizon 26.7 pixels below the nose, which
    // the water line marks in the middle. The main layer lies between the panels, from x = 64 to 256.
    EXPECT_TRUE(green(100, 146) || green(100, 147)) << "the horizon; " << KeepFailedPicture(picture);
    EXPECT_TRUE(green(150, 120)) << "the water line; " << KeepFailedPicture(picture);
    EXPECT_FALSE(green(30, 146)) << "nothing in the side panel; " << KeepFailedPicture(picture);
}

TEST(RenderCheck, AMistakeOrAMissingDisplayIsOneLine)
{
    TempFolder folder;
    struct TCase {
        std::string Arguments;
        int Status;
        std::string Err;
    };
    const TCase cases[] = {
        {"--size 0x10 --offscreen", 2, "quelmlite-render-check: --size: \"0x10\" is not WIDTHxHEIGHT between 1x1 and 16384x16384\n"},
        {"--frames 0 --offscreen", 2, "quelmlite-render-check: --frames"},
        {"--offscreen --screenshot /no/such/folder/x.png --frames 1", 1, "quelmlite-render-check: cannot write \"/no/such/folder/x.png\""},
        {"--offscreen --screenshot /dev/full --frames 1", 1, "quelmlite-render-check: cannot write \"/dev/full\": No space left on device\n"},
        {"--offscreen --screenshot '' --frames 1", 2, "quelmlite-render-check: --screenshot: needs a file name"},
        {"--offscreen --hud --color 80FF00", 2, "quelmlite-render-check: --color: \"80FF00\" is not a colour of 8 hex digits, AARRGGBB\n"},
        {"--offscreen --hud --sky 0xFF0000", 2, "quelmlite-render-check: --sky: \"0xFF0000\" is not a colour of 8 hex digits"},
    };
    for (const TCase& c : cases) {
        const TRun run = RenderCheck(c.Arguments, folder);
        EXPECT_EQ(run.Status, c.Status) << c.Arguments << ": " << run.Err;
        EXPECT_EQ(run.Err.rfind(c.Err, 0), 0u) << c.Arguments << ": " << run.Err;
    }
    ::unsetenv("DISPLAY");
    const TRun run = RenderCheck("--frames 1", folder);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "quelmlite-render-check: no X display: DISPLAY is not set (without a display, try --offscreen)\n");
}
