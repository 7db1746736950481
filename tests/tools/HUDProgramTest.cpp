// quelmlite-hud as a pilot runs it, off screen: the built-in simulated vehicle flying under the HUD over the
// test pattern, the three display types, and a mistake told in one line.

#include "PictureAssert.h"
#include "PictureFile.h"
#include "RunProgram.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TRun HUD(const std::string& Arguments, const TempFolder& Folder)
{
    // No settings of the user's: an empty store in the test's folder.
    return RunProgram("LIBGL_ALWAYS_SOFTWARE=1 ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" QUELM_CONFIG_FILE=" + (Folder / "QuelmLite.conf") +
                          " " + QUELM_HUD_BIN + " " + Arguments,
                      Folder);
}

template <class TMatch>
int Count(const TPicture& Picture, TMatch Match)
{
    int n = 0;
    for (int y = 0; y < Picture.Height; ++y)
        for (int x = 0; x < Picture.Width; ++x)
            n += Match(Picture.At(x, y)) ? 1 : 0;
    return n;
}

bool HUDGreen(TRGBA C)
{
    return C.G > 200 && C.R < 90 && C.B < 90;
}

bool PatternYellow(TRGBA C)
{
    return C.R > 170 && C.G > 170 && C.B < 60;
}

} // namespace

TEST(HUDProgram, TheDemoFliesTheSimulatedVehicleUnderEachDisplayOverTheTestPattern)
{
    // The test pattern has a green bar of its own: the HUD's symbols are the green beyond the video's.
    TempFolder folder;
    const auto shot = [&](const std::string& Type) {
        const std::string file = folder / "shot.png";
        const TRun run = HUD("--demo " + Type + " --offscreen --frames 60 --size 320x240 --screenshot " + file, folder);
        EXPECT_EQ(run.Status, 0) << Type << ": " << run.Err;
        return LoadPng(file);
    };
    const TPicture video = shot("--no-hud"), digital = shot("--digital"), analog = shot("--analog");
    ASSERT_EQ(video.Width, 320);
    ASSERT_EQ(digital.Width, 320);
    ASSERT_EQ(analog.Width, 320);
    EXPECT_GT(Count(video, PatternYellow), 1000) << "the test pattern: " << KeepFailedPicture(video);
    EXPECT_GT(Count(digital, HUDGreen), Count(video, HUDGreen) + 500) << "the HUD's symbols: " << KeepFailedPicture(digital);
    EXPECT_LE(Count(analog, HUDGreen), Count(video, HUDGreen)) << "no HUD symbols over the gauges";
    // The gauges' dark dials in the bottom corners.
    const auto dark = [](TRGBA C) { return C.R < 60 && C.G < 60 && C.B < 70; };
    EXPECT_GT(Count(analog, dark), Count(video, dark) + 500) << KeepFailedPicture(analog);
}

TEST(HUDProgram, AMistakeIsToldInOneLine)
{
    TempFolder folder;
    const TRun endless = HUD("--demo --offscreen", folder);
    EXPECT_EQ(endless.Status, 2);
    EXPECT_NE(endless.Err.find("give --frames N"), std::string::npos) << endless.Err;
    const TRun both = HUD("--analog --digital --offscreen --frames 1", folder);
    EXPECT_EQ(both.Status, 2) << both.Err;
}
