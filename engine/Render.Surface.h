#pragma once
// Two-dimensional elements drawn into a view over its three-dimensional picture: the surface object with
// its drawing depth and the rectangle it covers, and the transformable one placed by a 2-D affine
// transformation relative to its parent (or, at the root, to the view).
//
// Placement may be written from any thread under the object's own lock; a change marks the object, and
// the render thread passes the mark on to the descendants when it next transforms them.

#include "Render.Object.h"
#include "Render.Spacial.h"
#include "System.Math2.h"
#include "System.Types.h"

#include <atomic>
#include <mutex>
#include <vector>

class TCustomView;

class TCustomSurfaceObject : public TCustomRenderObject {
public:
    explicit TCustomSurfaceObject(TCustomView& View);

    TCustomView& View() const noexcept { return FView; }
    // Larger values are drawn first, further back.
    int Z() const noexcept { return FZ.load(std::memory_order_relaxed); }
    void SetZ(int Value);

    bool AreaUpdated() const noexcept { return FAreaUpdated.load(std::memory_order_acquire); }
    void MarkAreaUpdated() noexcept { FAreaUpdated.store(true, std::memory_order_release); }
    // What a setter on any thread calls after storing: kept for the view's next preparation even when it
    // lands after this one, whose end clears AreaUpdated.
    void AreaChanged() noexcept
    {
        FAreaChangePending.store(true, std::memory_order_release);
        MarkAreaUpdated();
    }
    // Render thread: takes a pending change over as AreaUpdated; whether there was one.
    bool TakeAreaChange() noexcept
    {
        if (!FAreaChangePending.exchange(false, std::memory_order_acq_rel))
            return false;
        MarkAreaUpdated();
        return true;
    }
    void ClearAreaUpdated() noexcept { FAreaUpdated.store(false, std::memory_order_release); }

    // Render thread: the rectangle covered in view pixels, and how it meets the view.
    const TRect& ViewArea() const noexcept { return FViewArea; }
    TClipStatus ClipStatus() const noexcept { return FClipStatus; }
    // Brings the view area and the clip status up to date.
    virtual void ComputeClipStatus();
    virtual bool IsUnclipped() const { return FClipStatus != csOutside; }
    bool IsVisible() const { return Initialized() && Enabled() && IsUnclipped(); }
    // BeforeDraw, DoDraw and AfterDraw; Index is the object's place in the drawing order.
    HRESULT Draw(int Index) noexcept;

    // Positions in this object's space to the view's and back: scaled by the scales of the object and its
    // ancestors, moved by their positions. Rotation is left out of both.
    virtual TVector2 GetViewPos(const TVector2& SurfaceObjectPos) const;
    virtual TVector2 GetSurfaceObjectPos(const TVector2& ViewPos) const;

protected:
    virtual HRESULT DoDraw(int Index) = 0;
    virtual HRESULT BeforeDraw(int) { return S_OK; }
    virtual HRESULT AfterDraw(int) { return S_OK; }
    // The rectangle covered, in view pixels; by default empty, S_FALSE.
    virtual HRESULT ComputeViewArea(TRect& Rect);
    void CheckParent(TCustomRenderObject& NewParent) override;
    void CheckChild(TCustomRenderObject& Child) override;
    TRenderObjectParentDataList* RootList() override;
    void ParentChanged() override { MarkAreaUpdated(); }
    void SetClipStatus(TClipStatus Value) noexcept { FClipStatus = Value; }

private:
    TCustomView& FView;
    std::atomic<int> FZ{0};
    std::atomic<bool> FAreaUpdated{true};
    std::atomic<bool> FAreaChangePending{true};
    TRect FViewArea;
    TClipStatus FClipStatus = csInside;
};

enum TSurfaceTransformation { stAffineScaling, stCenteredScale, stCenteredRotation };
using TSurfaceTransformations = TEnumSet<TSurfaceTransformation, std::uint8_t>;

struct TSurfacePlacement {
    TPoint Position;                // relative to the parent; in view pixels at the root
    double Rotation = 0;            // radians
    TVector2 Scale{1, 1};
    double AffineScale = 1;         // the uniform scale used with stAffineScaling
    TPoint RotationCenter;
    TPoint ScaleCenter;
    TSurfaceTransformations TransformationFlags{stAffineScaling, stCenteredScale, stCenteredRotation};
};

class TCustomTransformableSurfaceObject : public TCustomSurfaceObject {
public:
    using TCustomSurfaceObject::TCustomSurfaceObject;

    TSurfacePlacement Placement() const;
    // Setters store and mark the object changed; S_FALSE when the value is the same.
    HRESULT SetPosition(const TPoint& Value);
    HRESULT SetRotation(double Value);
    HRESULT SetScale(const TVector2& Value);
    HRESULT SetAffineScale(double Value);   // sets both scale components too
    HRESULT SetRotationCenter(const TPoint& Value);
    HRESULT SetScaleCenter(const TPoint& Value);
    HRESULT SetTransformationFlags(TSurfaceTransformations Value);

    // Render thread
    const TMatrix4& Transformation() const noexcept { return FTransformation; }
    const TMatrix4& GlobalTransformation() const noexcept { return FGlobalTransformation; }
    // Brings both matrices up to date; the parent's must be so already.
    HRESULT ComputeTransformations() noexcept;

    TVector2 GetViewPos(const TVector2& SurfaceObjectPos) const override;
    TVector2 GetSurfaceObjectPos(const TVector2& ViewPos) const override;

protected:
    virtual HRESULT ComputeLocalTransformation(TMatrix4& Matrix);
    virtual HRESULT ComputeGlobalTransformation(const TMatrix4& ParentGlobal, const TMatrix4& Local, TMatrix4& Global);
    // Hands the matrix to whatever draws the object.
    virtual HRESULT ApplyTransformation(const TMatrix4& Global) = 0;
    // The rectangle the object's elements cover in its own space; by default empty, S_FALSE.
    virtual HRESULT GetElementsArea(TRect& Rect);
    HRESULT BeforeDraw(int Index) override;
    HRESULT ComputeViewArea(TRect& Rect) override;
    void CheckParent(TCustomRenderObject& NewParent) override;
    void CheckChild(TCustomRenderObject& Child) override;

private:
    template <class TChange>
    HRESULT ChangePlacement(TChange Change);
    // The products of scales and sums of positions of this object and its ancestors.
    void Accumulate(TVector2& Scale, TVector2& Position) const;

    mutable std::mutex FPlacementLock;
    TSurfacePlacement FPlacement;
    TMatrix4 FTransformation = TMatrix4::Identity();
    TMatrix4 FGlobalTransformation = TMatrix4::Identity();
};

// The drawing order: larger Z first; of equal Z, the one that came later in Objects first.
std::vector<TCustomSurfaceObject*> SurfaceObjectZOrdering(const std::vector<TCustomSurfaceObject*>& Objects);
