// The world's frames: local east, up and north against GeographicLib's independent values, the ground as the
// scene's origin, coordinates that are the same, bad or moved, and the speeds and directions of a mobile
// mesh.

#include "LocalFrameCases.h"
#include "WorldFixture.h"

#include "Render.Math.h"
#include "System.Math2.h"
#include "Velt.World.Drone.h"
#include "Velt.World.Sun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TVector3 Translation(const TMatrix4& M)
{
    return {M.m[3][0], M.m[3][1], M.m[3][2]};
}

void ExpectNear(const TVector3& Actual, const TVector3& Expected, double Tolerance, const std::string& What)
{
    EXPECT_NEAR(Actual.x, Expected.x, Tolerance) << What << " (x, east)";
    EXPECT_NEAR(Actual.y, Expected.y, Tolerance) << What << " (y, up)";
    EXPECT_NEAR(Actual.z, Expected.z, Tolerance) << What << " (z, north)";
}

} // namespace

TEST(WorldFrames, LocalEastUpAndNorthAgreeWithAnIndependentGeodesyWithinAMillimetre)
{
    for (const TLocalFrameCase& c : LocalFrameCases) {
        TWorldFixture f(c.OriginLongitude, c.OriginLatitude, c.OriginAltitude);
        auto* mesh = f.Place<TGroundRelativeMesh>(c.Longitude, c.Latitude, c.Altitude);
        ExpectNear(mesh->Position(), {c.East, c.Up, c.North}, 1e-3,
                   "origin " + std::to_string(c.OriginLatitude) + "° " + std::to_string(c.OriginLongitude) + "°, point " +
                       std::to_string(c.Latitude) + "° " + std::to_string(c.Longitude) + "°");
    }
}

TEST(WorldFrames, OnTheEquatorAtLongitude0TheFrameIsTheEarthsRadiusAlongY)
{
    TWorldFixture f;
    TLandMesh mesh(*f.Scenery);
    const TMatrix4 m = mesh.GeocentricTransformation();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m.m[r][c], r == c ? 1 : 0, 1e-15) << r << "," << c;
    ExpectNear(Translation(m), {0, 6378137, 0}, 1e-9, "the equator at longitude 0");
}

TEST(WorldFrames, TheGroundIsTheOriginAndANewHomeShowsInTheVeryNextFrame)
{
    TWorldFixture f(8, 47, 500);
    auto* atHome = f.Place<TGroundRelativeMesh>(8, 47, 500);
    auto* north = f.Place<TGroundRelativeMesh>(8.0, 47.00899445122349, 500.078491416);   // 1 km north, as CartConvert gives it
    f.Frame();
    ExpectNear(Translation(f.Ground->WorldSpaceTransformation()), {0, 0, 0}, 1e-6, "the ground");
    ExpectNear(atHome->Position(), {0, 0, 0}, 1e-9, "a mesh at the ground's coordinates");
    ExpectNear(Translation(north->WorldSpaceTransformation()), {0, 0, 1000}, 1e-3, "1 km north");

    // The home moves 1 km north: the mesh there is now at the origin, in the first frame drawn after it,
    // and without anyone else having to place the meshes again.
    f.Ground->SetCoordinates(8.0, 47.00899445122349, 500.078491416);
    f.Frame();
    ExpectNear(Translation(f.Ground->WorldSpaceTransformation()), {0, 0, 0}, 1e-6, "the moved ground");
    ExpectNear(Translation(north->WorldSpaceTransformation()), {0, 0, 0}, 1e-3, "the mesh at the new home");
    // The old home, 1 km south and below the new home's horizon as the Earth curves (CartConvert).
    ExpectNear(Translation(atHome->WorldSpaceTransformation()), {0, -0.156982787, -999.999987678}, 1e-3, "the old home");
}

