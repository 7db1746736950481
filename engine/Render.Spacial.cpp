/*
 * Implements the spacial objects, artefacts and lights of the scene. A placement is written on any
 * thread through ChangePlacement, which edits a copy under the object's lock and refuses
 * non-finite results. Once per frame on the render thread, ComputeTransformations turns the
 * placement into a local matrix and then a world matrix, using the parent's world matrix, so a
 * parent must be computed before its children. An artefact then applies its own scale, moves its
 * object-space bounding volume into world space and an axis-aligned box (UpdateBoundProbes), tests
 * that against a view's frustum (ComputeClipStatus), and draws through ApplyWorldTransformation,
 * BeforeDraw, DoDraw and AfterDraw.
 */
#include "Render.Spacial.h"

#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"
#include "Render.Math.h"
#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Render.Store.h"
#include "Render.View.h"
#include "System.SysUtils.h"

#include <algorithm>
#include <cmath>

namespace {

// Writes only the first three entries of row R; column 3 stays, so writing row 3 replaces a
// translation and keeps m[3][3].
void SetRow(TMatrix4& M, size_t R, const TVector3& V)
{
    M.m[R][0] = V.x;
    M.m[R][1] = V.y;
    M.m[R][2] = V.z;
}

// The matrix with its three axis rows at unit length: its rotation and translation without its scale.
TMatrix4 WithoutScale(const TMatrix4& M)
{
    // Row 3 is copied unchanged; only the three axis rows are normalized, so a row (2, 0, 0)
    // becomes (1, 0, 0).
    TMatrix4 r = M;
    for (size_t i = 0; i < 3; ++i)
        SetRow(r, i, Normalize(Row(M, i)));
    return r;
}

// Last column (0, 0, 0, 1): a point transforms with no division by w.
bool IsAffine(const TMatrix4& M)
{
    return M.m[0][3] == 0 && M.m[1][3] == 0 && M.m[2][3] == 0 && M.m[3][3] == 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// TCustomSpacialObject

TCustomSpacialObject::TCustomSpacialObject(TScenery& Scenery) : TCustomRenderObject(Scenery.Renderer()), FScenery(Scenery)
{
}

// Only an object the scenery has registered has anything to forget; the flag is set by TScenery, a
// friend.
TCustomSpacialObject::~TCustomSpacialObject()
{
    if (FRegistered.load(std::memory_order_acquire))
        FScenery.Forget(*this);
}

// The whole placement is copied under one lock, so its fields all come from the same write.
TSpacialPlacement TCustomSpacialObject::Placement() const
{
    const std::lock_guard lock(FPlacementLock);
    return FPlacement;
}

// Each call takes its own copy: Position then Orientation may come from two different writes.
TVector3 TCustomSpacialObject::Position() const { return Placement().Position; }
TVector3 TCustomSpacialObject::Orientation() const { return Placement().Orientation; }

TVector3 TCustomSpacialObject::LinearVelocity() const
{
    const std::lock_guard lock(FPlacementLock);
    return FPlacement.LinearVelocity;
}

TVector3 TCustomSpacialObject::AngularVelocity() const
{
    const std::lock_guard lock(FPlacementLock);
    return FPlacement.AngularVelocity;
}

namespace {

bool IsFinite(const TVector3& V) noexcept
{
    return std::isfinite(V.x) && std::isfinite(V.y) && std::isfinite(V.z);
}

bool IsFinite(const TSpacialPlacement& P) noexcept
{
    return IsFinite(P.Position) && IsFinite(P.Orientation) && IsFinite(P.LinearVelocity) && IsFinite(P.AngularVelocity) &&
           IsFinite(P.LinearAcceleration) && IsFinite(P.AngularAcceleration);
}

} // namespace

// The change runs on a copy; FPlacement takes it only after the finiteness check, so a refused
// change leaves no partial write behind.
template <class TChange>
HRESULT TCustomSpacialObject::ChangePlacement(TChange Change, bool Mark)
{
    bool changed = false;
    {
        const std::lock_guard lock(FPlacementLock);
        TSpacialPlacement placement = FPlacement;
        changed = Change(placement);
        // A vehicle without a fix sends NaN; it must never reach a matrix, where it would spread to every
        // object drawn after it. The last good placement stays.
        if (changed && !IsFinite(placement))
            return E_INVALIDARG;
        FPlacement = placement;
    }
    // Marking happens after the lock is released; an unchanged value returns S_FALSE and marks
    // nothing.
    if (!changed)
        return S_FALSE;
    if (Mark)
        PlacementChanged();
    return S_OK;
}


HRESULT TCustomSpacialObject::SetPosition(const TVector3& Value)
{
    return ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.Position, Value); }, true);
}

