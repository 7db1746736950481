/*
 * Provides small linear algebra for the renderer: 3×3 and 4×4 matrices stored as m[row][column],
 * vector arithmetic, inverses by cofactors, axis-angle rotations, and conversions from a rotation
 * matrix to a quaternion and to Euler angles. Rotations are applied to row vectors through
 * RowTimes, so a unit axis times a matrix yields that matrix's matching row. MatrixToEuler chains
 * MatrixToQuaternion, normalisation and QuaternionToEuler.
 */
#include "System.Math2.h"

#include "System.SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

TMatrix3 TMatrix3::Create(double _11, double _12, double _13, double _21, double _22, double _23, double _31,
                          double _32, double _33) noexcept
{
    TMatrix3 r;
    r.m = {{{_11, _12, _13}, {_21, _22, _23}, {_31, _32, _33}}};
    return r;
}

TMatrix3 TMatrix3::Identity() noexcept
{
    return Create(1, 0, 0, 0, 1, 0, 0, 0, 1);
}

// Entry i of RowByRow lands at row i / 4, column i % 4, so entry 6 becomes m[1][2].
TMatrix4 TMatrix4::Create(const std::array<double, 16>& RowByRow) noexcept
{
    TMatrix4 r;
    for (size_t i = 0; i < 16; ++i)
        r.m[i / 4][i % 4] = RowByRow[i];
    return r;
}

