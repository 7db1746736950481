/*
 * Keeps the state of two-dimensional objects drawn over a view: drawing depth, the view rectangle
 * each covers and how that rectangle meets the view, plus, for transformable objects, a placement
 * that any thread may write and the render thread turns into matrices. A setter stores a value,
 * then calls AreaChanged so that the next preparation picks the change up. On the render thread,
 * ComputeTransformations runs parent before child and passes AreaUpdated down the tree.
 * ComputeClipStatus maps the covered rectangle into view pixels. Draw wraps the subclass's drawing
 * between BeforeDraw, which applies the global matrix, and AfterDraw.
 */
#include "Render.Surface.h"

#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"
#include "Render.Math.h"
#include "Render.Store.h"
#include "Render.View.h"
#include "System.SysUtils.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------------------------------
// TCustomSurfaceObject

TCustomSurfaceObject::TCustomSurfaceObject(TCustomView& View) : TCustomRenderObject(View.Renderer()), FView(View) {}

// The atomic exchange stores and compares in one step, so only a call that really changes the
// depth marks the area changed; setting 3 twice marks it once.
void TCustomSurfaceObject::SetZ(int Value)
{
    if (FZ.exchange(Value, std::memory_order_relaxed) != Value)
        AreaChanged();
}

void TCustomSurfaceObject::ComputeClipStatus()
{
    TRect area;
    // Only a failure falls back to the empty rectangle; the default ComputeViewArea returns
    // S_FALSE, which is not a failure, and its empty rectangle is kept as it stands.
    if (Failed(ComputeViewArea(area)))
        area = TRect{};
    FViewArea = area;
    const TRect main = FView.GetMainViewArea(area);
    const TRect viewArea = FView.Area();
    // An area that does not touch the view at all is outside, and IsUnclipped then hides it. One
    // whose two corners both lie in the view is inside; any other is partial.
    if (!main.Touches(viewArea))
        FClipStatus = csOutside;
    else if (viewArea.Contains(main.TopLeft()) && viewArea.Contains(main.BottomRight()))
        FClipStatus = csInside;
    else
        FClipStatus = csPartial;
}

// DoDraw and AfterDraw run only when BeforeDraw succeeds, S_FALSE included, and the result is
// always that of BeforeDraw. An exception from any of the three becomes the HRESULT from
// HandleException, as noexcept requires.
HRESULT TCustomSurfaceObject::Draw(int Index) noexcept
try {
    const HRESULT result = BeforeDraw(Index);
    if (Succeeded(result)) {
        DoDraw(Index);
        AfterDraw(Index);
    }
    return result;
} catch (...) {
    return HandleException(*this, "Draw");
}

TVector2 TCustomSurfaceObject::GetViewPos(const TVector2& SurfaceObjectPos) const
{
    // A plain surface object adds no offset of its own: it defers to the nearest parent that is a
    // surface object, and at the root the position is taken as already in view pixels.
    auto* parent = dynamic_cast<const TCustomSurfaceObject*>(Parent());
    return parent ? parent->GetViewPos(SurfaceObjectPos) : SurfaceObjectPos;
}

TVector2 TCustomSurfaceObject::GetSurfaceObjectPos(const TVector2& ViewPos) const
{
    auto* parent = dynamic_cast<const TCustomSurfaceObject*>(Parent());
    return parent ? parent->GetSurfaceObjectPos(ViewPos) : ViewPos;
}

HRESULT TCustomSurfaceObject::ComputeViewArea(TRect& Rect)
{
    Rect = TRect{};
    return S_FALSE;
}

void TCustomSurfaceObject::CheckParent(TCustomRenderObject& NewParent)
{
    TCustomRenderObject::CheckParent(NewParent);
    // The new parent has to be a surface object, and it has to be one made for the same view.
    auto* parent = &RequireKind<TCustomSurfaceObject>(NewParent, "Invalid parent: ");
    // Placed and converted by the view it was made for, which must outlive it.
    if (&parent->View() != &FView)
        throw EOleSysError("\"" + Name() + "\" belongs to another view", E_INVALIDARG);
}