HRESULT TCustomSpacialObject::SetOrientation(const TVector3& Value)
{
    return ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.Orientation, Value); }, true);
}

HRESULT TCustomSpacialObject::SetX(double Value)
{
    return ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.Position.x, Value); }, true);
}
HRESULT TCustomSpacialObject::SetY(double Value)
{
    return ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.Position.y, Value); }, true);
}
HRESULT TCustomSpacialObject::SetZ(double Value)
{
    return ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.Position.z, Value); }, true);
}
HRESULT TCustomSpacialObject::SetPitch(double Value)
{
    return ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.Orientation.x, Value); }, true);
}
HRESULT TCustomSpacialObject::SetYaw(double Value)
{
    return ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.Orientation.y, Value); }, true);
}
HRESULT TCustomSpacialObject::SetRoll(double Value)
{
    return ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.Orientation.z, Value); }, true);
}

// Velocities and accelerations are stored without marking; the result is discarded, so a
// non-finite value is dropped without a word.
void TCustomSpacialObject::SetLinearVelocity(const TVector3& Value)
{
    ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.LinearVelocity, Value); }, false);
}
void TCustomSpacialObject::SetAngularVelocity(const TVector3& Value)
{
    ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.AngularVelocity, Value); }, false);
}
void TCustomSpacialObject::SetLinearAcceleration(const TVector3& Value)
{
    ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.LinearAcceleration, Value); }, false);
}
void TCustomSpacialObject::SetAngularAcceleration(const TVector3& Value)
{
    ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.AngularAcceleration, Value); }, false);
}

// Returns S_OK whatever SetPosition returned, including a refused or unchanged value; only an
// exception gives another result.
HRESULT TCustomSpacialObject::MoveTo(const TVector3& Position) noexcept
try {
    SetPosition(Position);
    return S_OK;
} catch (...) {
    return HandleException(*this, "MoveTo");
}

HRESULT TCustomSpacialObject::LookTo(const TVector3& Orientation) noexcept
try {
    SetOrientation(Orientation);
    return S_OK;
} catch (...) {
    return HandleException(*this, "LookTo");
}

// Mark is false: the position is stored, but ComputeLocalTransformation keeps its cached matrix
// until something sets the change flag.
HRESULT TCustomSpacialObject::MoveTo(double X, double Y, double Z) noexcept
try {
    ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.Position, TVector3{X, Y, Z}); }, false);
    return S_OK;
} catch (...) {
    return HandleException(*this, "MoveTo");
}

HRESULT TCustomSpacialObject::LookTo(double Pitch, double Yaw, double Roll) noexcept
try {
    ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.Orientation, TVector3{Pitch, Yaw, Roll}); }, false);
    return S_OK;
} catch (...) {
    return HandleException(*this, "LookTo");
}

HRESULT TCustomSpacialObject::Look(double Pitch, double Yaw, double Roll) noexcept
try {
    ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.Orientation, p.Orientation + TVector3{Pitch, Yaw, Roll}); },
                    false);
    return S_OK;
} catch (...) {
    return HandleException(*this, "Look");
}

HRESULT TCustomSpacialObject::Move(double Right, double Up, double LookAhead) noexcept
try {
    // Read and written in one step, so that two threads moving the object do not lose a move.
    ChangePlacement(
        [&](TSpacialPlacement& p) {
            // Mark is true, so the moved position is rebuilt into the matrices on the next frame
            // step.
            return StoreChanged(p.Position, MoveAlongAxes(p.Position, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, p.Orientation, Right,
                                                   Up, LookAhead));
        },
        true);
    return S_OK;
} catch (...) {
    return HandleException(*this, "Move");
}

