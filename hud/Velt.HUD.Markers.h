#pragma once
// The target markers of the main layer (the water line where the nose points, the velocity vector where
// the aircraft goes, the guidance marker on a target ahead) and the line of sight at the horizon. Each
// projects its point through the camera view every frame and rebuilds its shape only when the place
// changed; a marker whose point cannot be projected (no target, behind the camera, too slow, not a number)
// is not drawn and keeps its last place.

#include "Render.Lines.h"
#include "Render.Spacial.h"

#include <atomic>
#include <optional>
#include <vector>

class THUDMainRenderingView;

// A whole pixel as the lines take it.
inline TGfxPoint2 HUDPixel(TPoint P)
{
    return {static_cast<float>(P.X), static_cast<float>(P.Y)};
}
// Polyline Index of Lines made of Points.
void SetPolyline(TLinesObject& Lines, int Index, const std::vector<TPoint>& Points);

class TCustomHUDTargetMarker : public TLinesObject {
public:
    // Drawn in the main layer, sized from the HUD's width; K is its line width factor.
    TCustomHUDTargetMarker(THUDMainRenderingView& Main, int K, bool GLStyle);

    TCustomSpacialObject* Target() const noexcept { return FTarget.load(); }
    // Not owned: its owner sets nullptr before it goes.
    void SetTarget(TCustomSpacialObject* Value) noexcept { FTarget.store(Value); }
    // The colour of the marker's lines, also of those its next shape makes.
    void SetMarkerColor(TGfxColor Value);
    // Render thread: the marker's place in the main layer.
    TPoint MarkerPosition() const noexcept { return FMarkerPosition; }
    void SetMarkerPosition(TPoint Value);
    // The shape is built where the marker is drawn, so the clipping of a shape not yet built, or of the
    // last frame's, must not keep it from drawing.
    bool IsUnclipped() const override { return true; }

protected:
    HRESULT DoDraw(int Index) override;
    virtual void BuildShape(TPoint Position) = 0;
    // The marked point in the camera view's viewport; nothing when it is not to be drawn.
    virtual std::optional<TVector3> ProjectTarget() = 0;
    // Point of the frame World, projected by the camera view as it was last rendered.
    std::optional<TVector3> Project(const TVector3& Point, const TMatrix4& World) const;
    THUDMainRenderingView& Main() const noexcept { return FMain; }
    int HUDWidth() const noexcept;

private:
    THUDMainRenderingView& FMain;
    std::atomic<TCustomSpacialObject*> FTarget{nullptr};
    std::atomic<TGfxColor> FColor{0xFFFFFFFF};
    TPoint FMarkerPosition;
    bool FBuilt = false;
};

// Marks the target's origin, when it is in front of the camera.
class TCustomHUDTargetPositionMarker : public TCustomHUDTargetMarker {
public:
    using TCustomHUDTargetMarker::TCustomHUDTargetMarker;

protected:
    std::optional<TVector3> ProjectTarget() override;
};

// Marks where the target goes: its velocity taken as a point of its own frame, when it is above 0.1 m/s
// and ahead of the camera.
class TCustomHUDTargetVelocityMarker : public TCustomHUDTargetMarker {
public:
    using TCustomHUDTargetMarker::TCustomHUDTargetMarker;

protected:
    std::optional<TVector3> ProjectTarget() override;
};

// Marks where the target's nose points: the point (0, 0, 1) of its frame.
class TCustomHUDTargetOrientationMarker : public TCustomHUDTargetMarker {
public:
    using TCustomHUDTargetMarker::TCustomHUDTargetMarker;

protected:
    std::optional<TVector3> ProjectTarget() override;
};

class THUDWaterLine : public TCustomHUDTargetOrientationMarker {
public:
    explicit THUDWaterLine(THUDMainRenderingView& Main);

protected:
    void BuildShape(TPoint Position) override;
};

class THUDVelocityVector : public TCustomHUDTargetVelocityMarker {
public:
    explicit THUDVelocityVector(THUDMainRenderingView& Main);

protected:
    void BuildShape(TPoint Position) override;
};

class THUDGuidanceMarker : public TCustomHUDTargetPositionMarker {
public:
    explicit THUDGuidanceMarker(THUDMainRenderingView& Main);

protected:
    void BuildShape(TPoint Position) override;
};

// A segment across the view at the distance of the horizon, level with the camera: drawn as it stands,
// then computed for the next frame. Hidden with the camera at or below the ground.
class THUDLineOfSight : public TLinesObject {
public:
    explicit THUDLineOfSight(THUDMainRenderingView& Main);

protected:
    HRESULT DoDraw(int Index) override;

private:
    THUDMainRenderingView& FMain;
};
