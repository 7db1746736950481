// quelmlite-render-check as a user runs it: in a real X11 window (on a private Xvfb) and off screen; what
// it saved is looked at, and a mistake or a missing display ends with one line that names it.

#include "PictureAssert.h"
#include "TempFolder.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stb_image.h>

namespace {

struct TRun {
    int Status = -1;
    std::string Out, Err;
};

TRun RenderCheck(const std::string& Arguments, const TempFolder& Folder)
{
    const std::string err = Folder / "stderr.txt";
    // Mesa's X11 driver leaves a few bytes behind when its display is terminated, in a library that is
    // unloaded by then, so that no suppression can name it: a sanitizer build looks for leaks of ours in
    // the tests that run in-process instead.
    const std::string command = std::string("LIBGL_ALWAYS_SOFTWARE=1 ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" ") +
                                QUELM_RENDER_CHECK_BIN + " " + Arguments + " 2>" + err;
    TRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        run.Out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Err = ReadWholeFile(err);
    return run;
}

TPicture LoadPng(const std::string& File)
{
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(File.c_str(), &width, &height, &channels, 4);
    TPicture picture;
    if (!pixels)
        return picture;
    picture = TPicture(width, height);
    std::copy(pixels, pixels + picture.Pixels.size(), picture.Pixels.begin());
    stbi_image_free(pixels);
    return picture;
}

// The cube is drawn over the clear colour: the centre is neither the clear colour nor black, the corner
// is the clear colour.
void ExpectCube(const std::string& File, int Width, int Height)
{
    const TPicture picture = LoadPng(File);
    ASSERT_EQ(picture.Width, Width);
    ASSERT_EQ(picture.Height, Height);
    EXPECT_TRUE(PixelNear(picture, 1, 1, {0x20, 0x30, 0x48, 255}));
    const TRGBA centre = picture.At(Width / 2, Height / 2);
    EXPECT_FALSE(centre == (TRGBA{0x20, 0x30, 0x48, 255}) || centre == (TRGBA{0, 0, 0, 255})) << KeepFailedPicture(picture);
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
    EXPECT_NE(run.Out.find("Frames: 20 in "), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find(" a second presented)"), std::string::npos) << run.Out;
    ExpectCube(shot, 320, 240);
}

TEST(RenderCheck, DrawsOffScreenAtFullSpeed)
{
    TempFolder folder;
    const std::string shot = folder / "offscreen.png";
    const TRun run = RenderCheck("--offscreen --rate 0 --frames 10 --size 200x100 --screenshot " + shot, folder);
    ASSERT_EQ(run.Status, 0) << run.Err;
    ExpectCube(shot, 200, 100);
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