// Direction's x, y and z are taken as right, up and look-ahead.
HRESULT TCustomSpacialObject::Move(const TVector3& Direction) noexcept
{
    return Move(Direction.x, Direction.y, Direction.z);
}

// The placement is read once for the axes and the position; the angles are stored afterwards
// through LookTo, without marking.
HRESULT TCustomSpacialObject::LookAt(const TVector3& Target) noexcept
try {
    const TSpacialPlacement p = Placement();
    TVector3 right{1, 0, 0}, up{0, 1, 0}, look{0, 0, 1};
    RotateAxes(p.Orientation, right, up, look);
    const TVector3 ahead = Target - p.Position;
    // A target at the object's own position gives no direction: S_FALSE, orientation untouched.
    if (Length(ahead) == 0)
        return S_FALSE;
    // The axes of a camera at the position looking at the target with the current up axis, as a left-handed
    // look-at builds them. Looking along the up axis itself leaves right undefined: the current right
    // axis, made square to the new look axis, takes its place.
    const TVector3 newLook = Normalize(ahead);
    TVector3 newRight = Cross(up, newLook);
    // Example: up (0, 1, 0) and a target straight above give newLook (0, 1, 0) and a zero cross
    // product; right (1, 0, 0) has no part along newLook and stays (1, 0, 0).
    if (Length(newRight) < 1e-12)
        newRight = right - newLook * Dot(right, newLook);
    newRight = Normalize(newRight);
    const TVector3 newUp = Cross(newLook, newRight);
    // The angles in the scene's own order (roll, then pitch, then yaw), read off the rotation whose rows
    // are these axes. The quaternion route decomposes in another order and loses any roll.
    const double pitch = std::asin(std::clamp(-newLook.y, -1.0, 1.0));
    // Example: newLook (0, 0, 1) gives pitch 0 and yaw 0; newLook (1, 0, 0) gives yaw π/2.
    const double yaw = std::atan2(newLook.x, newLook.z);
    // With newRight (1, 0, 0) and newUp (0, 1, 0), roll is atan2(0, 1) = 0.
    const double roll = std::atan2(newRight.y, newUp.y);
    return LookTo(pitch, yaw, roll);
} catch (...) {
    return HandleException(*this, "LookAt");
}

// Unlike Look, the result of ChangePlacement is returned: S_FALSE for an unchanged orientation,
// E_INVALIDARG for a non-finite one.
HRESULT TCustomSpacialObject::Turn(const TVector3& Delta) noexcept
try {
    return ChangePlacement([&](TSpacialPlacement& p) { return StoreChanged(p.Orientation, p.Orientation + Delta); }, true);
} catch (...) {
    return HandleException(*this, "Turn");
}

// Sets only the change flag, not FChangePending; off the render thread the request is posted with
// the object's ID, and Async is handed to Marshal.
HRESULT TCustomSpacialObject::MarkWorldSpaceUpdated(bool Async) noexcept
try {
    if (Renderer().MustMarshal(*this))
        return Renderer().Marshal(Async, WM_RENDER_MARK_WORLD_SPACE_UPDATED, ID(), 0);
    DoMarkWorldSpaceUpdated();
    return S_OK;
} catch (...) {
    return HandleException(*this, "MarkWorldSpaceUpdated");
}

// Without the flag the cached matrix is returned, and neither the placement nor its lock is
// touched.
HRESULT TCustomSpacialObject::ComputeLocalTransformation(TMatrix4& Matrix)
{
    if (!WorldSpaceUpdated()) {
        Matrix = FTransformation;
        return S_OK;
    }
    const TSpacialPlacement p = Placement();
    // Rotation × translation: the translation only fills the fourth row.
    Matrix = MatrixRotationYawPitchRoll(p.Orientation.y, p.Orientation.x, p.Orientation.z);
    SetRow(Matrix, 3, p.Position);
    return S_OK;
}

