// The HUD drawn by a running render thread off screen over a camera view of 320 x 240 (the scale factor is
// 1): the layers registered as the application registers them, the HUD's texture shown over the camera's
// picture by a sprite, and the markers where the camera's geometry puts them. The expected places are
// worked out here from the view's 45 degree field of view, not taken from the code under test.

#include "DrawingSceneFixture.h"
#include "SceneFixture.h"
#include "Velt.HUD.Markers.h"
#include "Velt.HUD.PitchLadder.h"
#include "Velt.HUD.View.h"
#include "Velt.HUD.Warning.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <tuple>
#include <utility>

namespace {

constexpr int Width = 320, Height = 240;
// The device view's 45 degree field of view: 120 / tan 22.5 degrees pixels of focal length.
const double Focal = 120 / std::tan(std::numbers::pi / 8);
constexpr THUDInstrumentTypes Markers = (1u << itWaterLine) | (1u << itVelocityVector) | (1u << itGuidanceMarker) | (1u << itLineOfSight);

bool Green(const TPicture& Picture, int X, int Y)
{
    const TRGBA c = Picture.At(X, Y);
    return c.G > 150 && c.R < 80 && c.B < 80;
}

// The aircraft at the origin, looking north along z, with the camera on it; a target ahead of it.
struct THUDScene : TDrawingScene {
    // OnBoard: the camera rides on the aircraft, as the pilot's does; else it stays level, looking north.
    explicit THUDScene(THUDInstrumentTypes Instruments, bool OnBoard = false, TPerformanceCounter Clock = {})
        : TDrawingScene(Width, Height, std::move(Clock))
    {
        auto drone = std::make_unique<TTestNode>(*Scenery);
        Drone = drone.get();
        Scenery->AddSpacialObject(false, std::move(drone));
        if (OnBoard) {
            auto view = std::move(Views.front());
            Views.clear();
            Drone->AddChild(false, std::move(view));
            Scenery->AddView(false, *View);
        }
        auto target = std::make_unique<TTestNode>(*Scenery);
        Target = target.get();
        Scenery->AddSpacialObject(false, std::move(target));
        View->SetBackGroundColor(0xFF202020);
        // The layers register themselves, innermost first; the HUD layer last, then the camera view draws
        // the HUD's texture over its picture.
        auto hud = std::make_unique<THUDRenderingView>(*Scenery, *View, Instruments);
        HUD = hud.get();
        Scenery->AddView(false, std::move(hud));
        Bitmap(Sprite(*View), HUD->TextureData(), {0, 0}).SpriteObject().IncludeDrawOption(sTransparent);
        THUDMainRenderingView& main = HUD->Main()->MainRenderingView();
        if (main.WaterLine())
            main.WaterLine()->SetTarget(Drone);
        if (main.VelocityVector())
            main.VelocityVector()->SetTarget(Drone);
        if (main.GuidanceMarker())
            main.GuidanceMarker()->SetTarget(Target);
        if (main.PitchLadder())
            main.PitchLadder()->SetDrone(Drone);
        HUD->SetColor(0xFF00FF00);
        HUD->SetOperatingMode(aomNavigation);
    }
    TTestNode* Drone = nullptr;
    TTestNode* Target = nullptr;
    THUDRenderingView* HUD = nullptr;
};

bool Red(const TPicture& Picture, int X, int Y)
{
    const TRGBA c = Picture.At(X, Y);
    return c.R > 150 && c.G < 80 && c.B < 80;
}

// Red anywhere in the rectangle.
bool AnyRed(const TPicture& Picture, TRect Area)
{
    for (int y = Area.Top; y < Area.Bottom; ++y)
        for (int x = Area.Left; x < Area.Right; ++x)
            if (Red(Picture, x, y))
                return true;
    return false;
}

} // namespace

TEST(HUDView, TheMarkersStandWhereTheCameraSeesTheirPoints)
{
    THUDScene scene(Markers);
    ASSERT_EQ(scene.HUD->Main()->MainRenderingView().MainWidth(), Width);   // no panel instrument: the whole HUD
    // Descending at 2 m/s while flying 20 m/s: the velocity 5.71 degrees below the nose.
    scene.Drone->SetLinearVelocity({0, -2, 20});
    // 50 m right of the axis at 500 m: 28.97 pixels right of the centre.
    scene.Target->SetPosition({50, 0, 500});
    scene.Frame();
    const TPicture picture = scene.Frame();
    if (const char* keep = std::getenv("QUELM_KEEP_PICTURES")) {
        std::string error;
        SavePng(picture, std::string(keep) + "/hud-markers.png", error);
    }
    // The water line on the nose, the centre: wings from 140 to 180 on row 120, a V below the centre.
    EXPECT_TRUE(Green(picture, 145, 120)) << KeepFailedPicture(picture);
    EXPECT_TRUE(Green(picture, 175, 120)) << KeepFailedPicture(picture);
    EXPECT_FALSE(Green(picture, 160, 112)) << "above the water line's V; " << KeepFailedPicture(picture);
    // The velocity vector's circle of radius 5 around (160, 120 + 0.1 x Focal).
    const int velocityY = static_cast<int>(120 + Focal * 2 / 20);
    EXPECT_TRUE(Green(picture, 160, velocityY - 5)) << "the circle's top at " << velocityY - 5 << "; " << KeepFailedPicture(picture);
    EXPECT_TRUE(Green(picture, 160 - 10, velocityY)) << "the left wing; " << KeepFailedPicture(picture);
    // The guidance diamond of half-size 5 around (188, 120).
    const int guidanceX = static_cast<int>(160 + Focal * 50 / 500);
    EXPECT_EQ(guidanceX, 188);
    EXPECT_TRUE(Green(picture, guidanceX, 115) || Green(picture, guidanceX, 116)) << KeepFailedPicture(picture);
    EXPECT_FALSE(Green(picture, guidanceX, 120)) << "the diamond is hollow; " << KeepFailedPicture(picture);
}

