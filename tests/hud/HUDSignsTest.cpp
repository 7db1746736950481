// The attitude an autopilot reports, from its MAVLink ATTITUDE frame through the sensors to the pitch ladder
// on a 768 x 576 HUD: nose up lowers the horizon, right wing down raises its right end, and a pitch past 90
// degrees shows as the mirrored pitch turned by a half turn. The rows the horizon must cross are worked out
// here from the ladder's rule (picture height / vertical field of view in degrees, pixels a degree, about
// the nose point, turned by the roll), not taken from the code under test.

#include "FakeVehicle.h"
#include "FeedProtocol.h"
#include "PreviewSceneFixture.h"
#include "Velt.Sensor.Device.h"
#include "Velt.Sensor.MAVLink.h"
#include "Velt.Sensor.Persistent.h"
#include "Velt.World.Drone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

namespace {

constexpr int Width = 768, Height = 576;
constexpr double Degree = std::numbers::pi / 180;
constexpr double PixelsADegree = Height / 45.0;   // the preview's 45 degree lens

THUDPreviewSettings LadderOnly()
{
    THUDPreviewSettings settings;
    settings.Width = Width;
    settings.Height = Height;
    settings.Instruments = 1u << itPitchLadder;
    return settings;
}

// The HUD with only its pitch ladder over the preview's sky, and the aircraft turned by an attitude
// sensor of the autopilot's axes read in the scene's, as the drone of the program is.
struct THUDSigns : THUDPreviewScene {
    THUDSigns() : THUDPreviewScene(LadderOnly())
    {
        Attitude.OnOrientationChanged = [this](TCustomSensor&, TTimeStamp, std::int64_t) {
            Preview->Aircraft().SetOrientation({Attitude.XRotation(), Attitude.YRotation(), Attitude.ZRotation()});
        };
        DataSet.ConnectSensor();   // no link to open (E_FAIL); the readings are set up all the same
        Protocol.Heartbeat();
    }
    // The picture after the autopilot reported this attitude (degrees: right wing down, nose up, clockwise).
    TPicture Fly(double Roll, double Pitch, double Yaw = 0)
    {
        FTime += 100;
        Protocol.Send(30, FakeEncode(TFakeAttitude{FTime, static_cast<float>(Roll * Degree), static_cast<float>(Pitch * Degree),
                                                   static_cast<float>(Yaw * Degree), 0, 0, 0}));
        return Frame();
    }

    TFeedProtocol Protocol;
    TSensorDataSet DataSet;
    std::unique_ptr<TMAVLinkSensorDataSource> Source =
        MakeDataSource<TMAVLinkSensorDataSource>(DataSet, TGUID{}, TGUID{}, TGUID{}, TMAVSensors{mavsAttitude}, Protocol, nullptr);
    TAttitudeSensor& Attitude = MakeSensor<TAttitudeSensor>(DataSet, AutopilotCoordinatesSystem, SceneCoordinatesSystem);

private:
    std::uint32_t FTime = 1000;
};

bool Green(const TPicture& Picture, int X, int Y)
{
    const TRGBA c = Picture.At(X, Y);
    return c.G > 150 && c.R < 80 && c.B < 80;
}

// The row of the middle of the green line nearest Row in column X, within 12 pixels; none without one.
std::optional<double> LineRow(const TPicture& Picture, int X, double Row)
{
    int first = -1, last = -1;
    for (int y = std::max(0, static_cast<int>(Row) - 12); y <= std::min(Height - 1, static_cast<int>(Row) + 12); ++y)
        if (Green(Picture, X, y)) {
            if (first < 0)
                first = y;
            last = y;
        }
    if (first < 0)
        return std::nullopt;
    return (first + last) / 2.0;
}

} // namespace

TEST(HUDSigns, TheHorizonStandsWhereTheAutopilotsAttitudePutsIt)
{
    THUDSigns hud;
    const struct {
        double Roll, Pitch;   // degrees, as the autopilot reports them
    } cases[] = {{0, 0}, {0, 10}, {0, -8}, {20, 10}, {-30, -5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "roll " << c.Roll << ", pitch " << c.Pitch);
        const TPicture picture = hud.Fly(c.Roll, c.Pitch);
        // Nose up moves the horizon down the picture, perpendicular to itself; right wing down turns it so
        // that its right end rises.
        const double r = c.Roll * Degree, offset = c.Pitch * PixelsADegree;
        const double centreX = Width / 2.0 + offset * std::sin(r), centreY = Height / 2.0 + offset * std::cos(r);
        // Along the horizon, beyond the rungs (156 pixels either side of the nose) and their labels, short
        // of its ends (327).
        for (const double along : {-280.0, 280.0}) {
            const int x = static_cast<int>(std::lround(centreX + along * std::cos(r)));
            const double expected = centreY - (x - centreX) * std::tan(r);
            const std::optional<double> seen = LineRow(picture, x, expected);
            ASSERT_TRUE(seen.has_value()) << "no horizon near row " << expected << " in column " << x << "; " << KeepFailedPicture(picture);
            EXPECT_NEAR(*seen, expected, 2) << "column " << x << "; " << KeepFailedPicture(picture);
        }
    }
}

TEST(HUDSigns, APitchPastTheVerticalShowsAsTheMirroredPitchTurnedUpsideDown)
{
    // 100 degrees nose up is 80 degrees nose up flown on its back towards the other way: one attitude, two
    // readings, one picture.
    THUDSigns hud;
    const TPicture past = hud.Fly(0, 100);
    const TPicture mirrored = hud.Fly(180, 80, 180);
    int green = 0, differ = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            green += Green(past, x, y);
            differ += Green(past, x, y) != Green(mirrored, x, y);
        }
    EXPECT_GT(green, 500) << "rungs are seen; " << KeepFailedPicture(past);
    EXPECT_LT(differ, green / 50) << KeepFailedPicture(past) << " " << KeepFailedPicture(mirrored);
}
