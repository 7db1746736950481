/*
 * Implements the engine's matrix, projection and ray-test helpers in row-vector form. The camera,
 * projection, inverse, quaternion and triangle work goes to GLM, and the rest is written out by
 * hand. Matrices cross to and from GLM by copying their 16 doubles unchanged, which the static
 * size check guards, so GLM results are read back without any transpose. Compound transforms are
 * products read left to right, each factor applied to the point before the next. Projection and
 * unprojection share one viewport mapping, and all work stays in doubles until ToDeviceMatrix
 * narrows a matrix to floats.
 */
#include "Render.Math.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/intersect.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// ToGlm reads and FromGlm writes the matrix as one block of 16 doubles, so any extra member would
// shift that copy.
static_assert(sizeof(TMatrix4) == sizeof(glm::dmat4), "a matrix must hold 16 doubles and nothing else");

namespace {

// The same 16 numbers: GLM's column-major matrix that acts on column vectors is the transpose of ours,
// and a transpose read column by column is our matrix read row by row.
glm::dmat4 ToGlm(const TMatrix4& M) noexcept { return glm::make_mat4(M.Data()); }

// Copies GLM's storage straight into ours, and under the transposed reading this is the same
// matrix, not its transpose.
TMatrix4 FromGlm(const glm::dmat4& M) noexcept
{
    TMatrix4 r;
    std::memcpy(&r.m, glm::value_ptr(M), sizeof r.m);
    return r;
}

glm::dvec3 ToGlm(const TVector3& V) noexcept { return {V.x, V.y, V.z}; }

TMatrix4 Translation2D(const TVector2& T) noexcept { return MatrixTranslation(T.x, T.y, 0); }

} // namespace

TMatrix4 MatrixTranslation(double X, double Y, double Z) noexcept
{
    // Translation sits in row 3 because points are row vectors with w = 1: (1, 2, 3, 1) times this
    // gives (1 + X, 2 + Y, 3 + Z).
    return TMatrix4::Create({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, X, Y, Z, 1});
}

TMatrix4 MatrixScaling(double X, double Y, double Z) noexcept
{
    return TMatrix4::Create({X, 0, 0, 0, 0, Y, 0, 0, 0, 0, Z, 0, 0, 0, 0, 1});
}

TMatrix4 MatrixRotationX(double Angle) noexcept
{
    const double c = std::cos(Angle), s = std::sin(Angle);
    // With Angle = π/2 the y axis (0, 1, 0) maps to (0, 0, 1) and z to (0, -1, 0).
    return TMatrix4::Create({1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1});
}

TMatrix4 MatrixRotationY(double Angle) noexcept
{
    const double c = std::cos(Angle), s = std::sin(Angle);
    // With Angle = π/2 the x axis maps to (0, 0, -1) and z to (1, 0, 0).
    return TMatrix4::Create({c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1});
}