HRESULT TCustomSpacialObject::ComputeWorldTransformation(const TMatrix4& ParentWorld, const TMatrix4& Local,
                                                         TMatrix4& World)
{
    // Row vectors: the local matrix applies first, then the parent's.
    World = Local * ParentWorld;
    const TMatrix4 basis = WithoutScale(ParentWorld);
    // Example: a parent at the origin scaled by 2 and a child offset (1, 0, 0). The plain product
    // puts the child at (2, 0, 0); the rebuilt row puts it at (1, 0, 0), while the child's axes
    // stay doubled.
    SetRow(World, 3,
           Row(basis, 3) + Row(basis, 0) * Local.m[3][0] + Row(basis, 1) * Local.m[3][1] + Row(basis, 2) * Local.m[3][2]);
    return S_OK;
}

HRESULT TCustomSpacialObject::ComputeTransformations() noexcept
try {
    // Taken here, before anything is read: a write after this point stays pending for the next frame.
    if (FChangePending.exchange(false, std::memory_order_acq_rel))
        DoMarkWorldSpaceUpdated();
    TMatrix4 local;
    if (const HRESULT r = ComputeLocalTransformation(local); Failed(r)) {
        Trace(*this, TEventType::Warning, "Failed To Compute relative transformation");
        return r;
    }
    // An override of ComputeLocalTransformation may return a new matrix while the flag is clear;
    // the comparison marks the object then.
    if (!(local == FTransformation)) {
        FTransformation = local;
        DoMarkWorldSpaceUpdated();
    }
    // A root object goes through the same step with the identity for a parent, so that an artefact at the
    // root gets its scale too.
    // The parent of a spacial object is always one: CheckParent refuses any other.
    auto* parent = static_cast<TCustomSpacialObject*>(Parent());
    // Neither this object nor its parent changed, so the cached world matrix still holds; this
    // relies on the parent's flag still being set from this frame.
    if (!WorldSpaceUpdated() && !(parent && parent->WorldSpaceUpdated()))
        return S_OK;
    TMatrix4 world;
    if (const HRESULT r = ComputeWorldTransformation(parent ? parent->FWorldSpaceTransformation : TMatrix4::Identity(), FTransformation, world);
        Failed(r)) {
        Trace(*this, TEventType::Warning, "Failed To Compute global transformation");
        return r;
    }
    // Marks only a world matrix that really differs, so a parent change that leaves this matrix
    // equal sets no flag.
    if (!(world == FWorldSpaceTransformation)) {
        FWorldSpaceTransformation = world;
        DoMarkWorldSpaceUpdated();
    }
    return S_OK;
} catch (...) {
    return HandleException(*this, "ComputeTransformations");
}

// By default there is nothing to hand the matrix to, and Draw then draws nothing.
HRESULT TCustomSpacialObject::ApplyWorldTransformation(TCustomView*, const TMatrix4&)
{
    return S_FALSE;
}

// Setting the same parent again marks nothing; any other call marks the object, whatever the base
// class returned.
HRESULT TCustomSpacialObject::DoSetParent(TCustomRenderObject* NewParent)
{
    if (NewParent == Parent())
        return S_FALSE;
    const HRESULT result = TCustomRenderObject::DoSetParent(NewParent);
    DoMarkWorldSpaceUpdated();
    return result;
}

void TCustomSpacialObject::CheckParent(TCustomRenderObject& NewParent)
{
    TCustomRenderObject::CheckParent(NewParent);
    // RequireKind refuses a parent that is not a spacial object.
    auto* parent = &RequireKind<TCustomSpacialObject>(NewParent, "Invalid parent: ");
    // The scenery's registries are the ones its objects leave when they die.
    if (&parent->Scenery() != &FScenery)
        throw EOleSysError("\"" + Name() + "\" belongs to another scenery", E_INVALIDARG);
}

void TCustomSpacialObject::CheckChild(TCustomRenderObject& Child)
{
    TCustomRenderObject::CheckChild(Child);
    RequireKind<TCustomSpacialObject>(Child, "Invalid child: ");
}

TRenderObjectParentDataList* TCustomSpacialObject::RootList()
{
    return &FScenery.SpacialObjects();
}

// ---------------------------------------------------------------------------------------------------
// Bounding volumes and artefacts

