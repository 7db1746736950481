/*
 * Holds a view's camera settings and drives its frame. Field of view, area and clipping planes sit
 * behind FViewLock so any thread can read or set them, while the frustum and the stored matrices
 * are written only inside Render. Surface object changes go through the renderer, which either
 * runs the Do method at once or marshals it by ID. An area change only raises an atomic flag,
 * which PrepareSurfaceObjects consumes on the next frame. Render computes the camera matrices and
 * hands them to the Apply hooks, then draws artefacts nearest first and surface objects in Z order
 * between BeginRender and EndRender.
 */
#include "Render.View.h"

#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"
#include "Render.Math.h"
#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "System.SysUtils.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// The surface object list is built with this view as its owner and no parent object, so objects
// added to it hang at the view's root.
TCustomView::TCustomView(TScenery& Scenery) : TCustomSpacialObject(Scenery), FSurfaceObjects(*this, nullptr) {}

TCustomView::~TCustomView() = default;

double TCustomView::VFOV() const
{
    const std::lock_guard lock(FViewLock);
    return FVFOV;
}

// Wraps before validating, so 2π + 0.5 is stored as 0.5, while -π/2 becomes 3π/2 and is refused. A
// wrapped value of 0 or exactly π is refused too. The lock is taken only for the store.
HRESULT TCustomView::SetVFOV(double Value)
{
    const double turn = 2 * std::numbers::pi;
    double v = std::fmod(Value, turn);
    if (v < 0)
        v += turn;
    if (!(v > 0 && v < std::numbers::pi))
        return E_INVALIDARG;
    const std::lock_guard lock(FViewLock);
    FVFOV = v;
    return S_OK;
}

double TCustomView::HFOV() const
{
    const std::lock_guard lock(FViewLock);
    // The vertical angle is scaled linearly by the aspect ratio, so 0.785 over an 800×600 area
    // gives about 1.047. A zero-height area yields 0 instead of dividing by zero.
    return FArea.Height() != 0 ? FVFOV * FArea.Width() / FArea.Height() : 0;
}

TRect TCustomView::Area() const
{
    const std::lock_guard lock(FViewLock);
    return FArea;
}

void TCustomView::SetArea(const TRect& Value)
{
    {
        const std::lock_guard lock(FViewLock);
        // An unchanged rectangle returns before the flag is raised, so root objects are not placed
        // again for nothing.
        if (FArea == Value)
            return;
        FArea = Value;
    }
    // Set after the lock is released. The release store pairs with the acquire-release exchange in
    // PrepareSurfaceObjects, so the render thread sees the new area together with the flag.
    FAreaChanged.store(true, std::memory_order_release);
}

double TCustomView::FrontClippingPlane() const
{
    const std::lock_guard lock(FViewLock);
    return FFrontClippingPlane;
}

double TCustomView::BackClippingPlane() const
{
    const std::lock_guard lock(FViewLock);
    return FBackClippingPlane;
}

void TCustomView::SetClippingPlanes(double Front, double Back)
{
    const std::lock_guard lock(FViewLock);
    FFrontClippingPlane = Front;
    FBackClippingPlane = Back;
}

// Null input is refused before any marshalling. When the renderer says the call must be
// marshalled, ownership moves into its message, and Async chooses whether to wait. Any exception
// becomes an HRESULT through HandleException, which keeps the noexcept promise.
HRESULT TCustomView::AddSurfaceObject(bool Async, std::unique_ptr<TCustomSurfaceObject> Object) noexcept
try {
    if (!Object)
        return E_POINTER;
    if (!Renderer().MustMarshal(*this))
        return DoAddSurfaceObject(std::move(Object));
    return Renderer().MarshalNew(Async, WM_RENDER_ADD_SURFACE_OBJECT, ID(), std::move(Object));
} catch (...) {
    return HandleException(*this, "AddSurfaceObject");
}

// An object that is already owned is passed across threads by its ID only, and the renderer
// resolves that ID on the other side.
HRESULT TCustomView::AddSurfaceObject(bool Async, TCustomSurfaceObject& Object) noexcept
try {
    if (Renderer().MustMarshal(*this, &Object))
        return Renderer().Marshal(Async, WM_RENDER_ADD_SURFACE_OBJECT, ID(), Object.ID());
    return DoAddSurfaceObject(Object);
} catch (...) {
    return HandleException(*this, "AddSurfaceObject");
}