void TCustomSurfaceObject::CheckChild(TCustomRenderObject& Child)
{
    TCustomRenderObject::CheckChild(Child);
    RequireKind<TCustomSurfaceObject>(Child, "Invalid child: ");
}

// Objects without a parent are listed in their view's surface objects.
TRenderObjectParentDataList* TCustomSurfaceObject::RootList()
{
    return &FView.SurfaceObjects();
}

// ---------------------------------------------------------------------------------------------------
// TCustomTransformableSurfaceObject

TSurfacePlacement TCustomTransformableSurfaceObject::Placement() const
{
    // A copy made under the lock, so a reader never sees a placement that another thread has only
    // half written.
    const std::lock_guard lock(FPlacementLock);
    return FPlacement;
}

// The lock covers only the change itself; AreaChanged runs after it is released. The change
// returns whether it stored anything, and when it stored nothing the object is not marked.
template <class TChange>
HRESULT TCustomTransformableSurfaceObject::ChangePlacement(TChange Change)
{
    bool changed = false;
    {
        const std::lock_guard lock(FPlacementLock);
        changed = Change(FPlacement);
    }
    if (!changed)
        return S_FALSE;
    AreaChanged();
    return S_OK;
}

namespace {

TVector2 ToVector(const TPoint& P) { return {static_cast<double>(P.X), static_cast<double>(P.Y)}; }

} // namespace

HRESULT TCustomTransformableSurfaceObject::SetPosition(const TPoint& Value)
{
    // Every setter follows the same pattern: StoreChanged inside ChangePlacement, giving S_OK for
    // a new value and S_FALSE for the same one.
    return ChangePlacement([&](TSurfacePlacement& p) { return StoreChanged(p.Position, Value); });
}

HRESULT TCustomTransformableSurfaceObject::SetRotation(double Value)
{
    return ChangePlacement([&](TSurfacePlacement& p) { return StoreChanged(p.Rotation, Value); });
}

HRESULT TCustomTransformableSurfaceObject::SetScale(const TVector2& Value)
{
    return ChangePlacement([&](TSurfacePlacement& p) { return StoreChanged(p.Scale, Value); });
}

HRESULT TCustomTransformableSurfaceObject::SetAffineScale(double Value)
{
    return ChangePlacement([&](TSurfacePlacement& p) {
        // The scale is stored before the ||, because with AffineScale changed the right operand of
        // || would never be evaluated, and the scale would go unstored.
        const bool scale = StoreChanged(p.Scale, TVector2{Value, Value});
        return StoreChanged(p.AffineScale, Value) || scale;
    });
}

HRESULT TCustomTransformableSurfaceObject::SetRotationCenter(const TPoint& Value)
{
    return ChangePlacement([&](TSurfacePlacement& p) { return StoreChanged(p.RotationCenter, Value); });
}

HRESULT TCustomTransformableSurfaceObject::SetScaleCenter(const TPoint& Value)
{
    return ChangePlacement([&](TSurfacePlacement& p) { return StoreChanged(p.ScaleCenter, Value); });
}

HRESULT TCustomTransformableSurfaceObject::SetTransformationFlags(TSurfaceTransformations Value)
{
    return ChangePlacement([&](TSurfacePlacement& p) { return StoreChanged(p.TransformationFlags, Value); });
}

