#include "Velt.World.Earth.h"

#include "Diagnostics.Log.h"
#include "Geodesy.h"
#include "Render.Math.h"
#include "Render.Renderer.h"
#include "Render.Thread.h"
#include "System.Math2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

void SetRow(TMatrix4& M, int R, const TVector3& V) noexcept
{
    M.m[R][0] = V.x;
    M.m[R][1] = V.y;
    M.m[R][2] = V.z;
}

// The inverse of a rotation followed by a translation.
TMatrix4 RigidInverse(const TMatrix4& M) noexcept
{
    TMatrix4 inverse = TMatrix4::Identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            inverse.m[r][c] = M.m[c][r];
    const TVector3 t = Row(M, 3);
    SetRow(inverse, 3, {-Dot(t, Row(M, 0)), -Dot(t, Row(M, 1)), -Dot(t, Row(M, 2))});
    return inverse;
}

// Equal as the coordinates are compared: relative to the smaller magnitude, never finer than 1e-12.
bool SameCoordinate(double A, double B) noexcept
{
    return std::abs(A - B) <= std::max(std::min(std::abs(A), std::abs(B)) * 1e-12, 1e-12);
}

struct TTerrainVertex {
    TVector3 Position;
    TVector2 Texture;
};

bool ValidCoordinates(double Longitude, double Latitude, double Altitude) noexcept
{
    return std::isfinite(Longitude) && std::isfinite(Latitude) && std::isfinite(Altitude) && Latitude >= -90 && Latitude <= 90;
}

} // namespace

TMatrix4 ComputeLocalFrame(double Longitude, double Latitude, double Altitude) noexcept
{
    const double lambda = Longitude * DegreesToRadians, phi = Latitude * DegreesToRadians;
    const double sl = std::sin(lambda), cl = std::cos(lambda), sp = std::sin(phi), cp = std::cos(phi);
    // The rows are east, up and north in the scene's axes (Earth-fixed Y, X, Z): the latitude's turn
    // applied to the longitude's, Rφ × Rλ. The other order gives such a frame only on the equator or at
    // longitude 0, and tilts it everywhere else.
    TMatrix4 m = TMatrix4::Identity();
    SetRow(m, 0, {cl, -sl, 0});
    SetRow(m, 1, {cp * sl, cp * cl, sp});
    SetRow(m, 2, {-sp * sl, -sp * cl, cp});
    SetRow(m, 3, GeodeticToScene(Longitude, Latitude, Altitude));
    return m;
}

TVector3 IntoLocalFrame(const TMatrix4& Frame, const TVector3& Point) noexcept
{
    // The rows are three unit axes and the origin: exact for a rotation, without a general inverse.
    const TVector3 d = Point - Row(Frame, 3);
    return {Dot(d, Row(Frame, 0)), Dot(d, Row(Frame, 1)), Dot(d, Row(Frame, 2))};
}

TVector3 GeodeticToScene(double Longitude, double Latitude, double Altitude) noexcept
{
    const double phi = Latitude * DegreesToRadians;
    double x = 0, y = 0, z = 0;
    GeodeticToCartesian(PrimeVerticalRadius(phi), EarthEccentricity, Longitude * DegreesToRadians, phi, Altitude, x, y, z);
    return {y, x, z};
}

// ---------------------------------------------------------------------------------------------------
// The Earth

TEarthSpacialObject::TEarthSpacialObject(TScenery& Scenery) : TCustomSpacialObject(Scenery)
{
    SetName("Earth");
}

namespace {

void CollectGroundRelative(const TCustomRenderObject& Object, std::vector<TGroundRelativeMesh*>& Found)
{
    for (TCustomRenderObject* child : Object.Childs().Snapshot()) {
        if (auto* mesh = dynamic_cast<TGroundRelativeMesh*>(child))
            Found.push_back(mesh);
        CollectGroundRelative(*child, Found);
    }
}

} // namespace

void TEarthSpacialObject::UpdateGroundReference(TGroundMesh* Reference)
{
    FGroundReference.store(Reference, std::memory_order_release);
    PlacementChanged();
    // Collected first: setting a ground moves the mesh below it, which changes the lists walked.
    std::vector<TGroundRelativeMesh*> meshes;
    CollectGroundRelative(*this, meshes);
    for (TGroundRelativeMesh* mesh : meshes)
        mesh->SetGround(Reference);
}