HRESULT TCustomView::RemoveSurfaceObject(bool Async, TCustomSurfaceObject& Object) noexcept
try {
    if (Renderer().MustMarshal(*this, &Object))
        return Renderer().Marshal(Async, WM_RENDER_REMOVE_SURFACE_OBJECT, ID(), Object.ID());
    return DoRemoveSurfaceObject(Object);
} catch (...) {
    return HandleException(*this, "RemoveSurfaceObject");
}

HRESULT TCustomView::DoAddSurfaceObject(std::unique_ptr<TCustomRenderObject> Object)
{
    Trace(*this, TEventType::Information, "Adding Surface Object \"%s\"", Object->Name());
    auto* object = dynamic_cast<TCustomSurfaceObject*>(Object.get());
    // Only surface objects may sit in this list. Anything else throws with its class name, and the
    // noexcept callers turn that into an HRESULT.
    if (!object)
        throw Exception("Invalid child: " + RenderClassName(*Object));
    // An object's view is fixed, so adding it to a different view throws with E_INVALIDARG.
    if (&object->View() != this)
        throw EOleSysError("\"" + object->Name() + "\" belongs to another view", E_INVALIDARG);
    return FSurfaceObjects.Add(std::move(Object));
}

HRESULT TCustomView::DoAddSurfaceObject(TCustomSurfaceObject& Object)
{
    Trace(*this, TEventType::Information, "Adding Surface Object \"%s\"", Object.Name());
    if (&Object.View() != this)
        throw EOleSysError("\"" + Object.Name() + "\" belongs to another view", E_INVALIDARG);
    // Adding an object that is already at the root changes nothing and reports S_FALSE.
    if (FSurfaceObjects.Contains(Object))
        return S_FALSE;
    // Ownership is taken from the object's current owner. When that yields nothing, nothing is
    // added and E_INVALIDARG is returned.
    std::unique_ptr<TCustomRenderObject> owned = Object.DetachFromOwner();
    if (!owned)
        return E_INVALIDARG;
    return FSurfaceObjects.Add(std::move(owned));
}

HRESULT TCustomView::DoRemoveSurfaceObject(TCustomSurfaceObject& Object)
{
    Trace(*this, TEventType::Information, "Removing Surface Object \"%s\"", Object.Name());
    // Delete reports false when the object is not at this view's root, which becomes S_FALSE.
    return FSurfaceObjects.Delete(Object) ? S_OK : S_FALSE;
}

TPoint TCustomView::GetMainViewPos(const TPoint& ViewPos) const
{
    const TRect area = Area();
    // Adds the area's top-left corner: with Left 100 and Top 50, view point (10, 20) becomes
    // main-view point (110, 70). GetViewPos subtracts the same corner.
    return {ViewPos.X + area.Left, ViewPos.Y + area.Top};
}

TPoint TCustomView::GetViewPos(const TPoint& MainViewPos) const
{
    const TRect area = Area();
    return {MainViewPos.X - area.Left, MainViewPos.Y - area.Top};
}

TRect TCustomView::GetMainViewArea(const TRect& ViewArea) const
{
    // The offset is the main-view position of the view's origin, and the same shift is applied to
    // all four edges.
    const TPoint offset = GetMainViewPos({0, 0});
    return {ViewArea.Left + offset.X, ViewArea.Top + offset.Y, ViewArea.Right + offset.X, ViewArea.Bottom + offset.Y};
}

TRect TCustomView::GetViewArea(const TRect& MainViewArea) const
{
    const TPoint offset = GetMainViewPos({0, 0});
    return {MainViewArea.Left - offset.X, MainViewArea.Top - offset.Y, MainViewArea.Right - offset.X,
            MainViewArea.Bottom - offset.Y};
}

void TCustomView::ComputeFrustum(const TMatrix4& View, const TMatrix4& Projection)
{
    // Points are row vectors, so each clip coordinate is a column of view times projection, and
    // each plane is a sum or difference of those columns.
    const TMatrix4 m = View * Projection;
    const auto column = [&m](size_t j) { return TVector4{m.m[0][j], m.m[1][j], m.m[2][j], m.m[3][j]}; };
    const TVector4 x = column(0), y = column(1), z = column(2), w = column(3);
    // Clip space keeps -w <= x, y <= w and 0 <= z <= w.
    FFrustum.Planes = {PlaneNormalize(w + x), PlaneNormalize(w - x), PlaneNormalize(w - y),
                       PlaneNormalize(w + y), PlaneNormalize(z),     PlaneNormalize(w - z)};
}

bool TCustomView::IsInFrustum(const TVector3& Point) const
{
    // A point is inside only when no plane gives it a negative distance, so a point lying exactly
    // on a plane counts as inside.
    for (const TVector4& plane : FFrustum.Planes)
        if (PlaneDotCoord(plane, Point) < 0)
            return false;
    return true;
}

