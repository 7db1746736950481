#pragma once
// The base of views: a camera placed in the scenery (its world matrix places it) and a drawing target that
// owns the 2-D surface objects drawn into it. What a view draws into, and how, comes with its kinds; this
// base keeps the camera's frustum, the view's rectangle, the frame's steps (camera, artefacts nearest first,
// surface objects by Z), the frustum tests and picking.

#include "Render.Spacial.h"
#include "Render.Surface.h"
#include "System.Types.h"

#include <array>
#include <memory>
#include <vector>

// Six planes facing inwards, each normalised: a point is inside where every plane gives it a distance >= 0.
struct TFrustum {
    std::array<TVector4, 6> Planes{};   // left, right, top, bottom, near, far
};

enum TViewRender { vrDrawArtefacts, vrDrawSurfaceObjects };
using TViewRenders = TEnumSet<TViewRender, std::uint8_t>;

class TCustomView : public TCustomSpacialObject {
public:
    explicit TCustomView(TScenery& Scenery);
    ~TCustomView() override;

    double VFOV() const;
    // Wrapped into [0, 2π); E_INVALIDARG, the old value kept, for an angle that is then not in (0, π):
    // no perspective has it, and the projection would turn inside out or divide by zero.
    virtual HRESULT SetVFOV(double Value);
    double HFOV() const;          // VFOV × Area width / Area height
    TRect Area() const;           // in main-view pixels
    void SetArea(const TRect& Value);   // the root surface objects are placed again
    double FrontClippingPlane() const;
    double BackClippingPlane() const;
    void SetClippingPlanes(double Front, double Back);
    TViewRenders RenderFlags() const noexcept { return TViewRenders(FRenderFlags.load(std::memory_order_relaxed)); }
    void SetRenderFlags(TViewRenders Value) noexcept { FRenderFlags.store(Value.Bits(), std::memory_order_relaxed); }

    TRenderObjectParentDataList& SurfaceObjects() noexcept { return FSurfaceObjects; }
    HRESULT AddSurfaceObject(bool Async, std::unique_ptr<TCustomSurfaceObject> Object) noexcept;
    HRESULT AddSurfaceObject(bool Async, TCustomSurfaceObject& Object) noexcept;
    // Destroys the object; S_FALSE when it is not at the root of this view.
    HRESULT RemoveSurfaceObject(bool Async, TCustomSurfaceObject& Object) noexcept;
    HRESULT DoAddSurfaceObject(std::unique_ptr<TCustomRenderObject> Object);
    HRESULT DoAddSurfaceObject(TCustomSurfaceObject& Object);
    HRESULT DoRemoveSurfaceObject(TCustomSurfaceObject& Object);

    TPoint GetMainViewPos(const TPoint& ViewPos) const;
    TPoint GetViewPos(const TPoint& MainViewPos) const;
    TRect GetMainViewArea(const TRect& ViewArea) const;
    TRect GetViewArea(const TRect& MainViewArea) const;

    // Render thread
    const TFrustum& Frustum() const noexcept { return FFrustum; }
    void ComputeFrustum(const TMatrix4& View, const TMatrix4& Projection);
    bool IsInFrustum(const TVector3& Point) const;
    TClipStatus IsInFrustum(const std::array<TVector3, 8>& Corners) const;
    TClipStatus IsInFrustum(const TVector3& Center, double Radius) const;
    TClipStatus IsInFrustum(const TVector3& MinBox, const TVector3& MaxBox) const;
    virtual HRESULT ComputeViewTransformation(TMatrix4& Matrix);
    virtual HRESULT ComputeProjectionTransformation(TMatrix4& Matrix);
    const TMatrix4& ViewTransformation() const noexcept { return FViewTransformation; }
    const TMatrix4& ProjectionTransformation() const noexcept { return FProjectionTransformation; }

    // The enabled surface objects (parents before children) transformed, clipped and in drawing order;
    // a changed object passes its mark on to its descendants here, on the render thread.
    std::vector<TCustomSurfaceObject*> PrepareSurfaceObjects();
    // One frame of the view: camera matrices, frustum, the artefacts nearest first, the surface objects by
    // Z. S_OK when something was drawn; S_FALSE for a view with an empty area, which has no projection.
    virtual HRESULT Render(const std::vector<TCustomArtefact*>& Artefacts);

    // Picking. The ray from the camera through a point of the view (not of unit length); throws
    // "View not transformed yet" before the view's first projection.
    void GetViewRay(const TPoint& ViewPos, TVector3& Origin, TVector3& Direction) const;
    // The nearest visible artefact of the scenery on that ray, or nullptr.
    TCustomArtefact* GetFirstArtefact(const TPoint& ViewPos, TVector3& ViewRayOrigin, TVector3& ViewRayDirection);
    // The top-most visible surface object whose view area holds the point (right and bottom edges
    // excluded), or nullptr.
    TCustomSurfaceObject* GetFirstSurfaceObject(const TPoint& ViewPos) noexcept;

    HRESULT ApplyWorldTransformation(TCustomView*, const TMatrix4&) override { return S_FALSE; }

protected:
    // The steps of Render, in order.
    virtual HRESULT ApplyViewTransformation(const TMatrix4&) { return S_OK; }
    virtual HRESULT ApplyProjectionTransformation(const TMatrix4&) { return S_OK; }
    virtual HRESULT BeginRender() { return S_OK; }
    virtual HRESULT RenderArtefacts(const std::vector<TCustomArtefact*>& Artefacts);
    virtual HRESULT RenderSurfaceObjects();
    virtual HRESULT EndRender() { return S_OK; }
    // Draw in list order; S_OK when any one drew.
    virtual HRESULT DrawArtefacts(const std::vector<TCustomArtefact*>& Artefacts);
    virtual HRESULT DrawSurfaceObjects(const std::vector<TCustomSurfaceObject*>& Objects);
    HRESULT DoInitialize() override;
    HRESULT DoFinalize() override;
    void ForEachRootList(void (*Mark)(TRenderObjectParentDataList&)) noexcept override { Mark(FSurfaceObjects); }

private:
    mutable std::mutex FViewLock;
    double FVFOV = 0.7853981633974483;
    TRect FArea;
    double FFrontClippingPlane = 1.0;
    double FBackClippingPlane = 100.0;
    TFrustum FFrustum;
    TMatrix4 FViewTransformation{};
    TMatrix4 FProjectionTransformation{};
    TRenderObjectParentDataList FSurfaceObjects;
    std::atomic<bool> FAreaChanged{false};
    std::atomic<std::uint8_t> FRenderFlags{TViewRenders{vrDrawArtefacts, vrDrawSurfaceObjects}.Bits()};
};