TMatrix4 TMatrix4::Identity() noexcept
{
    return Create({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

// Keeps the upper-left 3×3 block and drops the fourth row and column, translation included.
TMatrix4::operator TMatrix3() const noexcept
{
    TMatrix3 r;
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            r.m[i][j] = m[i][j];
    return r;
}

// Only the 3×3 block and m[3][3] are written here; the other entries stay as r was constructed.
TMatrix4 TMatrix4::FromMatrix3(const TMatrix3& M) noexcept
{
    TMatrix4 r;
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            r.m[i][j] = M.m[i][j];
    r.m[3][3] = 1;
    return r;
}

bool operator==(const TVector2& A, const TVector2& B) noexcept { return A.x == B.x && A.y == B.y; }
bool operator==(const TVector3& A, const TVector3& B) noexcept { return A.x == B.x && A.y == B.y && A.z == B.z; }
bool operator==(const TVector4& A, const TVector4& B) noexcept
{
    return A.x == B.x && A.y == B.y && A.z == B.z && A.w == B.w;
}
// Compares bits, so 0.0 and -0.0 differ and a NaN equals a NaN with the same bits, unlike the
// element-wise vector comparisons above.
bool operator==(const TMatrix3& A, const TMatrix3& B) noexcept { return std::memcmp(&A.m, &B.m, sizeof A.m) == 0; }
bool operator==(const TMatrix4& A, const TMatrix4& B) noexcept { return std::memcmp(&A.m, &B.m, sizeof A.m) == 0; }

TVector2 operator+(const TVector2& A, const TVector2& B) noexcept { return {A.x + B.x, A.y + B.y}; }
TVector2 operator-(const TVector2& A, const TVector2& B) noexcept { return {A.x - B.x, A.y - B.y}; }
TVector2 operator*(const TVector2& A, double S) noexcept { return {A.x * S, A.y * S}; }
// Multiplies by the reciprocal, so S of 0 gives infinities instead of an error.
TVector2 operator/(const TVector2& A, double S) noexcept { return A * (1 / S); }
TVector4 operator+(const TVector4& A, const TVector4& B) noexcept
{
    return {A.x + B.x, A.y + B.y, A.z + B.z, A.w + B.w};
}
TVector4 operator-(const TVector4& A, const TVector4& B) noexcept
{
    return {A.x - B.x, A.y - B.y, A.z - B.z, A.w - B.w};
}
TVector4 operator*(const TVector4& A, double S) noexcept { return {A.x * S, A.y * S, A.z * S, A.w * S}; }
TVector4 operator/(const TVector4& A, double S) noexcept { return A * (1 / S); }

namespace {

template <class TMatrix, class TOp>
TMatrix EachElement(const TMatrix& A, const TMatrix& B, TOp Op) noexcept
{
    // Both indices run to A.m.size(), the row count, which suits these square matrices.
    TMatrix r;
    for (size_t i = 0; i < A.m.size(); ++i)
        for (size_t j = 0; j < A.m.size(); ++j)
            r.m[i][j] = Op(A.m[i][j], B.m[i][j]);
    return r;
}

template <class TMatrix>
TMatrix Product(const TMatrix& A, const TMatrix& B) noexcept
{
    // Each entry is row i of A dotted with column j of B.
    TMatrix r;
    const size_t n = A.m.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            double sum = 0;
            for (size_t k = 0; k < n; ++k)
                sum += A.m[i][k] * B.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

double Det3(double a, double b, double c, double d, double e, double f, double g, double h, double i) noexcept
{
    // Expands along the first row of the matrix laid out as a b c / d e f / g h i.
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// The minor of M without row R and column C.
double Minor(const TMatrix4& M, size_t R, size_t C) noexcept
{
    // The nine remaining entries are gathered in row-major order, so Det3 sees the submatrix as it
    // is laid out in M.
    double v[9];
    size_t n = 0;
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j)
            if (i != R && j != C)
                v[n++] = M.m[i][j];
    return Det3(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}

// Delphi's SameValue with its default resolution: relative 1e-12, at least 1e-12.
bool SameValue(double A, double B) noexcept
{
    // The tolerance scales with the smaller magnitude but never falls below 1e-12. For 1e6 and 1e6
    // + 1e-7 it is 1e-6, so the two compare equal.
    const double eps = std::max(std::min(std::abs(A), std::abs(B)) * 1e-12, 1e-12);
    return std::abs(A - B) <= eps;
}

} // namespace

TMatrix3 operator+(const TMatrix3& A, const TMatrix3& B) noexcept { return EachElement(A, B, std::plus<>()); }
TMatrix3 operator-(const TMatrix3& A, const TMatrix3& B) noexcept { return EachElement(A, B, std::minus<>()); }
TMatrix3 operator*(const TMatrix3& A, double S) noexcept
{
    // The second operand is A again and is ignored; only the scale is applied.
    return EachElement(A, A, [S](double a, double) { return a * S; });
}
TMatrix3 operator*(const TMatrix3& A, const TMatrix3& B) noexcept { return Product(A, B); }
// Multiplies the matrix by a column vector; RowTimes below is the row-vector form.
TVector3 operator*(const TMatrix3& A, const TVector3& V) noexcept
{
    TVector3 r;
    for (size_t i = 0; i < 3; ++i)
        r[i] = A.m[i][0] * V.x + A.m[i][1] * V.y + A.m[i][2] * V.z;
    return r;
}
TMatrix4 operator+(const TMatrix4& A, const TMatrix4& B) noexcept { return EachElement(A, B, std::plus<>()); }
TMatrix4 operator-(const TMatrix4& A, const TMatrix4& B) noexcept { return EachElement(A, B, std::minus<>()); }
TMatrix4 operator*(const TMatrix4& A, double S) noexcept
{
    return EachElement(A, A, [S](double a, double) { return a * S; });
}
TVector4 operator*(const TMatrix4& A, const TVector4& V) noexcept
{
    TVector4 r;
    for (size_t i = 0; i < 4; ++i)
        r[i] = A.m[i][0] * V.x + A.m[i][1] * V.y + A.m[i][2] * V.z + A.m[i][3] * V.w;
    return r;
}

TVector3 RowTimes(const TVector3& V, const TMatrix3& M) noexcept
{
    TVector3 r;
    for (size_t j = 0; j < 3; ++j)
        r[j] = V.x * M.m[0][j] + V.y * M.m[1][j] + V.z * M.m[2][j];
    return r;
}

double WrapAngle(double A, double Min, double Max) noexcept
{
    // The fraction of A / range times range, signed as A; fmod gives it without rounding.
    const double range = Max - Min;
    // With Min -π and Max π, A = 4 gives 4, which is at least π, so the result is 4 - 2π ≈ -2.283.
    // A = -4 is below -π, so it becomes about 2.283.
    double d = std::fmod(A, range);
    if (d >= Max)
        d -= range;
    if (d < Min)
        d += range;
    return d;
}

double Length(const TVector3& V) noexcept { return std::sqrt(V.x * V.x + V.y * V.y + V.z * V.z); }
TVector3 Cross(const TVector3& A, const TVector3& B) noexcept
{
    return {A.y * B.z - A.z * B.y, A.z * B.x - A.x * B.z, A.x * B.y - A.y * B.x};
}
TVector3 Normalize(const TVector3& V) noexcept
{
    const double l = Length(V);
    // A zero vector is returned unchanged instead of dividing by zero.
    return l > 0 ? V / l : V;
}

double Determinant(const TMatrix4& M) noexcept
{
    double d = 0;
    // A Laplace expansion along row 0 with alternating signs.
    for (size_t j = 0; j < 4; ++j)
        d += ((j % 2) ? -1.0 : 1.0) * M.m[0][j] * Minor(M, 0, j);
    return d;
}

TMatrix4 Inverse(const TMatrix4& M, double Determinant)
{
    // Only an exact zero is refused, so a nearly singular matrix is still inverted.
    if (Determinant == 0)
        throw Exception("Singular matrix: it has no inverse");
    TMatrix4 adjugate;
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j)
            adjugate.m[j][i] = (((i + j) % 2) ? -1.0 : 1.0) * Minor(M, i, j);
    return Determinant == 1 ? adjugate : adjugate * (1 / Determinant);
}

TMatrix4 Inverse(const TMatrix4& M) { return Inverse(M, Determinant(M)); }

TVector3 TransformByInverse(const TMatrix4& M, const TVector3& P)
{
    // Throws through Inverse when M is singular.
    return TVector3(RowTimes(TVector4::FromPoint(P), Inverse(M)));
}

TMatrix3 Transpose3(const TMatrix4& M) noexcept { return Transpose(TMatrix3(M)); }

TMatrix3 Transpose(const TMatrix3& M) noexcept
{
    TMatrix3 r;
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            r.m[i][j] = M.m[j][i];
    return r;
}

TMatrix3 AxisAngleMatrix(const TVector3& U, double Angle) noexcept
{
    // The formula holds for a unit axis U. With RowTimes, U = (0, 0, 1) and a quarter turn give
    // row 0 = (0, 1, 0), so the x axis turns onto y.
    const double c = std::cos(Angle), s = std::sin(Angle), t = 1 - c;
    const double x = U.x, y = U.y, z = U.z;
    return TMatrix3::Create(c + t * x * x, t * x * y + z * s, t * x * z - y * s,   //
                            t * x * y - z * s, c + t * y * y, t * y * z + x * s,   //
                            t * x * z + y * s, t * y * z - x * s, c + t * z * z);
}

void RotateAxes(const TVector3& Angles, TVector3& Right, TVector3& Up, TVector3& Look) noexcept
{
    // Yaw turns about Up, then pitch about the already-yawed Right, then roll about the resulting
    // Look. Each step uses the axes left by the one before, so changing the order changes the
    // result.
    const TMatrix3 yaw = AxisAngleMatrix(Up, Angles.y);
    Look = RowTimes(Look, yaw);
    Right = RowTimes(Right, yaw);
    const TMatrix3 pitch = AxisAngleMatrix(Right, Angles.x);
    Look = RowTimes(Look, pitch);
    Up = RowTimes(Up, pitch);
    const TMatrix3 roll = AxisAngleMatrix(Look, Angles.z);
    Right = RowTimes(Right, roll);
    Up = RowTimes(Up, roll);
}

TVector3 MoveAlongAxes(const TVector3& Position, TVector3 Right, TVector3 Up, TVector3 Look, const TVector3& Angles,
                       double A, double B, double C) noexcept
{
    RotateAxes(Angles, Right, Up, Look);
    // The axes are normalised so that A, B and C are distances along right, up and look.
    return Position + Normalize(Right) * A + Normalize(Up) * B + Normalize(Look) * C;
}

TVector4 MatrixToQuaternion(const TMatrix3& M) noexcept
{
    const auto& m = M.m;
    const double tr = m[0][0] + m[1][1] + m[2][2];
    // When the trace is not positive, the largest diagonal entry picks which component comes from
    // the square root, keeping s away from zero. For the identity, tr = 3 and s = 4, giving (0, 0,
    // 0, 1) as x, y, z, w.
    if (tr > 0) {
        const double s = 2 * std::sqrt(tr + 1);
        return {(m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s, s / 4};
    }
    if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]);
        return {s / 4, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s, (m[2][1] - m[1][2]) / s};
    }
    if (m[1][1] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]);
        return {(m[0][1] + m[1][0]) / s, s / 4, (m[1][2] + m[2][1]) / s, (m[0][2] - m[2][0]) / s};
    }
    const double s = 2 * std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]);
    return {(m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, s / 4, (m[1][0] - m[0][1]) / s};
}

TVector3 QuaternionToEuler(double X, double Y, double Z, double W) noexcept
{
    // Near t = ±0.5 the general formula loses an angle, so there the first angle is set to 0 and
    // the rotation is folded into the second. For (0, 0, 0, 1), t = 0 and all three angles come
    // out 0.
    const double t = X * Y + Z * W;
    constexpr double halfPi = 1.5707963267948966;
    if (t >= 0.5 || SameValue(t, 0.5))
        return {0, 2 * std::atan2(X, W), halfPi};
    if (t <= -0.5 || SameValue(t, -0.5))
        return {0, -2 * std::atan2(X, W), -halfPi};
    return {std::atan2(2 * X * W - 2 * Y * Z, 1 - 2 * X * X - 2 * Z * Z),
            std::atan2(2 * Y * W - 2 * X * Z, 1 - 2 * Y * Y - 2 * Z * Z), std::asin(2 * t)};
}

TVector3 MatrixToEuler(const TMatrix3& M) noexcept
{
    TVector4 q = MatrixToQuaternion(M);
    const double l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A zero quaternion is left as it is, without normalising.
    if (l > 0)
        q = q / l;
    return QuaternionToEuler(q.x, q.y, q.z, q.w);
}