TClipStatus TCustomView::IsInFrustum(const std::array<TVector3, 8>& Corners) const
{
    // A sphere around the corners settles most boxes with six tests instead of 48: wholly inside it means
    // every corner is, wholly behind one plane means every corner is.
    const TVector3 center = (Corners[0] + Corners[7]) * 0.5;
    // Corners[0] and Corners[7] are taken as opposite corners. The radius is the distance from
    // their midpoint to the farthest corner, kept squared until the one square root.
    double radius2 = 0;
    for (const TVector3& c : Corners) {
        const TVector3 d = c - center;
        radius2 = std::max(radius2, d.x * d.x + d.y * d.y + d.z * d.z);
    }
    const TClipStatus rough = IsInFrustum(center, std::sqrt(radius2));
    if (rough != csPartial)
        return rough;
    bool allInside = true;
    // This exact test is reached only when the sphere straddles a plane. A plane with no corner in
    // front of it rejects the box, and any plane with fewer than all eight corners in front makes
    // the result partial.
    for (const TVector4& plane : FFrustum.Planes) {
        int inside = 0;
        for (const TVector3& c : Corners)
            if (PlaneDotCoord(plane, c) >= 0)
                ++inside;
        if (inside == 0)
            return csOutside;
        if (inside < 8)
            allInside = false;
    }
    return allInside ? csInside : csPartial;
}

TClipStatus TCustomView::IsInFrustum(const TVector3& Center, double Radius) const
{
    bool allInside = true;
    for (const TVector4& plane : FFrustum.Planes) {
        const double d = PlaneDotCoord(plane, Center);
        // A centre more than Radius behind a plane puts the whole sphere outside. A centre within
        // Radius of a plane means the sphere straddles that plane, so it cannot be wholly inside.
        if (d < -Radius)
            return csOutside;
        if (d < Radius)
            allInside = false;
    }
    return allInside ? csInside : csPartial;
}

TClipStatus TCustomView::IsInFrustum(const TVector3& MinBox, const TVector3& MaxBox) const
{
    bool allInside = true;
    for (const TVector4& plane : FFrustum.Planes) {
        // The corner farthest along the plane's normal, and the nearest.
        const TVector3 far{plane.x >= 0 ? MaxBox.x : MinBox.x, plane.y >= 0 ? MaxBox.y : MinBox.y, plane.z >= 0 ? MaxBox.z : MinBox.z};
        const TVector3 near{plane.x >= 0 ? MinBox.x : MaxBox.x, plane.y >= 0 ? MinBox.y : MaxBox.y, plane.z >= 0 ? MinBox.z : MaxBox.z};
        // If even the corner farthest along the normal lies behind the plane, every corner does.
        // If only the nearest corner lies behind it, the box crosses that plane.
        if (PlaneDotCoord(plane, far) < 0)
            return csOutside;
        if (PlaneDotCoord(plane, near) < 0)
            allInside = false;
    }
    return allInside ? csInside : csPartial;
}

HRESULT TCustomView::ComputeViewTransformation(TMatrix4& Matrix)
{
    // Without scale: a camera under a scaled model sees the world as it is, not stretched.
    TMatrix4 world = WorldSpaceTransformation();
    // In row-vector form, rows 0 to 2 are the right, up and look axes. Normalising them removes
    // scale while keeping the rotation and the translation in row 3.
    for (size_t i = 0; i < 3; ++i) {
        const TVector3 axis = Normalize({world.m[i][0], world.m[i][1], world.m[i][2]});
        world.m[i][0] = axis.x;
        world.m[i][1] = axis.y;
        world.m[i][2] = axis.z;
    }
    const auto inverse = MatrixInverse(world);
    // When the world matrix has no inverse, Matrix is left untouched and Render skips the frame.
    if (!inverse)
        return E_FAIL;
    Matrix = *inverse;
    return S_OK;
}

HRESULT TCustomView::ComputeProjectionTransformation(TMatrix4& Matrix)
{
    const TRect area = Area();
    // This also keeps the aspect division below away from zero or negative sizes.
    if (area.Height() <= 0 || area.Width() <= 0)
        return E_FAIL;
    Matrix = MatrixPerspectiveFovLH(VFOV(), static_cast<double>(area.Width()) / area.Height(), FrontClippingPlane(),
                                    BackClippingPlane());
    return S_OK;
}