TBoundProbe TBoundProbe::Box(const TVector3& Min, const TVector3& Max) noexcept
{
    // Example: Min (0, 0, 0) and Max (1, 2, 3) give corner 5 (bits 0 and 2) as (1, 0, 3).
    TBoundProbe p;
    p.BoundingType = btBox;
    for (size_t i = 0; i < 8; ++i)
        p.Corners[i] = {(i & 1) ? Max.x : Min.x, (i & 2) ? Max.y : Min.y, (i & 4) ? Max.z : Min.z};
    return p;
}

TBoundProbe TBoundProbe::Sphere(const TVector3& Center, double Radius) noexcept
{
    TBoundProbe p;
    p.BoundingType = btSphere;
    p.Center = Center;
    p.Radius = Radius;
    return p;
}

TCustomArtefact::TCustomArtefact(TScenery& Scenery) : TCustomSpacialObject(Scenery) {}

TCustomArtefact::~TCustomArtefact() = default;

TVector3 TCustomArtefact::Scale() const
{
    const std::lock_guard lock(FArtefactLock);
    return FScale;
}

// A new scale marks the object because ComputeWorldTransformation reads it; an equal one returns
// S_FALSE and marks nothing.
HRESULT TCustomArtefact::SetScale(const TVector3& Value)
{
    {
        const std::lock_guard lock(FArtefactLock);
        if (FScale == Value)
            return S_FALSE;
        FScale = Value;
    }
    PlacementChanged();
    return S_OK;
}

TBoundProbe TCustomArtefact::OBoundProbe() const
{
    const std::lock_guard lock(FArtefactLock);
    return FOBoundProbe;
}

// Always marks, with no check for an equal value.
void TCustomArtefact::SetOBoundProbe(const TBoundProbe& Value)
{
    {
        const std::lock_guard lock(FArtefactLock);
        FOBoundProbe = Value;
    }
    PlacementChanged();
}

TClippings TCustomArtefact::Clippings() const
{
    const std::lock_guard lock(FArtefactLock);
    return FClippings;
}

// Clippings and draw options are stored without marking.
void TCustomArtefact::SetClippings(TClippings Value)
{
    const std::lock_guard lock(FArtefactLock);
    FClippings = Value;
}

TDrawOptions TCustomArtefact::DrawOptions() const
{
    const std::lock_guard lock(FArtefactLock);
    return FDrawOptions;
}

void TCustomArtefact::SetDrawOptions(TDrawOptions Value)
{
    const std::lock_guard lock(FArtefactLock);
    FDrawOptions = Value;
}

// The probe is always computed as a box. A failure keeps the old probe; the default S_FALSE is no
// failure and stores an all-zero box.
HRESULT TCustomArtefact::DoInitialize()
{
    TBoundProbe probe;
    const HRESULT r = ComputeOBoundProbe(btBox, probe);
    if (Failed(r))
        return r;
    const std::lock_guard lock(FArtefactLock);
    FOBoundProbe = probe;
    return S_OK;
}

HRESULT ComputeBoundProbe(std::span<const TVector3> Points, TBoundingType BoundingType, TBoundProbe& Probe)
{
    if (Points.empty()) {
        Probe = TBoundProbe{};
        Probe.BoundingType = BoundingType;
        return S_FALSE;
    }
    // Any type other than btSphere, btNone included, gives a box.
    if (BoundingType == btSphere) {
        TVector3 center;
        double radius = 0;
        ComputeBoundingSphere(Points, center, radius);
        Probe = TBoundProbe::Sphere(center, radius);
    } else {
        TVector3 min, max;
        ComputeBoundingBox(Points, min, max);
        Probe = TBoundProbe::Box(min, max);
    }
    return S_OK;
}

HRESULT TCustomArtefact::ComputeOBoundProbe(TBoundingType BoundingType, TBoundProbe& Probe)
{
    // An empty span: always an all-zero probe of the asked type, with S_FALSE.
    return ComputeBoundProbe({}, BoundingType, Probe);
}

HRESULT TCustomArtefact::ComputeWorldTransformation(const TMatrix4& ParentWorld, const TMatrix4& Local, TMatrix4& World)
{
    // Scaling × Local with the translation kept: each axis row scaled by its own factor.
    const TVector3 s = Scale();
    TMatrix4 scaled = Local;
    const double factors[3] = {s.x, s.y, s.z};
    // Rows 0 to 2 only: the axes are scaled and the position row stays, so scale (2, 1, 1) doubles
    // the right axis without moving the object.
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            scaled.m[i][j] *= factors[i];
    return TCustomSpacialObject::ComputeWorldTransformation(ParentWorld, scaled, World);
}