HRESULT TEarthSpacialObject::ComputeLocalTransformation(TMatrix4& Matrix)
{
    // Read from the ground's published matrix, not from its Transformation, which the ground computes after
    // its parent: a new home shows in the frame that follows, not one frame later.
    TGroundMesh* ground = GroundReference();
    if (!ground)
        return TCustomSpacialObject::ComputeLocalTransformation(Matrix);
    Matrix = RigidInverse(ground->GeocentricTransformation());
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// World meshes

TVeltMesh::TVeltMesh(TScenery& Scenery) : TXMeshArtefact(Scenery), FSync(FastSynchronizerClass.Create()) {}

HRESULT TVeltMesh::SetAttitude(const TVector3& Orientation)
{
    const bool valid = std::isfinite(Orientation.x) && std::isfinite(Orientation.y) && std::isfinite(Orientation.z);
    ShowValidity(TReading::Attitude, valid);
    if (!valid)
        return E_INVALIDARG;
    return SetOrientation(Orientation);
}

void TVeltMesh::ShowValidity(TReading Reading, bool Valid)
{
    const std::lock_guard lock(FValidityLock);
    (Reading == TReading::Position ? FBadPosition : FBadAttitude) = !Valid;
    const bool bad = FBadPosition || FBadAttitude;
    if (bad && !FHiddenForBadReadings && !Hidden()) {
        FHiddenForBadReadings = true;
        SetHidden(true);
    } else if (!bad && FHiddenForBadReadings) {
        FHiddenForBadReadings = false;
        SetHidden(false);
    }
}

// ---------------------------------------------------------------------------------------------------
// Land meshes

TLandMesh::TLandMesh(TScenery& Scenery) : TVeltMesh(Scenery)
{
    SetCoordinates(0, 0, 0);
}

double TLandMesh::GetLongitude() const
{
    const TReadGuard lock(Sync());
    return FLongitude;
}

double TLandMesh::GetLatitude() const
{
    const TReadGuard lock(Sync());
    return FLatitude;
}

double TLandMesh::GetAbsoluteAltitude() const
{
    const TReadGuard lock(Sync());
    return FAbsoluteAltitude;
}

HRESULT TLandMesh::SetAbsoluteAltitude(double Value)
{
    if (!std::isfinite(Value))
        return E_INVALIDARG;
    const TWriteGuard lock(Sync());
    FAltitudeAhead = FAltitudeAhead || !SameCoordinate(FAbsoluteAltitude, Value);
    FAbsoluteAltitude = Value;
    return S_OK;
}

TMatrix4 TLandMesh::GeocentricTransformation() const
{
    const TReadGuard lock(Sync());
    return FGeocentricTransformation;
}

HRESULT TLandMesh::SetCoordinates(double Longitude, double Latitude, double AbsoluteAltitude)
{
    // A vehicle without a fix may send NaN; such a reading, or a place no point on Earth has, never reaches
    // a matrix.
    const bool valid = ValidCoordinates(Longitude, Latitude, AbsoluteAltitude);
    ShowValidity(TReading::Position, valid);
    if (!valid)
        return E_INVALIDARG;
    {
        const TWriteGuard lock(Sync());
        // An altitude stored alone left the matrix behind it: the same coordinates must then place the mesh.
        if (SameCoordinate(FLongitude, Longitude) && SameCoordinate(FLatitude, Latitude) &&
            SameCoordinate(FAbsoluteAltitude, AbsoluteAltitude) && !FAltitudeAhead)
            return S_FALSE;
        FAltitudeAhead = false;
        FLongitude = Longitude;
        FLatitude = Latitude;
        FAbsoluteAltitude = AbsoluteAltitude;
        ComputeGeocentricTransformation(Longitude, Latitude, AbsoluteAltitude, FGeocentricTransformation);
        Placed(FGeocentricTransformation);
    }
    PlacementChanged();
    CoordinatesChanged();
    if (OnCoordinatesChanged)
        OnCoordinatesChanged(*this);
    return S_OK;
}

void TLandMesh::ComputeGeocentricTransformation(double Longitude, double Latitude, double Altitude, TMatrix4& Matrix)
{
    Matrix = ComputeLocalFrame(Longitude, Latitude, Altitude);
}

// ---------------------------------------------------------------------------------------------------
// The ground

TGroundMesh::TGroundMesh(TScenery& Scenery, TEarthSpacialObject* Earth) : TLandMesh(Scenery), FEarth(Earth)
{
    // The base placed the mesh before this class existed.
    Placed(GeocentricTransformation());
}

TGroundMesh::~TGroundMesh()
{
    if (FEarth) {
        TGroundMesh* self = this;
        FEarth->FGroundReference.compare_exchange_strong(self, nullptr);
    }
}

void TGroundMesh::Placed(const TMatrix4& Matrix)
{
    TMatrix3 rotation{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rotation.m[r][c] = Matrix.m[r][c];
    const TVector3 angles = MatrixToEuler(rotation);
    const TVector3 at = Row(Matrix, 3);
    MoveTo(at.x, at.y, at.z);
    LookTo(angles.x, angles.y, angles.z);
}

void TGroundMesh::CoordinatesChanged()
{
    // A new home moves every mesh placed relative to it; left to the caller, one forgotten call would put
    // every waypoint off by the home's move.
    if (FEarth && FEarth->GroundReference() == this)
        FEarth->UpdateGroundReference(this);
}

HRESULT TGroundMesh::ComputeLocalTransformation(TMatrix4& Matrix)
{
    Matrix = GeocentricTransformation();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Ground-relative meshes

TGroundRelativeMesh::TGroundRelativeMesh(TScenery& Scenery) : TLandMesh(Scenery) {}

void TGroundRelativeMesh::SetGround(TGroundMesh* Value)
{
    FGround.store(Value, std::memory_order_release);
    if (Value && Parent() != Value)
        SetParent(false, Value);
    UpdateGroundPosition(Value);
}

float TGroundRelativeMesh::GetRelativeAltitude() const
{
    return static_cast<float>(AbsoluteAltitude()) - AltitudeOffset();
}

float TGroundRelativeMesh::GetAltitudeOffset() const
{
    return FAltitudeOffset.load(std::memory_order_relaxed);
}

void TGroundRelativeMesh::DoSetAltitudeOffset(float Value)
{
    if (std::isfinite(Value))
        FAltitudeOffset.store(Value, std::memory_order_relaxed);
}

void TGroundRelativeMesh::UpdateGroundPosition(TGroundMesh* Ground)
{
    if (!Ground)
        return;
    const TWriteGuard lock(Sync());
    PlaceOn(*Ground, LockedGeocentricTransformation());
}

void TGroundRelativeMesh::Placed(const TMatrix4& Matrix)
{
    if (TGroundMesh* ground = Ground())
        PlaceOn(*ground, Matrix);
}

void TGroundRelativeMesh::PlaceOn(const TGroundMesh& Ground, const TMatrix4& Matrix)
{
    // The mesh's point in the ground's frame. Its orientation is its own, set by whoever drives it.
    const TVector3 at = IntoLocalFrame(Ground.GeocentricTransformation(), Row(Matrix, 3));
    SetPosition(at);
}

TMatrix4 TGroundRelativeMesh::Rotation() const
{
    // The mesh hangs on the ground, whose frame is the scene's: its own turn is all there is.
    const TVector3 o = Orientation();
    return MatrixRotationYawPitchRoll(o.y, o.x, o.z);
}

float TGroundRelativeMesh::GroundImpactDistance()
{
    TGroundMesh* ground = Ground();
    if (!ground || ground->SubsetCount() == 0)
        return -1;
    const TSpacialPlacement p = Placement();
    const TMatrix4 m = MatrixRotationYawPitchRoll(p.Orientation.y, p.Orientation.x, p.Orientation.z);
    const TVector3 direction = Vec3TransformNormal(p.LinearVelocity, m);
    if (Length(direction) == 0)
        return -1;
    double distance = 0;
    // The ground's mesh is drawn in the ground's frame, the frame of this mesh's position.
    if (!ground->PickSubset(p.Position, Normalize(direction), distance))
        return -1;
    return static_cast<float>(distance);
}

// ---------------------------------------------------------------------------------------------------
// Mobile meshes

TVector3 TMobileMesh::GroundVelocity() const
{
    return Vec3TransformNormal(LinearVelocity(), Rotation());
}

float TMobileMesh::GetSpeed() const
{
    return static_cast<float>(Length(LinearVelocity()));
}

float TMobileMesh::GetGroundSpeed() const
{
    const TVector3 w = GroundVelocity();
    return static_cast<float>(std::sqrt(w.x * w.x + w.z * w.z));
}

float TMobileMesh::GetVerticalSpeed() const
{
    return static_cast<float>(GroundVelocity().y);
}

float TMobileMesh::GetHeading() const
{
    return static_cast<float>(WrapAngle(Orientation().y * RadiansToDegrees, 0, 360));
}

float TMobileMesh::GetCourse() const
{
    const float heading = GetHeading();
    if (GetSpeed() <= 1.0f)
        return heading;
    const TVector3 v = LinearVelocity();
    return static_cast<float>(WrapAngle(heading + std::atan2(v.x, v.z) * RadiansToDegrees, 0, 360));
}

TVector3 TMobileMesh::Gravity() const
{
    const double g = GravityAtHeight(Latitude() * DegreesToRadians, AbsoluteAltitude());
    // The ground's up axis in the mesh's own axes: the second column of its rotation.
    const TMatrix4 m = Rotation();
    return {m.m[0][1] * g, m.m[1][1] * g, m.m[2][1] * g};
}

// ---------------------------------------------------------------------------------------------------
// The terrain

TTerrainMesh::TTerrainMesh(TScenery& Scenery, TEarthSpacialObject* Earth) : TGroundMesh(Scenery, Earth)
{
    SetName("Ground");
    // Always drawn, and nothing casts its shadow: it is the ground itself.
    SetClippings({});
}

HRESULT TTerrainMesh::DoInitialize()
{
    const HRESULT result = TGroundMesh::DoInitialize();
    if (Failed(result) || FileName.empty())
        return result;
    return BuildQuad();
}

HRESULT TTerrainMesh::BuildQuad()
{
    if (!(std::isfinite(Width) && std::isfinite(Height) && Width > 0 && Height > 0) || TextureCount == 0) {
        Trace(*this, TEventType::Warning, "Terrain of %g x %g m with %d texture(s) cannot be built", Width, Height, TextureCount);
        return E_INVALIDARG;
    }
    // One set of texture coordinates is all the device draws with; more would only be copies of it.
    const TGfxVertexFormat format = vfPosition | vfNormal | vfTexture;
    TMeshSubset* subset = nullptr;
    if (const HRESULT r = AddSubset(format, 4, vbtLinear, {}, 0, subset); Failed(r))
        return r;
    subset->AddPrimitives(TGfxPrimitive::TriangleStrip, 0, 2);
    subset->Material = TGfxMaterial{};   // white, as the terrain's picture is

    double nx = 1, ny = 1;
    TTexture* texture = nullptr;
    TRenderThread* thread = Renderer().RenderThread();
    if (thread && Succeeded(thread->LoadTextureFromFile(FileName, texture)) && texture && texture->FResource) {
        // Pictures are loaded without mip maps.
        Trace(*this, TEventType::Information, "%d Mip map level(s) available for \"%s\"", 1, FileName);
        const TGfxTexture& picture = *texture->FResource;
        if (TexturePixelSize > 0) {
            nx = std::max(1.0, std::round(Width / (picture.Width() * TexturePixelSize)));
            ny = std::max(1.0, std::round(Height / (picture.Height() * TexturePixelSize)));
        }
        SetSubsetTexture(*subset, texture);
        thread->ReleaseTexture(texture);   // the subset holds it
    } else {
        if (thread && texture)
            thread->ReleaseTexture(texture);
        Trace(*this, TEventType::Warning, "The terrain's texture \"%s\" cannot be loaded", FileName);
    }
    // A flat square facing up: every normal is the up axis.
    const double w = Width / 2, h = Height / 2;
    const TTerrainVertex corners[4] = {
        {{-w, 0, h}, {-nx, -ny}},
        {{w, 0, h}, {0, -ny}},
        {{-w, 0, -h}, {-nx, 0}},
        {{w, 0, -h}, {0, 0}},
    };
    TGfxLockedBytes bytes = subset->Buffer->Lock();
    for (std::size_t i = 0; i < 4; ++i) {
        const TTerrainVertex& v = corners[i];
        const float vertex[8] = {static_cast<float>(v.Position.x), static_cast<float>(v.Position.y), static_cast<float>(v.Position.z),
                                 0, 1, 0,
                                 static_cast<float>(v.Texture.x), static_cast<float>(v.Texture.y)};
        std::memcpy(bytes.Bytes().data() + i * sizeof vertex, vertex, sizeof vertex);
    }
    return S_OK;
}