namespace {

// Walks the tree depth-first, with each parent before its children. Each object first takes its
// own pending area change and then inherits its parent's mark. Disabled objects are left out of
// the result, but their children are still visited, and the disabled object's mark is passed down
// to them.
void CollectSurfaceObjects(const TRenderObjectParentDataList& List, bool ParentChanged,
                           std::vector<TCustomSurfaceObject*>& Destination)
{
    for (const auto& item : List) {
        auto* object = dynamic_cast<TCustomSurfaceObject*>(item.get());
        if (!object)
            continue;
        object->TakeAreaChange();
        if (ParentChanged)
            object->MarkAreaUpdated();
        if (object->Enabled())
            Destination.push_back(object);
        CollectSurfaceObjects(object->Childs(), object->AreaUpdated(), Destination);
    }
}

} // namespace

std::vector<TCustomSurfaceObject*> TCustomView::PrepareSurfaceObjects()
{
    std::vector<TCustomSurfaceObject*> objects;
    // A moved or resized view places its root objects again, and with them everything below.
    CollectSurfaceObjects(FSurfaceObjects, FAreaChanged.exchange(false, std::memory_order_acq_rel), objects);
    // Objects arrive parent-first, so each parent's transformations are computed before its
    // children's. Clip status is recomputed only for marked objects.
    for (TCustomSurfaceObject* object : objects) {
        if (auto* t = dynamic_cast<TCustomTransformableSurfaceObject*>(object))
            t->ComputeTransformations();
        if (object->AreaUpdated())
            object->ComputeClipStatus();
    }
    return SurfaceObjectZOrdering(objects);
}

HRESULT TCustomView::Render(const std::vector<TCustomArtefact*>& Artefacts)
{
    // An empty area has no aspect: its projection and frustum would be NaN.
    if (Area().IsEmpty())
        return S_FALSE;
    TMatrix4 view, projection;
    // The view matrix is stored only after its hook accepts it, and the projection only after both
    // of its steps succeed. Later steps read these stored copies, and every failure returns
    // S_FALSE.
    if (Failed(ComputeViewTransformation(view)))
        return S_FALSE;
    if (Failed(ApplyViewTransformation(view))) {
        Trace(*this, TEventType::Warning, "View Transformation failed");
        return S_FALSE;
    }
    FViewTransformation = view;
    if (Failed(ComputeProjectionTransformation(projection)) || Failed(ApplyProjectionTransformation(projection))) {
        Trace(*this, TEventType::Warning, "Projection Transformation failed");
        return S_FALSE;
    }
    FProjectionTransformation = projection;
    // S_FALSE too: a view without its target (a texture view not bound yet) must not draw into another.
    if (BeginRender() != S_OK)
        return S_FALSE;
    // The flags are read once per frame. result becomes S_OK when either pass drew, and EndRender
    // runs whenever BeginRender succeeded, even if nothing was drawn.
    const TViewRenders flags = RenderFlags();
    HRESULT result = S_FALSE;
    if (flags.Contains(vrDrawArtefacts) && RenderArtefacts(Artefacts) == S_OK)
        result = S_OK;
    if (flags.Contains(vrDrawSurfaceObjects) && RenderSurfaceObjects() == S_OK)
        result = S_OK;
    EndRender();
    return result;
}

