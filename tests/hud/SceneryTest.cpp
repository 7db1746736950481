// The scene of the display: the camera's picture fitted to the back buffer, and, through a running render
// thread off screen on a clock the test moves, the whole scene drawing 200 frames with the plain video view,
// its recording mark blinking with a period of 1.6 s while a recording runs and the battery's frame
// following the station's power.

#include "DrawingSceneFixture.h"
#include "Quelm.HUD.Scenery.h"
#include "Render.Sprite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

TEST(QuelmScene, TheCameraPictureIsAsLargeAsFitsAtItsAspectRatioAndCentred)
{
    const struct {
        int Width, Height;
        double Aspect;
        TRect Expected;
    } cases[] = {
        {1920, 1080, 4.0 / 3, {240, 0, 1680, 1080}},    // wider than the picture: bars left and right
        {1024, 1024, 4.0 / 3, {0, 128, 1024, 896}},     // higher: bars above and below
        {768, 576, 4.0 / 3, {0, 0, 768, 576}},
        {1000, 600, 16.0 / 9, {0, 19, 1000, 581}},      // 562.5 high: truncated to 562
        {640, 480, 0, {0, 0, 640, 480}},                // no aspect ratio: the whole buffer
    };
    for (const auto& c : cases)
        EXPECT_EQ(CameraArea(c.Width, c.Height, c.Aspect), c.Expected) << c.Width << "x" << c.Height;
}

TEST(QuelmScene, TheBatteryFrameFollowsTheStationsPowerAndAFullBatteryStaysInTheLastColumn)
{
    const struct {
        TStationPower Power;
        int Percent;
        TPoint Expected;
    } cases[] = {
        {TStationPower::Battery, 20, {2, 0}}, {TStationPower::Battery, 50, {4, 0}}, {TStationPower::Battery, 100, {6, 0}},
        {TStationPower::Mains, 100, {6, 1}},  {TStationPower::Mains, 0, {1, 1}},    {TStationPower::Battery, 250, {6, 0}},
        {TStationPower::Battery, -5, {1, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BatteryFrame(c.Power, c.Percent), c.Expected) << c.Percent;
}

TEST(QuelmScene, TheWholeSceneDrawsAndTheRecordingMarkBlinksWhileARecordingRuns)
{
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    constexpr int Width = 320, Height = 240;
    std::atomic<std::int64_t> now{0};
    auto thread = TCustomThread::Create<TRenderThread>(false, TRenderOutput{0, {Width, Height}}, static_cast<TRendererOptions>(roGraphics));
    thread->Renderer().SetClock([&now] { return now.load(); }, 1000);
    TQuelmSceneSettings settings;
    settings.IMUEnabled = true;
    auto owned = std::make_unique<TQuelmScenery>(thread->Renderer(), settings, Width, Height);
    TQuelmScenery& scenery = *owned;
    EXPECT_TRUE(scenery.HasVelocityProcessors());
    EXPECT_EQ(scenery.Drone().Camera().Area(), (TRect{0, 0, 320, 240}));
    std::atomic<bool> recording{false};
    auto view = std::make_unique<TQuelmVideoDeviceView>(scenery, scenery.Drone(), true, true, [&recording] { return recording.load(); });
    TQuelmVideoDeviceView& video = *view;
    ASSERT_NE(video.RECSprite(), nullptr);
    ASSERT_NE(video.BatterySprite(), nullptr);
    scenery.SetVideoView(std::move(view));
    EXPECT_EQ(scenery.VideoView(), &video);
    thread->Renderer().AddScenery(false, std::move(owned));
    ASSERT_EQ(thread->Initialize(false), S_OK);
    ASSERT_EQ(thread->SetRenderingEnabled(true), S_OK);
    video.SetBatteryLevel(TStationPower::Battery, 20);

    // 200 frames, 40 ms apart: recording from the 50th on.
    std::vector<bool> marks, batteries;
    for (int frame = 0; frame < 200; ++frame) {
        recording = frame >= 50;
        now = frame * 40;
        LaterFrame(*thread);
        const auto [mark, battery] = OnRenderThreadOf(*thread, [&] {
            return std::pair{video.RECSprite()->Enabled(), video.BatterySprite()->Enabled()};
        });
        marks.push_back(mark);
        batteries.push_back(battery);
    }
    EXPECT_EQ(std::count(marks.begin(), marks.begin() + 50, true), 0) << "hidden while no recording runs";
    // While recording: shown and hidden by turns, each 800 ms, 20 frames.
    std::vector<int> runs;
    for (int frame = 70, start = 70; frame < 200; ++frame)
        if (frame == 199 || marks[static_cast<std::size_t>(frame + 1)] != marks[static_cast<std::size_t>(frame)]) {
            runs.push_back(frame + 1 - start);
            start = frame + 1;
        }
    ASSERT_GE(runs.size(), 4u);
    for (std::size_t i = 1; i + 1 < runs.size(); ++i)
        EXPECT_NEAR(runs[i], 20, 1) << "run " << i;
    EXPECT_NE(std::count(batteries.begin(), batteries.end(), false), 0) << "a low battery on its own power blinks";
    EXPECT_EQ(OnRenderThreadOf(*thread, [&] { return video.Battery()->FrameIndex(); }), (TPoint{2, 0}));

    // At full charge on mains power: steady.
    video.SetBatteryLevel(TStationPower::Mains, 100);
    now = now + 400;
    LaterFrame(*thread);
    now = now + 400;
    LaterFrame(*thread);
    EXPECT_EQ(OnRenderThreadOf(*thread, [&] { return std::pair{video.Battery()->FrameIndex(), video.BatterySprite()->Enabled()}; }),
              (std::pair{TPoint{6, 1}, true}));
    thread->Finalize(false);
}