TEST(HUDView, AMarkerBehindTheCameraOrTooSlowIsNotDrawn)
{
    THUDScene scene(Markers);
    scene.Drone->SetLinearVelocity({0, 0, -20});   // flying backward: the velocity lies behind the camera
    scene.Target->SetPosition({-50, 0, -500});      // behind: projected it would mirror to the right
    scene.Frame();
    const TPicture picture = scene.Frame();
    EXPECT_TRUE(Green(picture, 145, 120)) << "the water line is always drawn; " << KeepFailedPicture(picture);
    for (const int x : {186, 187, 188, 189, 190})
        for (const int y : {114, 115, 116, 124, 125, 126})
            EXPECT_FALSE(Green(picture, x, y)) << x << ", " << y << ": a guidance marker of a target behind; " << KeepFailedPicture(picture);
    // Backward, the velocity vector would be mirrored onto the nose: its tail (rows 111 to 115) would stand
    // above the V.
    EXPECT_FALSE(Green(picture, 160, 112)) << KeepFailedPicture(picture);

    // Below 0.1 m/s no velocity vector; above, straight ahead, its tail stands above the nose.
    for (const auto& [speed, shown] : {std::pair{0.05, false}, std::pair{0.2, true}}) {
        scene.Drone->SetLinearVelocity({0, 0, speed});
        scene.Frame();
        const TPicture slow = scene.Frame();
        EXPECT_EQ(Green(slow, 160, 112), shown) << speed << " m/s; " << KeepFailedPicture(slow);
    }
}

TEST(HUDView, TheLadderKeepsTheHorizonWhereItIsAndItsRungsEveryFiveDegrees)
{
    // 240 pixels for 45 degrees: 5.33 pixels a degree; the ladder's unit s is 320 / 40 = 8.
    THUDScene scene((1u << itPitchLadder), true);
    scene.Frame();
    TPicture level = scene.Frame();
    if (const char* keep = std::getenv("QUELM_KEEP_PICTURES")) {
        std::string error;
        SavePng(level, std::string(keep) + "/hud-ladder-level.png", error);
    }
    EXPECT_TRUE(Green(level, 40, 120)) << "the horizon on the nose; " << KeepFailedPicture(level);
    EXPECT_TRUE(Green(level, 120, 120 - 27)) << "the 5 degree rung above; " << KeepFailedPicture(level);
    EXPECT_TRUE(Green(level, 120, 120 + 27)) << "the -5 degree rung below; " << KeepFailedPicture(level);
    EXPECT_FALSE(Green(level, 120, 120 - 13)) << "nothing between; " << KeepFailedPicture(level);

    // Nose 10 degrees down (the engine's pitch is positive nose down): the horizon rises 53 pixels.
    scene.Drone->SetOrientation({10 * std::numbers::pi / 180, 0, 0});
    scene.Frame();
    TPicture down = scene.Frame();
    if (const char* keep = std::getenv("QUELM_KEEP_PICTURES")) {
        std::string error;
        SavePng(down, std::string(keep) + "/hud-ladder-down.png", error);
    }
    EXPECT_TRUE(Green(down, 40, 120 - 53) || Green(down, 40, 120 - 54)) << KeepFailedPicture(down);
    EXPECT_FALSE(Green(down, 40, 120)) << KeepFailedPicture(down);
}

// The pixel of the rectangle where the HUD's green stands out most: a line's middle, not its soft edge.
TRGBA Greenest(const TPicture& Picture, TRect Area)
{
    TRGBA best;
    for (int y = Area.Top; y < Area.Bottom; ++y)
        for (int x = Area.Left; x < Area.Right; ++x)
            if (const TRGBA c = Picture.At(x, y); c.G - c.R > best.G - best.R)
                best = c;
    return best;
}