HRESULT TCustomTransformableSurfaceObject::ComputeLocalTransformation(TMatrix4& Matrix)
{
    // If nothing has marked the object, the last matrix is returned, and ComputeTransformations
    // then finds it unchanged.
    if (!AreaUpdated()) {
        Matrix = FTransformation;
        return S_OK;
    }
    TSurfacePlacement p = Placement();
    const auto flags = p.TransformationFlags;
    // The centers are read from the elements' area only when some flag is set; each centered flag
    // overrides the stored center with that area's center point.
    if (flags.Bits() != 0) {
        TRect area;
        GetElementsArea(area);
        if (flags.Contains(stCenteredRotation))
            p.RotationCenter = area.CenterPoint();
        if (flags.Contains(stCenteredScale) || flags.Contains(stAffineScaling))
            p.ScaleCenter = area.CenterPoint();
    }
    // A root's position is in view pixels and is mapped into the main view's coordinates before
    // the matrix is built, and so is its rotation center.
    if (!Parent()) {
        p.Position = View().GetMainViewPos(p.Position);
        p.RotationCenter = View().GetMainViewPos(p.RotationCenter);
    }
    // With stAffineScaling set, only the uniform AffineScale counts, and Scale is ignored.
    if (flags.Contains(stAffineScaling))
        Matrix = MatrixAffineTransformation2D(p.AffineScale, ToVector(p.RotationCenter), p.Rotation, ToVector(p.Position));
    else
        Matrix = MatrixTransformation2D(ToVector(p.ScaleCenter), p.Rotation, p.Scale, ToVector(p.RotationCenter),
                                        p.Rotation, ToVector(p.Position));
    return S_OK;
}

HRESULT TCustomTransformableSurfaceObject::ComputeGlobalTransformation(const TMatrix4& ParentGlobal,
                                                                       const TMatrix4& Local, TMatrix4& Global)
{
    // The local matrix comes first in the product and the parent's global matrix second.
    Global = Local * ParentGlobal;
    return S_OK;
}

HRESULT TCustomTransformableSurfaceObject::ComputeTransformations() noexcept
try {
    TMatrix4 local;
    if (const HRESULT r = ComputeLocalTransformation(local); Failed(r)) {
        Trace(*this, TEventType::Warning, "Failed To Compute relative transformation");
        return r;
    }
    // Marking only on a real difference stops descendants from recomputing when nothing moved.
    if (!(local == FTransformation)) {
        FTransformation = local;
        MarkAreaUpdated();
    }
    auto* parent = dynamic_cast<TCustomTransformableSurfaceObject*>(Parent());
    // The global matrix is rebuilt only if this object or its transformable parent changed. This
    // depends on the parent having been computed first in the same pass.
    if (!AreaUpdated() && !(parent && parent->AreaUpdated()))
        return S_OK;
    TMatrix4 global;
    if (const HRESULT r = ComputeGlobalTransformation(parent ? parent->FGlobalTransformation : TMatrix4::Identity(),
                                                      FTransformation, global);
        Failed(r)) {
        Trace(*this, TEventType::Warning, "Failed To Compute global transformation");
        return r;
    }
    if (!(global == FGlobalTransformation)) {
        FGlobalTransformation = global;
        MarkAreaUpdated();
    }
    return S_OK;
} catch (...) {
    return HandleException(*this, "ComputeTransformations");
}

void TCustomTransformableSurfaceObject::Accumulate(TVector2& Scale, TVector2& Position) const
{
    // The walk begins at the object itself and goes up through every ancestor. Ancestors that are
    // not transformable are passed over.
    Scale = {1, 1};
    Position = {};
    for (const TCustomRenderObject* o = this; o; o = o->Parent())
        if (auto* s = dynamic_cast<const TCustomTransformableSurfaceObject*>(o)) {
            const TSurfacePlacement p = s->Placement();
            Scale = {Scale.x * p.Scale.x, Scale.y * p.Scale.y};
            Position = Position + ToVector(p.Position);
        }
}

TVector2 TCustomTransformableSurfaceObject::GetViewPos(const TVector2& SurfaceObjectPos) const
{
    TVector2 scale, position;
    Accumulate(scale, position);
    // Example: a child with scale (3,3) at (5,5) under a parent with scale (2,2) at (10,0)
    // accumulates scale (6,6) and position (15,5), so the point (1,1) maps to (21,11).
    return {SurfaceObjectPos.x * scale.x + position.x, SurfaceObjectPos.y * scale.y + position.y};
}

