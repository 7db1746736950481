#pragma once
// Double-precision vectors and matrices of the scene model, the angle wrap every heading and bearing uses,
// and the conversions the engine needs beyond the device's single-precision math: inverse, Euler angles from
// a rotation, and the rotation of an object's own axes.
//
// Double because the scene holds Earth-centred positions (about 6.4e6 m), where single precision steps by
// half a metre. Matrices are read as Direct3D reads them: a point is a row vector, p' = p × M, translations
// in the fourth row; angles are radians.

#include <array>
#include <cstddef>

struct TVector2 {
    double x = 0, y = 0;
    static TVector2 Create(double X, double Y) noexcept { return {X, Y}; }
    static TVector2 Zero() noexcept { return {}; }
    double& operator[](std::size_t I) noexcept { return I == 0 ? x : y; }
    double operator[](std::size_t I) const noexcept { return I == 0 ? x : y; }
};

struct TVector3 {
    double x = 0, y = 0, z = 0;
    static TVector3 Create(double X, double Y, double Z) noexcept { return {X, Y, Z}; }
    static TVector3 Zero() noexcept { return {}; }
    double& operator[](std::size_t I) noexcept { return I == 0 ? x : I == 1 ? y : z; }
    double operator[](std::size_t I) const noexcept { return I == 0 ? x : I == 1 ? y : z; }
    explicit operator TVector2() const noexcept { return {x, y}; }
};

struct TVector4 {
    double x = 0, y = 0, z = 0, w = 0;
    static TVector4 Create(double X, double Y, double Z, double W) noexcept { return {X, Y, Z, W}; }
    static TVector4 Zero() noexcept { return {}; }
    double& operator[](std::size_t I) noexcept { return I == 0 ? x : I == 1 ? y : I == 2 ? z : w; }
    double operator[](std::size_t I) const noexcept { return I == 0 ? x : I == 1 ? y : I == 2 ? z : w; }
    explicit operator TVector2() const noexcept { return {x, y}; }
    explicit operator TVector3() const noexcept { return {x, y, z}; }
    // A point: w = 1.
    static TVector4 FromPoint(const TVector3& P) noexcept { return {P.x, P.y, P.z, 1}; }
};

// Row by row: m[row][column], row and column counted from 0 (m[0][0] is _11).
struct TMatrix3 {
    std::array<std::array<double, 3>, 3> m{};
    static TMatrix3 Create(double _11, double _12, double _13, double _21, double _22, double _23, double _31,
                           double _32, double _33) noexcept;
    static TMatrix3 Identity() noexcept;
};

struct TMatrix4 {
    std::array<std::array<double, 4>, 4> m{};
    static TMatrix4 Create(const std::array<double, 16>& RowByRow) noexcept;
    static TMatrix4 Identity() noexcept;
    // The 16 values row by row, as the device takes them.
    const double* Data() const noexcept { return &m[0][0]; }
    explicit operator TMatrix3() const noexcept;   // the upper-left 3 × 3
    static TMatrix4 FromMatrix3(const TMatrix3& M) noexcept;   // _44 = 1, the rest of row and column 4 zero
};

// Components compared exactly.
bool operator==(const TVector2& A, const TVector2& B) noexcept;
bool operator==(const TVector3& A, const TVector3& B) noexcept;
bool operator==(const TVector4& A, const TVector4& B) noexcept;
// Raw bytes compared, so 0 and -0 differ: a matrix is "unchanged" only when it is the very same.
bool operator==(const TMatrix3& A, const TMatrix3& B) noexcept;
bool operator==(const TMatrix4& A, const TMatrix4& B) noexcept;

TVector2 operator+(const TVector2& A, const TVector2& B) noexcept;
TVector2 operator-(const TVector2& A, const TVector2& B) noexcept;
TVector2 operator*(const TVector2& A, double S) noexcept;
TVector2 operator/(const TVector2& A, double S) noexcept;
inline TVector3 operator+(const TVector3& A, const TVector3& B) noexcept { return {A.x + B.x, A.y + B.y, A.z + B.z}; }
inline TVector3 operator-(const TVector3& A, const TVector3& B) noexcept { return {A.x - B.x, A.y - B.y, A.z - B.z}; }
inline TVector3 operator*(const TVector3& A, double S) noexcept { return {A.x * S, A.y * S, A.z * S}; }
inline TVector3 operator/(const TVector3& A, double S) noexcept { return A * (1 / S); }
TVector4 operator+(const TVector4& A, const TVector4& B) noexcept;
TVector4 operator-(const TVector4& A, const TVector4& B) noexcept;
TVector4 operator*(const TVector4& A, double S) noexcept;
TVector4 operator/(const TVector4& A, double S) noexcept;