HRESULT TCustomArtefact::ComputeWorldSpaceBoundProbes(const TMatrix4& World, TBoundProbe& Probe)
{
    {
        const std::lock_guard lock(FArtefactLock);
        Probe = FOBoundProbe;
    }
    // World matrices made here are affine: no division by w needed.
    const bool affine = IsAffine(World);
    const auto transform = [&](const TVector3& P) {
        if (!affine)
            return Vec3TransformCoord(P, World);
        const auto& m = World.m;
        return TVector3{P.x * m[0][0] + P.y * m[1][0] + P.z * m[2][0] + m[3][0],
                        P.x * m[0][1] + P.y * m[1][1] + P.z * m[2][1] + m[3][1],
                        P.x * m[0][2] + P.y * m[1][2] + P.z * m[2][2] + m[3][2]};
    };
    switch (Probe.BoundingType) {
    case btBox:
        // Each of the eight corners is moved on its own, so the world box can be turned and is no
        // longer axis-aligned.
        for (TVector3& corner : Probe.Corners)
            corner = transform(corner);
        return S_OK;
    case btSphere: {
        Probe.Center = transform(Probe.Center);
        // The radius grows by the longest axis row, so the sphere still encloses the object under
        // unequal scales: row lengths 2, 1 and 3 multiply it by 3.
        double largest = 0;
        for (size_t i = 0; i < 3; ++i)
            largest = std::max(largest, Length(Row(World, i)));
        Probe.Radius *= largest;
        return S_OK;
    }
    default:
        // A btNone probe is copied unchanged.
        return S_FALSE;
    }
}

HRESULT TCustomArtefact::ComputeAABoundProbes(const TBoundProbe& WorldProbe, TBoundProbe& AAProbe)
{
    // A sphere, or a probe with no volume, is taken as it is.
    if (WorldProbe.BoundingType != btBox) {
        AAProbe = WorldProbe;
        return S_OK;
    }
    TVector3 lo, hi;
    // The smallest and largest of the eight world corners give the axis-aligned box.
    ComputeBoundingBox(WorldProbe.Corners, lo, hi);
    AAProbe = TBoundProbe::Box(lo, hi);
    return S_OK;
}

HRESULT TCustomArtefact::UpdateBoundProbes() noexcept
{
    try {
        // The world probe is computed first because the axis-aligned box is built from it; when
        // that fails, the box is not recomputed. S_FALSE counts as success.
        if (Failed(ComputeWorldSpaceBoundProbes(WorldSpaceTransformation(), FWorldSpaceBoundProbe))) {
            Trace(*this, TEventType::Warning, "ComputeWorldSpaceBoundProbes failed for artefact \"%s\" ", Name());
            return E_FAIL;
        }
    } catch (...) {
        Trace(*this, TEventType::Warning, "ComputeWorldSpaceBoundProbes failed for artefact \"%s\" ", Name());
        return E_FAIL;
    }
    try {
        if (Failed(ComputeAABoundProbes(FWorldSpaceBoundProbe, FAABoundProbe))) {
            Trace(*this, TEventType::Warning, "ComputeAABoundProbes failed for artefact \"%s\" ", Name());
            return E_FAIL;
        }
    } catch (...) {
        Trace(*this, TEventType::Warning, "ComputeAABoundProbes failed for artefact \"%s\" ", Name());
        return E_FAIL;
    }
    return S_OK;
}

