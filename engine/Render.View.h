#pragma once
// The base of views: a camera placed in the scenery (its world matrix places it) and a drawing target that
// owns the 2-D surface objects drawn into it. What a view draws into, and how, comes with its kinds; this
// base keeps the camera's frustum, the view's rectangle, and the per-frame preparation of its surface
// objects: collection, transformations, clip status and drawing order.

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

class TCustomView : public TCustomSpacialObject {
public:
    explicit TCustomView(TScenery& Scenery);
    ~TCustomView() override;

    double VFOV() const;
    void SetVFOV(double Value);   // wrapped into [0, 2π)
    double HFOV() const;          // VFOV × Area width / Area height
    TRect Area() const;           // in main-view pixels
    void SetArea(const TRect& Value);   // the root surface objects are placed again
    double FrontClippingPlane() const;
    double BackClippingPlane() const;
    void SetClippingPlanes(double Front, double Back);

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
    virtual HRESULT ComputeViewTransformation(TMatrix4& Matrix);
    virtual HRESULT ComputeProjectionTransformation(TMatrix4& Matrix);
    const TMatrix4& ViewTransformation() const noexcept { return FViewTransformation; }
    const TMatrix4& ProjectionTransformation() const noexcept { return FProjectionTransformation; }

    // The enabled surface objects (parents before children) transformed, clipped and in drawing order;
    // a changed object passes its mark on to its descendants here, on the render thread.
    std::vector<TCustomSurfaceObject*> PrepareSurfaceObjects();
    // One frame of the view: camera matrices, frustum, the artefacts' clip status, the surface objects.
    // This base draws nothing and answers S_FALSE; views that draw answer S_OK.
    virtual HRESULT Render(const std::vector<TCustomArtefact*>& Artefacts);

    HRESULT ApplyWorldTransformation(TCustomView*, const TMatrix4&) override { return S_FALSE; }

protected:
    HRESULT DoInitialize() override;
    HRESULT DoFinalize() override;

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
};