TMatrix3 operator+(const TMatrix3& A, const TMatrix3& B) noexcept;
TMatrix3 operator-(const TMatrix3& A, const TMatrix3& B) noexcept;
TMatrix3 operator*(const TMatrix3& A, double S) noexcept;
TMatrix3 operator*(const TMatrix3& A, const TMatrix3& B) noexcept;   // row i of A times column j of B
TVector3 operator*(const TMatrix3& A, const TVector3& V) noexcept;   // V as a column
TMatrix4 operator+(const TMatrix4& A, const TMatrix4& B) noexcept;
TMatrix4 operator-(const TMatrix4& A, const TMatrix4& B) noexcept;
TMatrix4 operator*(const TMatrix4& A, double S) noexcept;
TVector4 operator*(const TMatrix4& A, const TVector4& V) noexcept;

// The row vector V times M.
TVector3 RowTimes(const TVector3& V, const TMatrix3& M) noexcept;

// Defined here: the scene's frame step spends most of its time in these two.
inline TMatrix4 operator*(const TMatrix4& A, const TMatrix4& B) noexcept
{
    TMatrix4 r;
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j)
            r.m[i][j] = A.m[i][0] * B.m[0][j] + A.m[i][1] * B.m[1][j] + A.m[i][2] * B.m[2][j] + A.m[i][3] * B.m[3][j];
    return r;
}

inline TVector4 RowTimes(const TVector4& V, const TMatrix4& M) noexcept
{
    TVector4 r;
    for (size_t j = 0; j < 4; ++j)
        r[j] = V.x * M.m[0][j] + V.y * M.m[1][j] + V.z * M.m[2][j] + V.w * M.m[3][j];
    return r;
}

// A into [Min, Max) for ranges that hold 0: [0, 360) and [-180, 180) as headings use them.
double WrapAngle(double A, double Min, double Max) noexcept;

double Length(const TVector3& V) noexcept;
inline double Dot(const TVector3& A, const TVector3& B) noexcept { return A.x * B.x + A.y * B.y + A.z * B.z; }
TVector3 Cross(const TVector3& A, const TVector3& B) noexcept;
// V at unit length; V itself when it has none.
TVector3 Normalize(const TVector3& V) noexcept;

double Determinant(const TMatrix4& M) noexcept;
// The adjugate times 1 / Determinant, unscaled when Determinant is exactly 1. Raises Exception for a
// determinant of 0: a singular matrix has no inverse.
TMatrix4 Inverse(const TMatrix4& M, double Determinant);
TMatrix4 Inverse(const TMatrix4& M);
// P as a point times the inverse of M.
TVector3 TransformByInverse(const TMatrix4& M, const TVector3& P);
TMatrix3 Transpose3(const TMatrix4& M) noexcept;
TMatrix3 Transpose(const TMatrix3& M) noexcept;

// A row vector times this matrix turns about the unit axis U by Angle.
TMatrix3 AxisAngleMatrix(const TVector3& U, double Angle) noexcept;
// Angles = (pitch, yaw, roll): Look and Right about Up by yaw, then Look and Up about the new Right by pitch,
// then Right and Up about the new Look by roll.
void RotateAxes(const TVector3& Angles, TVector3& Right, TVector3& Up, TVector3& Look) noexcept;
// Position moved by A along Right, B along Up and C along Look, after the axes are turned by Angles and
// brought to unit length.
TVector3 MoveAlongAxes(const TVector3& Position, TVector3 Right, TVector3 Up, TVector3 Look, const TVector3& Angles,
                       double A, double B, double C) noexcept;

// (x, y, z, w) of a 3 × 3 rotation, by its largest diagonal term.
TVector4 MatrixToQuaternion(const TMatrix3& M) noexcept;
// (pitch, yaw, roll) of a unit quaternion.
TVector3 QuaternionToEuler(double X, double Y, double Z, double W) noexcept;
// (pitch, yaw, roll) of a rotation: its quaternion, normalised, to Euler angles.
TVector3 MatrixToEuler(const TMatrix3& M) noexcept;
