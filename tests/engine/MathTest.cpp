/*
 * Checks the math helpers against values worked out by hand: angle wrapping, Euler angles,
 * inverses and determinants, matrix and vector equality, and turning axes. It also covers camera
 * and sprite matrices, projection with unprojection, ray tests against a triangle, a box and a
 * sphere, and bounds, planes and quaternions. Most tests are tables of cases run through one loop.
 * Matrices are compared element by element through ExpectMatrixNear with a tolerance of 1e-12, and
 * vectors per component through ExpectVectorNear with the tolerance each check passes.
 */
#include "Render.Math.h"
#include "System.Math2.h"
#include "System.SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;
// Radians in one degree.
constexpr double Deg = Pi / 180;

// Expected holds the matrix row by row; a failure names the element 1-based, for example index 6
// as _23.
void ExpectMatrixNear(const TMatrix4& Actual, const std::array<double, 16>& Expected, const char* What)
{
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(Actual.m[i / 4][i % 4], Expected[i], 1e-12) << What << ": _" << i / 4 + 1 << i % 4 + 1;
}

void ExpectVectorNear(const TVector3& Actual, const TVector3& Expected, double Tolerance, const std::string& What)
{
    EXPECT_NEAR(Actual.x, Expected.x, Tolerance) << What;
    EXPECT_NEAR(Actual.y, Expected.y, Tolerance) << What;
    EXPECT_NEAR(Actual.z, Expected.z, Tolerance) << What;
}

} // namespace

TEST(Math2, WrapAngleKeepsEveryAngleInItsRange)
{
    struct Case {
        double A, Min, Max, Wrapped;
    } cases[] = {
        {-90, 0, 360, 270}, {360, 0, 360, 0},     {190, -180, 180, -170}, {180, -180, 180, -180},
        {725, 0, 360, 5},   {-725, 0, 360, 355}, {-180, -180, 180, -180}, {0, 0, 360, 0},
    };
    // Angles wrap into [Min, Max): 725 less 720 is 5, and -725 plus 3 × 360 is 355. An angle equal
    // to Max comes back as Min, so 360 gives 0 and 180 gives -180.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(WrapAngle(c.A, c.Min, c.Max), c.Wrapped) << c.A << " in [" << c.Min << ", " << c.Max << ")";
}

TEST(Math2, EulerAnglesOfRotations)
{
    ExpectVectorNear(MatrixToEuler(TMatrix3::Identity()), {0, 0, 0}, 1e-15, "identity");
    const double c = std::cos(30 * Deg), s = std::sin(30 * Deg);
    // Rows (cos, 0, -sin), (0, 1, 0), (sin, 0, cos): 30° about y.
    ExpectVectorNear(MatrixToEuler(TMatrix3::Create(c, 0, -s, 0, 1, 0, s, 0, c)), {0, -30 * Deg, 0}, 1e-12, "30° about y");
    // Past the poles the quaternion's t reaches ±0.5: roll is ±90° and pitch 0.
    const TVector3 pole = QuaternionToEuler(0, 0, std::sqrt(0.5), std::sqrt(0.5));
    ExpectVectorNear(pole, {0, 0, Pi / 2}, 1e-12, "t = 0.5");
}

