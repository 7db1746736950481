// The camera's lens: its field of view from the sensor, the focal length, the aspect ratio and the overscan;
// values no lens has; the video view kept in step; and waypoints projected into the picture where an
// independent computation puts them.

#include "ProjectionCases.h"
#include "WorldFixture.h"

#include "Render.Math.h"
#include "Velt.World.Camera.h"
#include "Velt.World.Drone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

// Multiplying a value in radians by this constant gives degrees.
constexpr double Degrees = 180 / std::numbers::pi;

} // namespace

TEST(CameraLens, TheFieldOfViewFollowsTheLensAndTheOverscanNarrowsIt)
{
    const struct {
        TOpticalFormat Format;
        float Aspect, Focal, Overscan;
        double Degrees;
    } cases[] = {
        {of1_3, 4.0f / 3, 0.0036f, 0, 53.130},
        {of1_3, 4.0f / 3, 0.0036f, 10, 48.455},   // the video cuts 10 % away: a narrower view, not a wider one
        {of2_3, 16.0f / 9, 0.006f, 0, 48.399},
    };
    // One fixture serves all cases, but each case gets a new camera, so no setting carries over
    // from one case to the next.
    TWorldFixture f;
    for (const auto& c : cases) {
        TCameraView camera(*f.Scenery);
        camera.SetOpticalFormat(c.Format);
        camera.SetAspectRatio(c.Aspect);
        camera.SetFocal(c.Focal);
        camera.SetOverscan(c.Overscan);
        // For of1_3 the sensor's half height is 1.8 mm, so 2·atan(1.8/3.6) = 53.130°. With 10 %
        // overscan, 90 % of that height is kept: 2·atan(1.62/3.6) = 48.455°.
        EXPECT_NEAR(camera.VFOV() * Degrees, c.Degrees, 1e-3) << c.Format << " " << c.Overscan << " %";
    }
}

TEST(CameraLens, ValuesNoLensHasKeepTheFieldOfViewItHad)
{
    TWorldFixture f;
    TCameraView camera(*f.Scenery);
    const double initial = camera.VFOV();
    EXPECT_EQ(camera.SetFocal(0.006f), S_OK);
    // With no optical format set, the focal length is accepted but the field of view keeps its
    // starting value.
    EXPECT_EQ(camera.VFOV(), initial) << "an unknown sensor gives no field of view";

    camera.SetOpticalFormat(of1_3);
    camera.SetFocal(0.0036f);
    const double vfov = camera.VFOV();
    EXPECT_NEAR(vfov * Degrees, 53.130, 1e-3);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // A zero, negative or NaN focal length is refused, as is an overscan of 100 % or more, a
    // negative or NaN overscan, any aspect ratio that is not positive, and a format outside the
    // enumeration.
    for (float focal : {0.0f, -0.0036f, nan})
        EXPECT_EQ(camera.SetFocal(focal), E_INVALIDARG) << focal;
    for (float overscan : {100.0f, 150.0f, -1.0f, nan})
        EXPECT_EQ(camera.SetOverscan(overscan), E_INVALIDARG) << overscan;
    for (float aspect : {0.0f, -1.0f, nan})
        EXPECT_EQ(camera.SetAspectRatio(aspect), E_INVALIDARG) << aspect;
    EXPECT_EQ(camera.SetOpticalFormat(static_cast<TOpticalFormat>(200)), E_INVALIDARG);
    // Going back to ofUnknown is accepted, but it leaves the last computed field of view in place.
    EXPECT_EQ(camera.SetOpticalFormat(ofUnknown), S_OK);
    EXPECT_EQ(camera.VFOV(), vfov);
    EXPECT_NEAR(camera.Focal(), 0.0036f, 1e-9) << "the refused values were not stored";
    EXPECT_EQ(camera.Overscan(), 0);
    // Setting the focal length it already has gives S_FALSE.
    EXPECT_EQ(camera.SetFocal(0.0036f), S_FALSE);
    // A zoom step of 0.05 mm is a change: 53.13° becomes 52.50°.
    camera.SetOpticalFormat(of1_3);
    // Restoring of1_3 lets the new focal length produce a field of view again.
    EXPECT_EQ(camera.SetFocal(0.00365f), S_OK);
    EXPECT_NEAR(camera.VFOV() * Degrees, 2 * std::atan(0.0018 / 0.00365) * Degrees, 1e-3);
}

