// The panel instruments in a HUD of 768 x 576 drawn off screen over the preview's aircraft: what they read
// reaches their texts and boxes, the tapes are graduated for the range the display set, the satellites
// come from another thread while the render thread draws, and every instrument takes the HUD's colour.

#include "PreviewSceneFixture.h"
#include "Velt.HUD.Instruments.h"
#include "Velt.HUD.Preview.h"
#include "Velt.HUD.View.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numbers>
#include <thread>

namespace {

constexpr double Degree = std::numbers::pi / 180;
constexpr THUDInstrumentTypes Panels = 0x3FFC0;   // every panel instrument, nothing of the main layer

using THUDPanelsScene = THUDPreviewScene;

THUDPreviewSettings Cruise()
{
    THUDPreviewSettings s;
    s.Instruments = Panels;
    s.Pitch = -5 * Degree;   // nose up
    s.Roll = -10 * Degree;   // right wing down
    s.Velocity = {0, 0, 30};
    s.Altitude = 100;
    return s;
}

bool Green(const TPicture& Picture, int X, int Y)
{
    const TRGBA c = Picture.At(X, Y);
    return c.G > 150 && c.R < 80 && c.B < 80;
}

} // namespace

TEST(HUDInstruments, EachPanelShowsWhatTheAircraftReads)
{
    THUDPanelsScene scene(Cruise());
    const TPicture picture = scene.Frame();
    if (const char* keep = std::getenv("QUELM_KEEP_PICTURES")) {
        std::string error;
        SavePng(picture, std::string(keep) + "/hud-panels.png", error);
    }
    THUDRenderingView& hud = scene.HUD();
    // 30 m/s along a nose 5 degrees up: 108 km/h, 2.6 m/s of climb, at 100 m.
    EXPECT_EQ(scene.OnRenderThread([&] { return hud.SpeedIndicator()->ValueText(); }), "108");
    EXPECT_EQ(scene.OnRenderThread([&] { return hud.Altimeter()->ValueText(); }), "100");
    EXPECT_EQ(scene.OnRenderThread([&] { return hud.OperatingModeInfo()->Text(); }), "MODE: NAV\n0.09Ma  1.0G\nBNK: 10\u00b0  \u03b1 0\u00b0");
    EXPECT_EQ(scene.OnRenderThread([&] { return hud.FlightModeInfo()->Text(); }), "FUEL: 75%\nNO WPT");
    EXPECT_EQ(scene.OnRenderThread([&] { return hud.Compass()->InfoText(); }), "RSSI: V=90% D=80%\nHDG:0\u00b0 CRS:0\u00b0\nA/P: Unknown\n");
    EXPECT_EQ(scene.OnRenderThread([&] { return hud.CameraSpace()->Text(); }), "FOV: 75\u00b0");
    // The tapes' lines: the speed tape at x = Round(768 x 0.2) - 2 x (154 / 11) = 126, the altitude tape at
    // 768 + 2 x 11 - 154 = 636, the heading tape's top line at y = 4 x (58 / 6) = 36.
    EXPECT_TRUE(Green(picture, 126, 200)) << KeepFailedPicture(picture);
    EXPECT_TRUE(Green(picture, 636, 200)) << KeepFailedPicture(picture);
    EXPECT_TRUE(Green(picture, 384 + 100, 36)) << KeepFailedPicture(picture);
    EXPECT_FALSE(Green(picture, 384, 288)) << "no main layer: " << KeepFailedPicture(picture);
}

TEST(HUDInstruments, TheTapesAreGraduatedForTheRangeTheDisplaySet)
{
    // 180 km/h: 40 km/h across the tape, a line each and a label every 10. 1000 m: 50 m, labels every 10.
    THUDPreviewSettings settings = Cruise();
    settings.SpeedRange = 180;
    THUDPanelsScene scene(settings);
    scene.Frame();
    THUDRenderingView& hud = scene.HUD();
    EXPECT_EQ(scene.OnRenderThread([&] { return hud.SpeedIndicator()->GraduationCount(); }), 40);
    EXPECT_EQ(scene.OnRenderThread([&] { return hud.SpeedIndicator()->LabelCount(); }), 4);
    EXPECT_EQ(scene.OnRenderThread([&] { return hud.Altimeter()->GraduationCount(); }), 50);
    EXPECT_EQ(scene.OnRenderThread([&] { return hud.Altimeter()->LabelCount(); }), 5);
}

TEST(HUDInstruments, SatellitesFromTheGPSThreadReachTheTextWhileItIsDrawn)
{
    THUDPanelsScene scene(Cruise());
    scene.Frame();
    TGPSInfoObject& gps = *scene.HUD().GPSInfo();
    // As the GPS sensor's events come: from a thread of their own, many times while frames are drawn.
    std::thread sensor([&] {
        for (int i = 0; i < 200; ++i)
            gps.SetSatellites(10, static_cast<std::uint8_t>(i % 15), 12, i % 2 ? ft3DFix : ft2DFix);
        gps.SetSatellites(10, 7, 9, ft3DFix);
    });
    scene.Frame();
    sensor.join();
    scene.Frame();
    const std::string text = scene.OnRenderThread([&] { return gps.Text(); });
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "SAT: 70%-93D fix") << text;
}

TEST(HUDInstruments, EveryInstrumentTakesTheHUDsColour)
{
    THUDPanelsScene scene(Cruise());
    scene.HUD().SetColor(0xFFFF8000);
    const TPicture picture = scene.Frame();
    const auto orange = [&](int X, int Y) {
        const TRGBA c = picture.At(X, Y);
        return c.R > 200 && c.G > 100 && c.G < 160 && c.B < 60;
    };
    EXPECT_TRUE(orange(126, 200)) << "the speed tape; " << KeepFailedPicture(picture);
    EXPECT_TRUE(orange(636, 200)) << "the altitude tape; " << KeepFailedPicture(picture);
    EXPECT_TRUE(orange(384 + 100, 36)) << "the heading tape; " << KeepFailedPicture(picture);
    int greenPixels = 0;
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x)
            greenPixels += Green(picture, x, y);
    EXPECT_EQ(greenPixels, 0) << "nothing left in the first colour; " << KeepFailedPicture(picture);
}

TEST(HUDInstruments, TheFirstFrameLaysTheTapesOutWhateverTheyRead)
{
    // -1 m is an altitude an aircraft below its take-off point reads, not "nothing laid out yet".
    for (const double altitude : {-1.0, -0.95, 0.0, 100.0}) {
        THUDPreviewSettings settings = Cruise();
        settings.Altitude = altitude;
        THUDPanelsScene scene(settings);
        scene.Frame();
        TAltimeterObject& altimeter = *scene.HUD().Altimeter();
        EXPECT_EQ(scene.OnRenderThread([&] { return altimeter.ValueText(); }), AltitudeBoxText(altitude)) << altitude;
    }
}