TEST(HUDView, ATranslucentHUDShowsEachSymbolAtTheAlphaItsColourGives)
{
    // A HUD colour of alpha 128 over a bright sky: the markers at 128 + 128 / 2 = 192, the ladder at
    // 192 + 128 / 4 = 224, each composed once over the sky, though each passes through two or three
    // textures on its way.
    const auto expected = [](int Alpha) {
        const auto mix = [Alpha](int Green, int Sky) { return static_cast<std::uint8_t>(std::lround((Alpha * Green + (255 - Alpha) * Sky) / 255.0)); };
        return TRGBA{mix(0, 0xB0), mix(255, 0xD0), mix(0, 0xF0), 255};
    };
    const auto near = [](TRGBA A, TRGBA B) { return std::abs(A.R - B.R) <= 2 && std::abs(A.G - B.G) <= 2 && std::abs(A.B - B.B) <= 2; };
    for (const auto& [instruments, area, alpha] : {std::tuple{Markers, TRect{140, 115, 150, 125}, 192},
                                                   std::tuple{1u << itPitchLadder, TRect{35, 115, 45, 125}, 224}}) {
        THUDScene scene(instruments, true);
        scene.View->SetBackGroundColor(0xFFB0D0F0);
        scene.HUD->SetColor(0x8000FF00);
        scene.Frame();
        const TPicture picture = scene.Frame();
        const TRGBA seen = Greenest(picture, area), wanted = expected(alpha);
        EXPECT_TRUE(near(seen, wanted)) << "alpha " << alpha << ": (" << +seen.R << ", " << +seen.G << ", " << +seen.B << "), not ("
                                        << +wanted.R << ", " << +wanted.G << ", " << +wanted.B << "); " << KeepFailedPicture(picture);
    }
}

TEST(HUDView, AWarningPostedFromAnotherThreadIsShownInRedAndWithdrawn)
{
    THUDScene scene((1u << itWarning));
    TWarningObject& warning = *scene.HUD->Main()->MainRenderingView().Warning();
    scene.Frame();
    // As the flight computer's events come: from a thread of their own.
    std::thread([&] { warning.PostActivate(0x2001, {"EMERGENCY", 250, true, 0}); }).join();
    scene.Frame();
    const TPicture shown = scene.Frame();
    if (const char* keep = std::getenv("QUELM_KEEP_PICTURES")) {
        std::string error;
        SavePng(shown, std::string(keep) + "/hud-warning.png", error);
    }
    // The text at the top of the centred box of 80 % (256 x 192 from 32, 24), in a font 19 pixels high.
    EXPECT_TRUE(AnyRed(shown, {100, 24, 220, 44})) << KeepFailedPicture(shown);
    // The cross's diagonals meet in the middle.
    EXPECT_TRUE(AnyRed(shown, {158, 118, 163, 123})) << KeepFailedPicture(shown);
    EXPECT_FALSE(AnyRed(shown, {0, 200, 320, 240})) << KeepFailedPicture(shown);

    // A lower priority waits; the same requester's withdrawal clears the display.
    std::thread([&] {
        warning.PostActivate(0x1006, AlarmRequest(6));
        warning.PostDeActivate(0x2001);
    }).join();
    scene.Frame();
    const TPicture cleared = scene.Frame();
    EXPECT_FALSE(AnyRed(cleared, {0, 0, 320, 240})) << KeepFailedPicture(cleared);
    EXPECT_EQ(scene.OnRenderThread([&] { return warning.System(); }), 0u);
}

TEST(HUDView, AWarningIsSeenAtOnceThenBlinksAtItsPrioritysPeriod)
{
    // The scenery's clock in milliseconds, moved by the test; the frame step reads it on the render thread.
    std::atomic<std::int64_t> now{0};
    THUDScene scene((1u << itWarning), false, [&now] { return now.load(); });
    TWarningObject& warning = *scene.HUD->Main()->MainRenderingView().Warning();
    scene.Frame();
    const TRect text{100, 24, 220, 44}, middle{158, 118, 163, 123};   // the text's top line, the cross's middle
    const auto seen = [&](std::int64_t At) {
        now = At;
        scene.Frame();
        const TPicture picture = scene.Frame();
        return std::pair{AnyRed(picture, text), AnyRed(picture, middle)};
    };
    // "PULL UP !" blinks its text and its cross every 800 - 2 x 200 = 400 ms, and shows from the first frame.
    std::thread([&] { warning.PostActivate(0x1001, AlarmRequest(1)); }).join();
    EXPECT_EQ(seen(0), std::pair(true, true)) << "shown at once";
    EXPECT_EQ(seen(399), std::pair(true, true));
    EXPECT_EQ(seen(400), std::pair(false, false));
    EXPECT_EQ(seen(800), std::pair(true, true));
    // "ALTITUDE LIMIT" replaces it (90 is lower: the first is withdrawn first) and blinks only its text,
    // every 620 ms; its cross stays.
    std::thread([&] {
        warning.PostDeActivate(0x1001);
        warning.PostActivate(0x1005, AlarmRequest(5));
    }).join();
    EXPECT_EQ(seen(1000), std::pair(true, true));
    EXPECT_EQ(seen(1620), std::pair(false, true));
    EXPECT_EQ(seen(2240), std::pair(true, true));
}