TEST(CameraLens, TheVideoViewKeepsTheCamerasFieldOfView)
{
    TWorldFixture f;
    TCameraView camera(*f.Scenery);
    TCustomView video(*f.Scenery);
    camera.SetOpticalFormat(of1_3);
    // While the video view is attached, each change of the camera's lens must reach it at once.
    camera.SetVideoView(&video);
    EXPECT_EQ(video.VFOV(), camera.VFOV());
    camera.SetFocal(0.008f);
    EXPECT_EQ(video.VFOV(), camera.VFOV());
    camera.SetVideoView(nullptr);
    camera.SetFocal(0.0036f);
    // After detaching with nullptr, a focal change to 3.6 mm leaves the video view at its 8 mm
    // field of view.
    EXPECT_NE(video.VFOV(), camera.VFOV()) << "a view let go of is left alone";
}

TEST(CameraLens, AMarkerAtThePicturesEdgeStaysThereWhateverTheOverscan)
{
    // The point that the lens puts on the edge of what the video shows: the sensor's half height less the
    // overscan's share, seen at the focal length.
    TWorldFixture f;
    // The sensor height is 6 mm·3/5 = 3.6 mm, so its half height is 1.8 mm, the same value used by
    // the tests above.
    const double sensorHeight = 0.006 / std::sqrt(16.0 / 9 + 1), focal = 0.0036;
    for (float overscan : {0.0f, 10.0f, 25.0f}) {
        TCameraView camera(*f.Scenery);
        camera.SetArea({0, 0, 640, 480});
        camera.SetOpticalFormat(of1_3);
        camera.SetFocal(static_cast<float>(focal));
        camera.SetOverscan(overscan);
        TMatrix4 projection;
        ASSERT_EQ(camera.ComputeProjectionTransformation(projection), S_OK);
        // The marker is put 50 m away at this elevation in the camera's y-z plane. At every
        // overscan it must land on the top row (y = 0), centred at x = 320 of 640.
        const double elevation = std::atan(sensorHeight / 2 * (1 - overscan / 100) / focal);
        const TVector3 marker{0, 50 * std::sin(elevation), 50 * std::cos(elevation)};
        // The view and world matrices are identity, so only the projection and the 640x480
        // viewport with depth 0 to 1 place the point.
        const TVector3 pixel = Vec3Project(marker, {0, 0, 640, 480, 0, 1}, projection, TMatrix4::Identity(), TMatrix4::Identity());
        EXPECT_NEAR(pixel.y, 0, 0.05) << overscan << " % overscan";
        EXPECT_NEAR(pixel.x, 320, 1e-6);
    }
}

TEST(CameraProjection, WaypointsLandWhereAnIndependentComputationPutsThem)
{
    for (const TProjectionCase& c : ProjectionCases) {
        // Each case gets a new world at the common home position, so no drone or waypoint is left
        // over from the case before.
        TWorldFixture f(ProjectionHomeLongitude, ProjectionHomeLatitude, ProjectionHomeAltitude);
        auto* drone = f.Place<TDroneMesh>(ProjectionDroneLongitude, ProjectionDroneLatitude, ProjectionDroneAltitude);
        // Only the yaw is set, converted from the case's degrees to radians by dividing by
        // Degrees.
        ASSERT_TRUE(Succeeded(drone->SetAttitude({0, c.Heading / Degrees, 0})));
        TCameraView& camera = drone->Camera();
        camera.SetArea({0, 0, ProjectionPictureWidth, ProjectionPictureHeight});
        ASSERT_EQ(camera.SetVFOV(ProjectionVerticalFieldOfView), S_OK);
        auto* waypoint = f.Place<TGroundRelativeMesh>(c.Longitude, c.Latitude, c.Altitude);
        // The world is advanced one frame before the view and the waypoint's transformation are
        // read.
        f.Frame();
        TMatrix4 view, projection;
        ASSERT_EQ(camera.ComputeViewTransformation(view), S_OK);
        ASSERT_EQ(camera.ComputeProjectionTransformation(projection), S_OK);
        // The waypoint's position is taken from the fourth row of its world transformation.
        const TVector3 at{waypoint->WorldSpaceTransformation().m[3][0], waypoint->WorldSpaceTransformation().m[3][1],
                          waypoint->WorldSpaceTransformation().m[3][2]};
        const TVector3 pixel = Vec3Project(at, {0, 0, ProjectionPictureWidth, ProjectionPictureHeight, 0, 1}, projection, view,
                                           TMatrix4::Identity());
        // A projected pixel may miss the independently computed one by half a pixel on either
        // axis.
        EXPECT_NEAR(pixel.x, c.PixelX, 0.5) << "heading " << c.Heading;
        EXPECT_NEAR(pixel.y, c.PixelY, 0.5) << "heading " << c.Heading;
    }
}
