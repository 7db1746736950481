#pragma once
// The matrix, plane and ray operations the engine names, in Direct3D's reading: row vectors (p' = p × M),
// left-handed, depth 0 to 1, y down on the screen, radians. Everything is double; only the matrices handed
// to the graphics device become single precision (ToDeviceMatrix). Built on GLM, configured left-handed with
// depth 0 to 1 for the whole engine; GLM's column-major matrices hold exactly these row-vector matrices'
// memory, so no operation here transposes anything it hands over.

#include "System.Math2.h"

#include <array>
#include <optional>
#include <span>

// Matrices
// The first three elements of a row: an axis (rows 0 to 2) or the translation (row 3).
inline TVector3 Row(const TMatrix4& M, size_t R) noexcept { return {M.m[R][0], M.m[R][1], M.m[R][2]}; }
TMatrix4 MatrixTranslation(double X, double Y, double Z) noexcept;
TMatrix4 MatrixScaling(double X, double Y, double Z) noexcept;
TMatrix4 MatrixRotationX(double Angle) noexcept;
TMatrix4 MatrixRotationY(double Angle) noexcept;
TMatrix4 MatrixRotationZ(double Angle) noexcept;
// Roll about z first, then pitch about x, then yaw about y.
TMatrix4 MatrixRotationYawPitchRoll(double Yaw, double Pitch, double Roll) noexcept;
// About Axis (brought to unit length) by Angle.
TMatrix4 MatrixRotationAxis(const TVector3& Axis, double Angle) noexcept;
// A camera at Eye looking at At, Up giving the upward direction.
TMatrix4 MatrixLookAtLH(const TVector3& Eye, const TVector3& At, const TVector3& Up) noexcept;
// Vertical field of view FOVY (radians), Aspect = width / height; depth 0 at ZNear, 1 at ZFar.
TMatrix4 MatrixPerspectiveFovLH(double FOVY, double Aspect, double ZNear, double ZFar) noexcept;
TMatrix4 MatrixOrthoLH(double Width, double Height, double ZNear, double ZFar) noexcept;
TMatrix4 MatrixOrthoOffCenterLH(double Left, double Right, double Bottom, double Top, double ZNear, double ZFar) noexcept;
// The placement every sprite uses, in the screen's plane: scaled by Scaling about ScalingCenter along axes
// turned by ScalingRotation, turned by Rotation about RotationCenter, then moved by Translation.
TMatrix4 MatrixTransformation2D(const TVector2& ScalingCenter, double ScalingRotation, const TVector2& Scaling,
                                const TVector2& RotationCenter, double Rotation, const TVector2& Translation) noexcept;
// Uniformly scaled by Scaling about the origin, turned by Rotation about RotationCenter, then moved.
TMatrix4 MatrixAffineTransformation2D(double Scaling, const TVector2& RotationCenter, double Rotation,
                                      const TVector2& Translation) noexcept;
// The inverse; nullopt for a singular matrix.
std::optional<TMatrix4> MatrixInverse(const TMatrix4& M) noexcept;

// (x, y, z, w) of the rotation M: MatrixRotationQuaternion of it gives M back.
TVector4 QuaternionRotationMatrix(const TMatrix4& M) noexcept;
TMatrix4 MatrixRotationQuaternion(const TVector4& Q) noexcept;

// A plane (a, b, c, d) scaled so that its normal (a, b, c) has unit length; unchanged without a normal.
TVector4 PlaneNormalize(const TVector4& Plane) noexcept;
// Signed distance of a point from a normalised plane: positive on the normal's side.
inline double PlaneDotCoord(const TVector4& Plane, const TVector3& P) noexcept
{
    return Plane.x * P.x + Plane.y * P.y + Plane.z * P.z + Plane.w;
}

// P as a point (w = 1) times M, divided by the resulting w.
inline TVector3 Vec3TransformCoord(const TVector3& P, const TMatrix4& M) noexcept
{
    const TVector4 r = RowTimes(TVector4{P.x, P.y, P.z, 1}, M);
    const double w = 1 / r.w;
    return {r.x * w, r.y * w, r.z * w};
}
// V as a direction (w = 0) times M: no translation.
TVector3 Vec3TransformNormal(const TVector3& V, const TMatrix4& M) noexcept;

// Pixels of a view and its depth range.
struct TRenderViewport {
    double X = 0, Y = 0, Width = 0, Height = 0, MinZ = 0, MaxZ = 1;
};
// A point in the world to the viewport: x from the left, y down from the top, z the depth.
TVector3 Vec3Project(const TVector3& P, const TRenderViewport& Viewport, const TMatrix4& Projection,
                     const TMatrix4& View, const TMatrix4& World) noexcept;
// The inverse of Vec3Project; nullopt when the matrices together are singular.
std::optional<TVector3> Vec3Unproject(const TVector3& P, const TRenderViewport& Viewport, const TMatrix4& Projection,
                                      const TMatrix4& View, const TMatrix4& World) noexcept;

// Rays are half-lines from Origin along Direction (any length but zero). A ray that starts inside a volume
// hits it; one that only touches its edge or surface hits it too.
struct TTriangleHit {
    double U = 0, V = 0;      // the hit = P0 + U (P1 - P0) + V (P2 - P0)
    double Distance = 0;      // along Direction, in units of its length
};
std::optional<TTriangleHit> IntersectTri(const TVector3& P0, const TVector3& P1, const TVector3& P2,
                                         const TVector3& Origin, const TVector3& Direction) noexcept;
bool BoxBoundProbe(const TVector3& Min, const TVector3& Max, const TVector3& Origin, const TVector3& Direction) noexcept;
bool SphereBoundProbe(const TVector3& Center, double Radius, const TVector3& Origin, const TVector3& Direction) noexcept;

// The axis-aligned box holding Points; both corners zero for no points.
void ComputeBoundingBox(std::span<const TVector3> Points, TVector3& Min, TVector3& Max) noexcept;
// Centre at the points' mean, radius the farthest point's distance from it; zero for no points.
void ComputeBoundingSphere(std::span<const TVector3> Points, TVector3& Center, double& Radius) noexcept;

// Single precision, row by row, as the graphics device takes it.
std::array<float, 16> ToDeviceMatrix(const TMatrix4& M) noexcept;