TEST(WorldFrames, TheSameCoordinatesChangeNothingAndBadOnesHideTheMeshUntilGoodOnesCome)
{
    TWorldFixture f(8, 47, 500);
    auto* mesh = f.Place<TGroundRelativeMesh>(8.01, 47.01, 600);
    int changes = 0;
    mesh->OnCoordinatesChanged = [&](TLandMesh&) { ++changes; };
    EXPECT_EQ(mesh->SetCoordinates(8.01, 47.01, 600), S_FALSE);
    EXPECT_EQ(changes, 0);

    // An altitude stored alone is placed by the next coordinates, even the same ones.
    EXPECT_EQ(mesh->SetAbsoluteAltitude(700), S_OK);
    EXPECT_EQ(mesh->SetCoordinates(8.01, 47.01, 700), S_OK);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(mesh->SetCoordinates(8.01, 47.01, 700), S_FALSE);
    EXPECT_EQ(mesh->SetCoordinates(8.01, 47.01, 600), S_OK);
    changes = 0;

    const TVector3 placed = mesh->Position();
    const TMatrix4 matrix = mesh->GeocentricTransformation();
    // What a vehicle without a fix sends, and what no place on Earth has.
    const struct {
        double Longitude, Latitude, Altitude;
    } bad[] = {{NaN, 47, 600}, {8, NaN, 600}, {8, 47, std::numeric_limits<double>::infinity()}, {8, 91, 600}, {8, -90.5, 600}};
    for (const auto& b : bad) {
        EXPECT_EQ(mesh->SetCoordinates(b.Longitude, b.Latitude, b.Altitude), E_INVALIDARG) << b.Latitude;
        EXPECT_TRUE(mesh->Hidden());
        ExpectNear(mesh->Position(), placed, 0, "the last good placement");
        EXPECT_TRUE(mesh->GeocentricTransformation() == matrix);
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(mesh->SetCoordinates(8.02, 47.01, 600), S_OK);
    EXPECT_FALSE(mesh->Hidden()) << "a good value shows it again";
    EXPECT_EQ(changes, 1);

    // An attitude that is not finite never reaches the matrix either.
    EXPECT_EQ(mesh->SetAttitude({0.1, 0.2, 0.3}), S_OK);
    EXPECT_EQ(mesh->SetAttitude({NaN, 0.2, 0.3}), E_INVALIDARG);
    EXPECT_TRUE(mesh->Hidden());
    ExpectNear(mesh->Orientation(), {0.1, 0.2, 0.3}, 0, "the last good attitude");
    EXPECT_EQ(mesh->SetPosition({0, NaN, 0}), E_INVALIDARG) << "the engine refuses it too";
    EXPECT_EQ(mesh->SetAttitude({0.1, 0.2, 0.4}), S_OK);
    EXPECT_FALSE(mesh->Hidden());

    // A good attitude does not show a mesh whose position is bad: a vehicle without a fix still sends its
    // attitude many times a second.
    EXPECT_EQ(mesh->SetCoordinates(NaN, 47, 600), E_INVALIDARG);
    EXPECT_EQ(mesh->SetAttitude({0.1, 0.2, 0.5}), S_OK);
    EXPECT_TRUE(mesh->Hidden());
    EXPECT_EQ(mesh->SetCoordinates(8.02, 47.02, 600), S_OK);
    EXPECT_FALSE(mesh->Hidden());

    // A mesh its owner hid stays hidden when good values come back.
    mesh->SetHidden(true);
    mesh->SetCoordinates(NaN, 0, 0);
    mesh->SetCoordinates(8.03, 47.01, 600);
    EXPECT_TRUE(mesh->Hidden());
}

TEST(WorldFrames, AMobileMeshGivesItsCourseSpeedsAndGravity)
{
    TWorldFixture f(8, 47, 500);
    auto* mesh = f.Place<TMobileMesh>(8, 47, 600);
    const double ten = 10 * std::numbers::pi / 180;
    const struct {
        TVector3 Velocity;   // in the mesh's own axes
        double Pitch;
        float Course, GroundSpeed, VerticalSpeed;
    } cases[] = {
        {{0, 0, 0.5}, 0, 10, 0.5f, 0},            // too slow for a course of its own: the heading
        {{2, 0, 0}, 0, 100, 2, 0},                // sideways at 2 m/s
        {{0, 0, 10}, std::numbers::pi / 6, 10, 8.660254f, -5},   // nose 30° down (positive pitch), 10 m/s
    };
    for (const auto& c : cases) {
        mesh->SetOrientation({c.Pitch, ten, 0});
        mesh->SetLinearVelocity(c.Velocity);
        f.Frame();
        EXPECT_NEAR(mesh->Heading(), 10, 1e-4);
        EXPECT_NEAR(mesh->Course(), c.Course, 1e-4) << c.Velocity.x << "," << c.Velocity.z;
        EXPECT_NEAR(mesh->GroundSpeed(), c.GroundSpeed, 1e-4);
        EXPECT_NEAR(mesh->VerticalSpeed(), c.VerticalSpeed, 1e-4);
    }
    mesh->SetOrientation({0, ten, 0});
    f.Frame();
    // Normal gravity at 47° and 600 m: 9.8078 less the height's share.
    const TVector3 g = mesh->Gravity();
    EXPECT_NEAR(g.y, 9.8060, 2e-3);
    EXPECT_NEAR(g.x, 0, 1e-6);
    EXPECT_NEAR(g.z, 0, 1e-6);
}

TEST(WorldSun, StandsWhereTheAlmanacPutsItOverTheTurningEarth)
{
    const struct {
        TSystemTime Time;
        double Longitude, Latitude;
        double Elevation, Azimuth, Tolerance;   // degrees; azimuth from north towards east
    } cases[] = {
        // The June solstice at noon over Greenwich: due south, 90° − 51.48° + 23.44° high. Turned by the
        // time of day instead of the sidereal angle, it would stand a quarter turn away.
        {{2000, 6, 0, 21, 12, 0, 0, 0}, 0, 51.4779, 61.96, 180, 1.5},
        // The December solstice at noon over Greenwich: low in the south.
        {{2000, 12, 0, 21, 12, 0, 0, 0}, 0, 51.4779, 15.08, 180, 1.5},
        // The March equinox at 06:00 UTC over 90° east, on the equator: about overhead.
        {{2000, 3, 0, 20, 6, 0, 0, 0}, 90, 0, 88, -1, 2.5},
    };
    for (const auto& c : cases) {
        TWorldFixture f(c.Longitude, c.Latitude, 0);
        auto sun = std::make_unique<TSunLight>(*f.Scenery, f.Earth);
        TSunLight* light = sun.get();
        light->Clock = [&] { return SystemTimeToTimeStamp(c.Time); };
        f.Earth->AddChild(false, std::move(sun));
        f.Frame();
        // In the scene, the ground's frame: x east, y up, z north.
        const TVector3 d = Normalize(Translation(light->WorldSpaceTransformation()));
        const double elevation = std::asin(d.y) * 180 / std::numbers::pi;
        EXPECT_NEAR(elevation, c.Elevation, c.Tolerance) << c.Time.wMonth << "/" << c.Time.wDay;
        if (c.Azimuth >= 0) {
            EXPECT_NEAR(WrapAngle(std::atan2(d.x, d.z) * 180 / std::numbers::pi, 0, 360), c.Azimuth, c.Tolerance)
                << c.Time.wMonth << "/" << c.Time.wDay;
        }
    }
}