TMatrix4 MatrixRotationZ(double Angle) noexcept
{
    const double c = std::cos(Angle), s = std::sin(Angle);
    // With Angle = π/2 the x axis maps to (0, 1, 0) and y to (-1, 0, 0).
    return TMatrix4::Create({c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

TMatrix4 MatrixRotationYawPitchRoll(double Yaw, double Pitch, double Roll) noexcept
{
    // RotationZ(Roll) × RotationX(Pitch) × RotationY(Yaw), multiplied out.
    const double cy = std::cos(Yaw), sy = std::sin(Yaw), cp = std::cos(Pitch), sp = std::sin(Pitch);
    const double cr = std::cos(Roll), sr = std::sin(Roll);
    return TMatrix4::Create({cr * cy + sr * sp * sy, sr * cp, -cr * sy + sr * sp * cy, 0,   //
                             -sr * cy + cr * sp * sy, cr * cp, sr * sy + cr * sp * cy, 0,  //
                             cp * sy, -sp, cp * cy, 0,                                     //
                             0, 0, 0, 1});
}

TMatrix4 MatrixRotationAxis(const TVector3& Axis, double Angle) noexcept
{
    return TMatrix4::FromMatrix3(AxisAngleMatrix(Normalize(Axis), Angle));
}

TMatrix4 MatrixLookAtLH(const TVector3& Eye, const TVector3& At, const TVector3& Up) noexcept
{
    return FromGlm(glm::lookAtLH(ToGlm(Eye), ToGlm(At), ToGlm(Up)));
}

TMatrix4 MatrixPerspectiveFovLH(double FOVY, double Aspect, double ZNear, double ZFar) noexcept
{
    return FromGlm(glm::perspectiveLH_ZO(FOVY, Aspect, ZNear, ZFar));
}

TMatrix4 MatrixOrthoLH(double Width, double Height, double ZNear, double ZFar) noexcept
{
    return MatrixOrthoOffCenterLH(-Width / 2, Width / 2, -Height / 2, Height / 2, ZNear, ZFar);
}

TMatrix4 MatrixOrthoOffCenterLH(double Left, double Right, double Bottom, double Top, double ZNear, double ZFar) noexcept
{
    return FromGlm(glm::orthoLH_ZO(Left, Right, Bottom, Top, ZNear, ZFar));
}

TMatrix4 MatrixTransformation2D(const TVector2& ScalingCenter, double ScalingRotation, const TVector2& Scaling,
                                const TVector2& RotationCenter, double Rotation, const TVector2& Translation) noexcept
{
    // Read left to right: move ScalingCenter to the origin, scale, move back, turn about
    // RotationCenter, then translate. With ScalingCenter (10, 0), Scaling (2, 2) and no rotation
    // or translation, (11, 0) becomes (1, 0), then (2, 0), then (12, 0).
    const TMatrix4 toScalingCenter = Translation2D(ScalingCenter * -1);
    // Turning by -ScalingRotation first brings the scaling axes onto x and y so the scale acts
    // along them, and the second turn restores their orientation.
    const TMatrix4 scaling = MatrixRotationZ(-ScalingRotation) * MatrixScaling(Scaling.x, Scaling.y, 1) *
                             MatrixRotationZ(ScalingRotation);
    // Moving RotationCenter to the origin before the turn and back after it leaves RotationCenter
    // itself in place.
    const TMatrix4 rotation =
        Translation2D(RotationCenter * -1) * MatrixRotationZ(Rotation) * Translation2D(RotationCenter);
    return toScalingCenter * scaling * Translation2D(ScalingCenter) * rotation * Translation2D(Translation);
}

TMatrix4 MatrixAffineTransformation2D(double Scaling, const TVector2& RotationCenter, double Rotation,
                                      const TVector2& Translation) noexcept
{
    // Scaling is applied about the origin before the turn, so the turn about RotationCenter acts
    // on already scaled coordinates.
    return MatrixScaling(Scaling, Scaling, 1) * Translation2D(RotationCenter * -1) * MatrixRotationZ(Rotation) *
           Translation2D(RotationCenter) * Translation2D(Translation);
}

std::optional<TMatrix4> MatrixInverse(const TMatrix4& M) noexcept
{
    const double d = Determinant(M);
    // Only an exactly zero or non-finite determinant is refused, so a nearly singular matrix is
    // still inverted.
    if (d == 0 || !std::isfinite(d))
        return std::nullopt;
    return FromGlm(glm::inverse(ToGlm(M)));
}

TVector4 QuaternionRotationMatrix(const TMatrix4& M) noexcept
{
    const glm::dquat q = glm::quat_cast(ToGlm(M));
    return {q.x, q.y, q.z, q.w};
}

TMatrix4 MatrixRotationQuaternion(const TVector4& Q) noexcept
{
    // GLM's quaternion constructor takes w first, while TVector4 keeps w in the fourth place, as
    // QuaternionRotationMatrix writes it.
    return FromGlm(glm::mat4_cast(glm::dquat(Q.w, Q.x, Q.y, Q.z)));
}

TVector4 PlaneNormalize(const TVector4& Plane) noexcept
{
    const double l = Length(TVector3(Plane));
    // Dividing all four components keeps the same plane, since a, b, c and d scale together. A
    // zero normal is returned as it is rather than divided by zero.
    return l > 0 ? Plane / l : Plane;
}

TVector3 Vec3TransformNormal(const TVector3& V, const TMatrix4& M) noexcept
{
    // w = 0 cancels row 3, so translation never reaches a direction. The result is not brought
    // back to unit length.
    return TVector3(RowTimes(TVector4{V.x, V.y, V.z, 0}, M));
}

TVector3 Vec3Project(const TVector3& P, const TRenderViewport& Viewport, const TMatrix4& Projection,
                     const TMatrix4& View, const TMatrix4& World) noexcept
{
    // c is in device coordinates: x and y from -1 to 1, z from 0 to 1.
    const TVector3 c = Vec3TransformCoord(P, World * View * Projection);
    // y is flipped because the screen's y runs down. For example, an 800 × 600 viewport at (0, 0)
    // puts c = (0, 0) at pixel (400, 300) and c.y = 1 on its top row.
    return {Viewport.X + (1 + c.x) * Viewport.Width / 2, Viewport.Y + (1 - c.y) * Viewport.Height / 2,
            Viewport.MinZ + c.z * (Viewport.MaxZ - Viewport.MinZ)};
}

std::optional<TVector3> Vec3Unproject(const TVector3& P, const TRenderViewport& Viewport, const TMatrix4& Projection,
                                      const TMatrix4& View, const TMatrix4& World) noexcept
{
    const auto inverse = MatrixInverse(World * View * Projection);
    // The viewport's sizes are checked because the mapping below divides by width, height and
    // depth range.
    if (!inverse || Viewport.Width == 0 || Viewport.Height == 0 || Viewport.MaxZ == Viewport.MinZ)
        return std::nullopt;
    // Reverses Vec3Project's mapping: pixel 400 across an 800-wide viewport at x = 0 gives c.x =
    // 0.
    const TVector3 c{(P.x - Viewport.X) * 2 / Viewport.Width - 1, 1 - (P.y - Viewport.Y) * 2 / Viewport.Height,
                     (P.z - Viewport.MinZ) / (Viewport.MaxZ - Viewport.MinZ)};
    return Vec3TransformCoord(c, *inverse);
}

std::optional<TTriangleHit> IntersectTri(const TVector3& P0, const TVector3& P1, const TVector3& P2,
                                         const TVector3& Origin, const TVector3& Direction) noexcept
{
    glm::dvec2 bary;
    double distance = 0;
    // GLM reports triangles behind the origin too, with a negative distance; a ray does not reach those.
    if (!glm::intersectRayTriangle(ToGlm(Origin), ToGlm(Direction), ToGlm(P0), ToGlm(P1), ToGlm(P2), bary, distance) ||
        distance < 0)
        return std::nullopt;
    return TTriangleHit{bary.x, bary.y, distance};
}

bool BoxBoundProbe(const TVector3& Min, const TVector3& Max, const TVector3& Origin, const TVector3& Direction) noexcept
{
    // The slabs between each pair of faces: the ray is inside all three at once somewhere ahead of its origin.
    double enter = 0, leave = std::numeric_limits<double>::infinity();
    // enter starts at 0, so only hits ahead of the origin count, and an origin inside the box
    // keeps enter at 0, below leave. Equal enter and leave, a grazing touch, still counts as a
    // hit.
    for (size_t i = 0; i < 3; ++i) {
        // A zero direction component runs parallel to that slab, so the ray is inside it
        // everywhere or nowhere, decided by the origin alone.
        if (Direction[i] == 0) {
            if (Origin[i] < Min[i] || Origin[i] > Max[i])
                return false;
            continue;
        }
        double t0 = (Min[i] - Origin[i]) / Direction[i];
        double t1 = (Max[i] - Origin[i]) / Direction[i];
        // A negative direction component reaches Max before Min, and the swap keeps t0 as the
        // entry.
        if (t0 > t1)
            std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
        if (enter > leave)
            return false;
    }
    // For example, box (0, 0, 0)–(1, 1, 1), origin (-1, 0.5, 0.5) and direction (1, 0, 0) enter at
    // t = 1 and leave at 2, a hit. An all-zero direction passes the loop when the origin is
    // inside, but it is refused here.
    return Direction[0] != 0 || Direction[1] != 0 || Direction[2] != 0;
}

bool SphereBoundProbe(const TVector3& Center, double Radius, const TVector3& Origin, const TVector3& Direction) noexcept
{
    const double l = Length(Direction);
    if (l == 0 || Radius < 0)
        return false;
    // The point of the ray's line nearest the centre, clamped to the ray: within the radius means a hit.
    const TVector3 d = Direction / l;
    // Clamping to 0 tests a sphere behind the ray against the origin itself: centre (0, 5, 0),
    // radius 1, origin at zero and direction (1, 0, 0) give along 0 and distance 5, a miss.
    const double along = std::max(0.0, Dot(Center - Origin, d));
    const TVector3 nearest = Origin + d * along;
    return Length(Center - nearest) <= Radius;
}

void ComputeBoundingBox(std::span<const TVector3> Points, TVector3& Min, TVector3& Max) noexcept
{
    Min = Max = TVector3{};
    if (Points.empty())
        return;
    // Starting from the first point rather than from zero keeps the origin out of the box when no
    // point lies there.
    Min = Max = Points[0];
    for (const TVector3& p : Points) {
        Min = {std::min(Min.x, p.x), std::min(Min.y, p.y), std::min(Min.z, p.z)};
        Max = {std::max(Max.x, p.x), std::max(Max.y, p.y), std::max(Max.z, p.z)};
    }
}

void ComputeBoundingSphere(std::span<const TVector3> Points, TVector3& Center, double& Radius) noexcept
{
    Center = TVector3{};
    Radius = 0;
    if (Points.empty())
        return;
    for (const TVector3& p : Points)
        Center = Center + p;
    // For example, points at x = 0, 2 and 10 give centre 4 and radius 6.
    Center = Center / static_cast<double>(Points.size());
    for (const TVector3& p : Points)
        Radius = std::max(Radius, Length(p - Center));
}

std::array<float, 16> ToDeviceMatrix(const TMatrix4& M) noexcept
{
    std::array<float, 16> r{};
    for (size_t i = 0; i < 16; ++i)
        r[i] = static_cast<float>(M.m[i / 4][i % 4]);
    return r;
}