TEST(Math2, InverseWithDeterminantOneIsTheUnscaledAdjugate)
{
    // The determinant is 2, so the true inverse and the adjugate differ by that factor.
    const TMatrix4 m = MatrixScaling(2, 1, 1);
    // Told the determinant is 1, the adjugate comes back as it is: det × inverse = diag(1, 2, 2, 2).
    ExpectMatrixNear(Inverse(m, 1), {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2}, "adjugate");
    ExpectMatrixNear(Inverse(m), {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "inverse");
    // A rotation followed by a translation keeps volumes, so its determinant is 1.
    const TMatrix4 placed = MatrixRotationYawPitchRoll(0.3, -0.2, 0.1) * MatrixTranslation(5, -3, 2);
    EXPECT_NEAR(Determinant(placed), 1, 1e-12);
    // TransformByInverse undoes Vec3TransformCoord for this placement.
    ExpectVectorNear(TransformByInverse(placed, Vec3TransformCoord({1, 2, 3}, placed)), {1, 2, 3}, 1e-12, "round trip");
    // The zero matrix has no inverse, so Inverse throws Exception.
    EXPECT_THROW(Inverse(TMatrix4{}), Exception);
}

TEST(Math2, MatricesDifferingOnlyInTheSignOfZeroAreUnequal)
{
    TMatrix4 negativeZero = TMatrix4::Identity();
    // Only the sign bit differs from the identity; the values are equal, yet == reports a
    // difference.
    negativeZero.m[0][1] = -0.0;
    EXPECT_FALSE(negativeZero == TMatrix4::Identity());
    EXPECT_TRUE((TVector3{0, 0, 0} == TVector3{-0.0, 0, 0}));   // vectors compare values
}

TEST(Math2, AxesTurnAsTheObjectTurns)
{
    TVector3 right{1, 0, 0}, up{0, 1, 0}, look{0, 0, 1};
    RotateAxes({0, Pi / 2, 0}, right, up, look);   // yaw 90°: looking along +x
    ExpectVectorNear(look, {1, 0, 0}, 1e-12, "look after yaw");
    ExpectVectorNear(right, {0, 0, -1}, 1e-12, "right after yaw");
    // Pitch 90° after that turns the look axis down.
    ExpectVectorNear(MoveAlongAxes({1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {Pi / 2, Pi / 2, 0}, 0, 0, 2), {1, -1, 1},
                     1e-12, "two ahead after yaw and pitch");
}

TEST(RenderMath, CameraMatricesEqualHandComputedValues)
{
    // 90° vertical field, 2:1, depth 1 to 101: y scale cot 45° = 1, x scale 1/2, z 101/100 and -101/100.
    ExpectMatrixNear(MatrixPerspectiveFovLH(Pi / 2, 2, 1, 101), {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01, 1, 0, 0, -1.01, 0},
                     "perspective");
    // The eye at z -5 looking at the origin leaves the axes as they are and moves the world 5
    // forward, so _43 = 5.
    ExpectMatrixNear(MatrixLookAtLH({0, 0, -5}, {0, 0, 0}, {0, 1, 0}), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1},
                     "look ahead from 5 behind");
    // Looking along +x: the camera's right is -z, and the world's +x comes out as depth.
    ExpectMatrixNear(MatrixLookAtLH({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1},
                     "look along +x");
    // Width 4 and height 2 give x scale 2/4 and y scale 2/2, and depth 0 to 10 gives z scale 1/10.
    ExpectMatrixNear(MatrixOrthoLH(4, 2, 0, 10), {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 1}, "orthographic");
    // Off centre, the bounds 0 to 4, 0 to 2 and 1 to 11 also shift the last row: -(4 + 0)/4 = -1,
    // -(2 + 0)/2 = -1 and -1/10 = -0.1.
    ExpectMatrixNear(MatrixOrthoOffCenterLH(0, 4, 0, 2, 1, 11), {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1, 0, -1, -1, -0.1, 1},
                     "orthographic off centre");
    ExpectMatrixNear(MatrixRotationYawPitchRoll(Pi / 2, 0, 0), {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}, "yaw");
    // Roll first, then pitch, then yaw.
    const TMatrix4 composed = MatrixRotationZ(0.3) * MatrixRotationX(-1.1) * MatrixRotationY(2.2);
    // The lambda copies the composed matrix into the flat row-by-row form that ExpectMatrixNear
    // takes.
    ExpectMatrixNear(MatrixRotationYawPitchRoll(2.2, -1.1, 0.3), [&] {
        std::array<double, 16> a{};
        for (size_t i = 0; i < 16; ++i)
            a[i] = composed.m[i / 4][i % 4];
        return a;
    }(), "yaw, pitch and roll");
    // The axis of length 2 acts as a unit y axis, giving the same quarter turn as the yaw above.
    ExpectMatrixNear(MatrixRotationAxis({0, 2, 0}, Pi / 2), {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1},
                     "about a long y axis");
}

TEST(RenderMath, SpriteTransformationsPlacePointsAsWorkedOutByHand)
{
    struct Case {
        const char* What;
        TMatrix4 M;
        TVector3 In, Out;
    } cases[] = {
        // ×2, then a quarter turn about (1, 0) (x towards y, which is down the screen), then +(10, 20).
        {"affine, corner", MatrixAffineTransformation2D(2, {1, 0}, Pi / 2, {10, 20}), {1, 0, 0}, {11, 21, 0}},
        {"affine, origin", MatrixAffineTransformation2D(2, {1, 0}, Pi / 2, {10, 20}), {0, 0, 0}, {11, 19, 0}},
        // (2, 2) is (1, 1) from the scaling centre; scaled (2, 3) it lands at (3, 4), then +(5, 5).
        {"scaled about a centre", MatrixTransformation2D({1, 1}, 0, {2, 3}, {0, 0}, 0, {5, 5}), {2, 2, 0}, {8, 9, 0}},
        // A half turn about (4, 4): (5, 4) goes to (3, 4).
        {"turned about a centre", MatrixTransformation2D({0, 0}, Pi, {1, 1}, {4, 4}, Pi, {0, 0}), {5, 4, 0}, {3, 4, 0}},
        // Scaled (2, 1) along axes turned a quarter: the stretch lands on y, and x stays.
        {"scaled along turned axes, x", MatrixTransformation2D({0, 0}, Pi / 2, {2, 1}, {0, 0}, 0, {0, 0}), {1, 0, 0}, {1, 0, 0}},
        {"scaled along turned axes, y", MatrixTransformation2D({0, 0}, Pi / 2, {2, 1}, {0, 0}, 0, {0, 0}), {0, 1, 0}, {0, 2, 0}},
    };
    for (const Case& c : cases)
        ExpectVectorNear(Vec3TransformCoord(c.In, c.M), c.Out, 1e-12, c.What);
}

TEST(RenderMath, ProjectionPutsTheViewportCornersWhereTheyBelong)
{
    // A 640 × 480 viewport at the origin with depth 0 to 1, as the corner cases below bear out.
    const TRenderViewport viewport{0, 0, 640, 480, 0, 1};
    const TMatrix4 identity = TMatrix4::Identity();
    // Two units square with depth 0 to 1, so world x and y of ±1 reach the viewport's edges and z
    // passes straight through as depth.
    const TMatrix4 ortho = MatrixOrthoLH(2, 2, 0, 1);
    const TMatrix4 perspective = MatrixPerspectiveFovLH(Pi / 2, 640.0 / 480.0, 1, 100);
    struct Case {
        const char* What;
        const TMatrix4& Projection;
        TVector3 World, Screen;
    } cases[] = {
        {"top left, y down the screen", ortho, {-1, 1, 0.5}, {0, 0, 0.5}},
        {"bottom right", ortho, {1, -1, 0}, {640, 480, 0}},
        {"top right, far", ortho, {1, 1, 1}, {640, 0, 1}},
        {"centre", ortho, {0, 0, 0.25}, {320, 240, 0.25}},
        // 10 ahead, at the edge of a 90° field: x = 10 × 4/3; depth (100/99)(1 - 1/10).
        {"perspective, top right", perspective, {40.0 / 3, 10, 10}, {640, 0, 100.0 / 99 * 0.9}},
        {"perspective, near plane", perspective, {0, 0, 1}, {320, 240, 0}},
    };
    for (const Case& c : cases) {
        // View and world are the identity, so only the projection and the viewport act.
        ExpectVectorNear(Vec3Project(c.World, viewport, c.Projection, identity, identity), c.Screen, 1e-9, c.What);
        // Unprojecting the screen point must give the world point back; the result is empty when
        // it cannot be computed.
        const auto back = Vec3Unproject(c.Screen, viewport, c.Projection, identity, identity);
        ASSERT_TRUE(back) << c.What;
        ExpectVectorNear(*back, c.World, 1e-9, std::string(c.What) + ", back");
    }
    // The zero projection cannot be inverted, so there is no result.
    EXPECT_FALSE(Vec3Unproject({0, 0, 0}, viewport, TMatrix4{}, identity, identity)) << "singular";
}

TEST(RenderMath, RaysAgainstATriangle)
{
    // The triangle lies in the plane z = 0, with U along P0–P1 and V along P0–P2, as the cases
    // bear out.
    const TVector3 p0{0, 0, 0}, p1{1, 0, 0}, p2{0, 1, 0};
    struct Case {
        const char* What;
        TVector3 Origin, Direction;
        bool Hit;
        // Distance counts lengths of the direction, so from z -1 with direction (0, 0, 2) it is
        // 0.5. Rays heading away or lying in the triangle's plane miss, and a ray from either face
        // hits.
        double U, V, Distance;
    } cases[] = {
        {"through the inside", {0.25, 0.25, -1}, {0, 0, 1}, true, 0.25, 0.25, 1},
        {"grazing the edge P0-P1", {0.5, 0, -2}, {0, 0, 1}, true, 0.5, 0, 2},
        {"grazing the long edge", {0.5, 0.5, -1}, {0, 0, 2}, true, 0.5, 0.5, 0.5},
        {"through a corner", {0, 1, -1}, {0, 0, 1}, true, 0, 1, 1},
        {"beside it", {0.75, 0.75, -1}, {0, 0, 1}, false, 0, 0, 0},
        {"from the far side, the other way", {0.25, 0.25, -1}, {0, 0, -1}, false, 0, 0, 0},
        {"in its plane", {-1, 0.25, 0}, {1, 0, 0}, false, 0, 0, 0},
        {"from behind, facing it", {0.25, 0.25, 3}, {0, 0, -1}, true, 0.25, 0.25, 3},
    };
    for (const Case& c : cases) {
        const auto hit = IntersectTri(p0, p1, p2, c.Origin, c.Direction);
        ASSERT_EQ(hit.has_value(), c.Hit) << c.What;
        if (hit) {
            EXPECT_NEAR(hit->U, c.U, 1e-12) << c.What;
            EXPECT_NEAR(hit->V, c.V, 1e-12) << c.What;
            EXPECT_NEAR(hit->Distance, c.Distance, 1e-12) << c.What;
        }
    }
}

TEST(RenderMath, RaysAgainstABoxAndASphere)
{
    struct Case {
        const char* What;
        TVector3 Origin, Direction;
        // The box spans [-1, 1] on each axis and the sphere is the unit sphere at the origin. A
        // ray along y = 1 touches both, one 1e-6 higher misses both, and at y = z = 0.9 it meets
        // the box but misses the sphere, since 0.81 + 0.81 > 1. A zero direction misses both.
        bool Box, Sphere;
    } cases[] = {
        {"straight at it", {-5, 0, 0}, {1, 0, 0}, true, true},
        {"from inside", {0.2, 0.1, 0}, {0, -1, 0}, true, true},
        {"away from it", {-5, 0, 0}, {-1, 0, 0}, false, false},
        {"along the box face, touching the sphere", {-5, 1, 0}, {1, 0, 0}, true, true},
        {"just above both", {-5, 1.000001, 0}, {1, 0, 0}, false, false},
        {"past the sphere, through the box corner region", {-5, 0.9, 0.9}, {1, 0, 0}, true, false},
        {"diagonally", {-3, -3, -3}, {1, 1, 1}, true, true},
        {"no direction", {-5, 0, 0}, {0, 0, 0}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BoxBoundProbe({-1, -1, -1}, {1, 1, 1}, c.Origin, c.Direction), c.Box) << c.What;
        EXPECT_EQ(SphereBoundProbe({0, 0, 0}, 1, c.Origin, c.Direction), c.Sphere) << c.What;
    }
}

TEST(RenderMath, BoundsOfAPointSetAndPlanes)
{
    const TVector3 points[] = {{-1, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0.5, 0.5, -3}};
    TVector3 lo, hi;
    // Per-axis minimum and maximum over all four points.
    ComputeBoundingBox(points, lo, hi);
    ExpectVectorNear(lo, {-1, 0, -3}, 0, "box min");
    ExpectVectorNear(hi, {1, 2, 0}, 0, "box max");
    TVector3 center;
    double radius = 0;
    // Only the first three points count: the centre is their mean (0, 2/3, 0), and the radius is
    // the largest distance from it, 4/3 to (0, 2), more than √13/3 to either end.
    ComputeBoundingSphere(std::span(points, 3), center, radius);
    ExpectVectorNear(center, {0, 2.0 / 3, 0}, 1e-15, "sphere centre: the mean");
    EXPECT_NEAR(radius, 4.0 / 3, 1e-15);
    // An empty set leaves the radius at 0.
    ComputeBoundingSphere({}, center, radius);
    EXPECT_EQ(radius, 0);

    // The normal (0, 3, 4) has length 5, and dividing the whole plane by it gives (0, 0.6, 0.8,
    // 2).
    const TVector4 plane = PlaneNormalize({0, 3, 4, 10});
    EXPECT_NEAR(plane.y, 0.6, 1e-15);
    EXPECT_NEAR(plane.z, 0.8, 1e-15);
    EXPECT_NEAR(plane.w, 2, 1e-15);
    // At the origin the plane's value is its w.
    EXPECT_NEAR(PlaneDotCoord(plane, {0, 0, 0}), 2, 1e-15);

    // A rotation's quaternion gives the same rotation back.
    const TMatrix4 r = MatrixRotationYawPitchRoll(0.7, -0.4, 1.1);
    const TVector4 q = QuaternionRotationMatrix(r);
    ExpectMatrixNear(MatrixRotationQuaternion(q), [&] {
        std::array<double, 16> a{};
        for (size_t i = 0; i < 16; ++i)
            a[i] = r.m[i / 4][i % 4];
        return a;
    }(), "quaternion round trip");
    // For a quarter turn about y, the quaternion holds the sine and cosine of half the angle, π/4.
    const TVector4 yaw = QuaternionRotationMatrix(MatrixRotationY(Pi / 2));
    EXPECT_NEAR(yaw.y, std::sin(Pi / 4), 1e-12);
    EXPECT_NEAR(yaw.w, std::cos(Pi / 4), 1e-12);
}