void TCustomArtefact::ComputeClipStatus(TCustomView& View)
{
    // Without frustum clipping the artefact always counts as inside.
    if (!Clippings().Contains(cFrustum)) {
        FClipStatus = csInside;
        return;
    }
    // Reads the world probe, so UpdateBoundProbes must run first in the frame.
    switch (FWorldSpaceBoundProbe.BoundingType) {
    case btBox:
        FClipStatus = View.IsInFrustum(FWorldSpaceBoundProbe.Corners);
        break;
    case btSphere:
        FClipStatus = View.IsInFrustum(FWorldSpaceBoundProbe.Center, FWorldSpaceBoundProbe.Radius);
        break;
    default:
        // No volume: only the object's origin is tested, so the status is inside or outside, never
        // partial.
        FClipStatus = View.IsInFrustum(Row(WorldSpaceTransformation(), 3)) ? csInside : csOutside;
        break;
    }
}

bool TCustomArtefact::IsViewRayIntersect(const TVector3& Origin, const TVector3& Direction, double& Distance)
{
    const TMatrix4& world = WorldSpaceTransformation();
    // A singular world matrix, such as one with a zero scale, cannot take the ray into object
    // space: no hit.
    const auto inverse = MatrixInverse(world);
    if (!inverse)
        return false;
    const TVector3 origin = Vec3TransformCoord(Origin, *inverse);
    const TVector3 direction = Vec3TransformNormal(Direction, *inverse);
    if (Length(direction) == 0)
        throw Exception("Failed to compute ray direction");
    // The distance is taken in world space, to the object's origin, and is set even when the ray
    // then misses.
    Distance = Length(Origin - Row(world, 3));
    const TBoundProbe probe = OBoundProbe();
    switch (probe.BoundingType) {
    case btBox:
        // In object space the box is still axis-aligned, so corners 0 and 7 are its minimum and
        // maximum.
        return BoxBoundProbe(probe.Corners[0], probe.Corners[7], origin, Normalize(direction));
    case btSphere:
        return SphereBoundProbe(probe.Center, probe.Radius, origin, Normalize(direction));
    default:
        return false;
    }
}

HRESULT TCustomArtefact::Draw(TCustomView* View) noexcept
try {
    // S_FALSE: nothing to hand the matrix to (no device), which is no failure; the object is not drawn.
    if (const HRESULT applied = ApplyWorldTransformation(View, WorldSpaceTransformation()); applied != S_OK) {
        if (Failed(applied))
            Trace(*this, TEventType::Warning, "World Transformation failed for view \"%s", View ? View->Name() : "");
        return applied;
    }
    const HRESULT result = BeforeDraw(View);
    // A failing BeforeDraw skips both DoDraw and AfterDraw; their own results are ignored, and
    // BeforeDraw's result is returned.
    if (Succeeded(result)) {
        DoDraw(View);
        AfterDraw(View);
    }
    return result;
} catch (...) {
    return HandleException(*this, "Draw");
}

// The same order as Draw, with DoDrawTransparent and the blend factor in place of DoDraw.
HRESULT TCustomArtefact::DrawTransparent(TCustomView* View, double AlphaBlendFactor) noexcept
try {
    // S_FALSE: nothing to hand the matrix to (no device), which is no failure; the object is not drawn.
    if (const HRESULT applied = ApplyWorldTransformation(View, WorldSpaceTransformation()); applied != S_OK) {
        if (Failed(applied))
            Trace(*this, TEventType::Warning, "World Transformation failed for view \"%s", View ? View->Name() : "");
        return applied;
    }
    const HRESULT result = BeforeDraw(View);
    if (Succeeded(result)) {
        DoDrawTransparent(View, AlphaBlendFactor);
        AfterDraw(View);
    }
    return result;
} catch (...) {
    return HandleException(*this, "DrawTransparent");
}

// ---------------------------------------------------------------------------------------------------
// TLight

TLight::TLight(TScenery& Scenery) : TCustomSpacialObject(Scenery) {}

TLightData TLight::Data() const
{
    const std::lock_guard lock(FLightLock);
    return FData;
}

// Stored under the light's own lock; unlike the placement setters, nothing is marked.
void TLight::SetData(const TLightData& Value)
{
    const std::lock_guard lock(FLightLock);
    FData = Value;
}

TShadowTypes TLight::Shadows() const
{
    const std::lock_guard lock(FLightLock);
    return FShadows;
}

// Replaces the whole set of shadow types; nothing is marked.
void TLight::SetShadows(TShadowTypes Value)
{
    const std::lock_guard lock(FLightLock);
    FShadows = Value;
}