TVector2 TCustomTransformableSurfaceObject::GetSurfaceObjectPos(const TVector2& ViewPos) const
{
    // Every ancestor's position comes off, not only the object's own: the exact inverse of GetViewPos.
    TVector2 scale, position;
    Accumulate(scale, position);
    // Continuing that example, (21,11) maps back to ((21-15)/6, (11-5)/6) = (1,1).
    return {(ViewPos.x - position.x) / scale.x, (ViewPos.y - position.y) / scale.y};
}

HRESULT TCustomTransformableSurfaceObject::GetElementsArea(TRect& Rect)
{
    Rect = TRect{};
    return S_FALSE;
}

HRESULT TCustomTransformableSurfaceObject::BeforeDraw(int Index)
{
    const HRESULT inherited = TCustomSurfaceObject::BeforeDraw(Index);
    // The global matrix is applied whatever the inherited result was. Any result other than S_OK
    // is returned in its place, but only a failure is logged, so an S_FALSE still lets Draw go on.
    const HRESULT applied = ApplyTransformation(FGlobalTransformation);
    if (applied != S_OK) {
        if (Failed(applied))
            Trace(*this, TEventType::Warning, "Transformation failed for view \"%s", View().Name());
        return applied;
    }
    return inherited;
}

HRESULT TCustomTransformableSurfaceObject::ComputeViewArea(TRect& Rect)
{
    TRect elements;
    const HRESULT r = GetElementsArea(elements);
    // Only the two corners are mapped and then rounded to the nearest pixel, so the rectangle
    // carries no rotation.
    const TVector2 topLeft = GetViewPos(ToVector(elements.TopLeft()));
    const TVector2 bottomRight = GetViewPos(ToVector(elements.BottomRight()));
    Rect = {static_cast<int>(std::lround(topLeft.x)), static_cast<int>(std::lround(topLeft.y)),
            static_cast<int>(std::lround(bottomRight.x)), static_cast<int>(std::lround(bottomRight.y))};
    return r;
}

void TCustomTransformableSurfaceObject::CheckParent(TCustomRenderObject& NewParent)
{
    TCustomSurfaceObject::CheckParent(NewParent);
    // Below a transformable object, the parent and the children must be transformable as well.
    RequireKind<TCustomTransformableSurfaceObject>(NewParent, "Invalid parent: ");
}

void TCustomTransformableSurfaceObject::CheckChild(TCustomRenderObject& Child)
{
    TCustomSurfaceObject::CheckChild(Child);
    RequireKind<TCustomTransformableSurfaceObject>(Child, "Invalid child: ");
}

std::vector<TCustomSurfaceObject*> SurfaceObjectZOrdering(const std::vector<TCustomSurfaceObject*>& Objects)
{
    // Each object goes in before the ones of equal Z already there: reversed arrival, then a stable sort.
    // Z is read once per object: another thread may change it meanwhile, and a sort whose order changes
    // under it is undefined.
    struct TEntry {
        int Z;
        TCustomSurfaceObject* Object;
    };
    std::vector<TEntry> entries;
    entries.reserve(Objects.size());
    // Example: Objects A(Z 1), B(Z 2), C(Z 1) are reversed to C, B, A. A stable descending sort
    // then gives B, C, A, in which C stays ahead of A.
    for (auto it = Objects.rbegin(); it != Objects.rend(); ++it)
        entries.push_back({(*it)->Z(), *it});
    std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Z > b.Z; });
    std::vector<TCustomSurfaceObject*> ordered;
    ordered.reserve(entries.size());
    for (const TEntry& e : entries)
        ordered.push_back(e.Object);
    return ordered;
}