HRESULT TCustomView::RenderArtefacts(const std::vector<TCustomArtefact*>& Artefacts)
{
    // The frustum is rebuilt from this frame's stored matrices before any artefact computes its
    // clip status against it.
    ComputeFrustum(FViewTransformation, FProjectionTransformation);
    // Nearest first, by the distance of each artefact's origin from the camera.
    const TVector3 eye = Row(WorldSpaceTransformation(), 3);
    std::vector<std::pair<double, TCustomArtefact*>> visible;
    for (TCustomArtefact* artefact : Artefacts) {
        // A disabled artefact gets no clip status update this frame.
        if (!artefact->Enabled())
            continue;
        artefact->ComputeClipStatus(*this);
        if (artefact->IsVisible())
            visible.emplace_back(Length(Row(artefact->WorldSpaceTransformation(), 3) - eye), artefact);
    }
    if (visible.empty())
        return S_FALSE;
    // A stable sort keeps the caller's order among artefacts at equal distance, so ties draw the
    // same way every frame.
    std::stable_sort(visible.begin(), visible.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TCustomArtefact*> ordered;
    ordered.reserve(visible.size());
    for (const auto& [distance, artefact] : visible)
        ordered.push_back(artefact);
    return DrawArtefacts(ordered);
}

HRESULT TCustomView::DrawArtefacts(const std::vector<TCustomArtefact*>& Artefacts)
{
    HRESULT result = S_FALSE;
    for (TCustomArtefact* artefact : Artefacts)
        if (artefact->Draw(this) == S_OK)
            result = S_OK;
    return result;
}

HRESULT TCustomView::RenderSurfaceObjects()
{
    std::vector<TCustomSurfaceObject*> ordered = PrepareSurfaceObjects();
    std::vector<TCustomSurfaceObject*> visible;
    visible.reserve(ordered.size());
    for (TCustomSurfaceObject* object : ordered)
        if (object->IsVisible())
            visible.push_back(object);
    const HRESULT result = visible.empty() ? S_FALSE : DrawSurfaceObjects(visible);
    // Marks are cleared on every prepared object after drawing, visible or not, so an area change
    // is acted on for one frame only.
    for (TCustomSurfaceObject* object : ordered)
        object->ClearAreaUpdated();
    return result;
}

HRESULT TCustomView::DrawSurfaceObjects(const std::vector<TCustomSurfaceObject*>& Objects)
{
    HRESULT result = S_FALSE;
    for (std::size_t i = 0; i < Objects.size(); ++i)
        if (Objects[i]->Draw(static_cast<int>(i)) == S_OK)
            result = S_OK;
    return result;
}

void TCustomView::GetViewRay(const TPoint& ViewPos, TVector3& Origin, TVector3& Direction) const
{
    const TMatrix4& p = FProjectionTransformation;
    // A zero scale on either axis is treated as meaning no projection has been stored yet.
    if (p.m[0][0] == 0 || p.m[1][1] == 0)
        throw Exception("View not transformed yet");
    const TRect area = Area();
    const double w = area.Width(), h = area.Height();
    if (w <= 0 || h <= 0)
        throw Exception("View not transformed yet");
    // Maps the pixel to [-1, 1] and undoes the projection's scale. On an 800-wide view, X = 400
    // gives px = 0 and X = 800 gives 1 / p.m[0][0]. Y is negated because pixel rows count
    // downward.
    const double px = (2 * ViewPos.X / w - 1) / p.m[0][0];
    const double py = -(2 * ViewPos.Y / h - 1) / p.m[1][1];
    const TMatrix4& world = WorldSpaceTransformation();
    Origin = Row(world, 3);
    // The camera's right, up and look rows are combined with a look weight of 1, which is why the
    // direction is not of unit length.
    Direction = Row(world, 0) * px + Row(world, 1) * py + Row(world, 2);
}

TCustomArtefact* TCustomView::GetFirstArtefact(const TPoint& ViewPos, TVector3& ViewRayOrigin, TVector3& ViewRayDirection)
{
    GetViewRay(ViewPos, ViewRayOrigin, ViewRayDirection);
    std::vector<TCustomArtefact*> artefacts;
    CollectObjects(Scenery().SpacialObjects(), artefacts);
    TCustomArtefact* first = nullptr;
    double nearest = 0;
    for (TCustomArtefact* artefact : artefacts) {
        double distance = 0;
        if (artefact->IsVisible() && artefact->IsViewRayIntersect(ViewRayOrigin, ViewRayDirection, distance) &&
            (!first || distance < nearest)) {
            first = artefact;
            nearest = distance;
        }
    }
    return first;
}

TCustomSurfaceObject* TCustomView::GetFirstSurfaceObject(const TPoint& ViewPos) noexcept
try {
    std::vector<TCustomSurfaceObject*> objects;
    CollectObjects(FSurfaceObjects, objects);
    const std::vector<TCustomSurfaceObject*> ordered = SurfaceObjectZOrdering(objects);
    // The last drawn is on top.
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
        if ((*it)->IsVisible() && (*it)->ViewArea().Contains(ViewPos))
            return *it;
    return nullptr;
} catch (...) {
    // Any exception is traced as a warning and reported as no hit, which keeps the noexcept
    // promise.
    Trace(*this, TEventType::Warning, "GetFirstSurfaceObject exception: %s", ExceptionMessage(std::current_exception()));
    return nullptr;
}

HRESULT TCustomView::DoInitialize()
{
    // The base initializes first, then each surface object not yet initialized. A failure does not
    // stop the loop, and the last failing code is the one returned.
    HRESULT result = TCustomSpacialObject::DoInitialize();
    for (const auto& object : FSurfaceObjects)
        if (!object->Initialized())
            if (const HRESULT r = object->Initialize(); Failed(r))
                result = r;
    return result;
}

HRESULT TCustomView::DoFinalize()
{
    // Finalization follows the same pattern and also continues past failures.
    HRESULT result = TCustomSpacialObject::DoFinalize();
    for (const auto& object : FSurfaceObjects)
        if (!object->Finalized())
            if (const HRESULT r = object->Finalize(); Failed(r))
                result = r;
    return result;
}
