/*
 * Projects each marker's point through the HUD's camera view every frame and rebuilds its lines
 * only when its place in the main layer changes. DoDraw asks the subclass's ProjectTarget for the
 * point. That method checks that a target exists and that the point lies ahead of the camera, then
 * calls Project. ToMainLayer turns the result into a place, and SetMarkerPosition builds the shape
 * and colours it. When any step yields nothing, DoDraw returns S_FALSE and the last shape is kept.
 * The line of sight draws the points it holds, then computes the next frame's points from the
 * camera's height and vertical field of view.
 */
#include "Velt.HUD.Markers.h"

#include "Render.Math.h"
#include "Velt.HUD.View.h"

#include <cmath>

namespace {

// In front of the camera: along its look axis, the third row of its world matrix.
bool InFront(const TVector3& WorldPoint, const TCustomView& Camera)
{
    const TMatrix4& camera = Camera.WorldSpaceTransformation();
    // Row 3 is the camera's position and row 2 its look axis. The dot product must be strictly
    // positive, so a point in the camera's own plane counts as behind.
    return Dot(WorldPoint - Row(camera, 3), Row(camera, 2)) > 0;
}

} // namespace

void SetPolyline(TLinesObject& Lines, int Index, const std::vector<TPoint>& Points)
{
    Lines.SetPointCount(Index, static_cast<int>(Points.size()));
    for (size_t i = 0; i < Points.size(); ++i)
        Lines.SetPoint(Index, static_cast<int>(i), HUDPixel(Points[i]));
}

TCustomHUDTargetMarker::TCustomHUDTargetMarker(THUDMainRenderingView& Main, int K, bool GLStyle) : TLinesObject(Main), FMain(Main)
{
    SetWidth(static_cast<float>(HUDLineWidth(Main.HUD().ScaleFactor(), K)));
    if (GLStyle) {
        TLineStyles styles = LineStyles();
        styles.Include(lsGL);
        SetLineStyles(styles);
    }
}

int TCustomHUDTargetMarker::HUDWidth() const noexcept
{
    return FMain.HUD().Width();
}

void TCustomHUDTargetMarker::SetMarkerPosition(TPoint Value)
{
    // FBuilt makes the first call always build, even when Value equals the default
    // FMarkerPosition.
    if (FBuilt && Value == FMarkerPosition)
        return;
    FMarkerPosition = Value;
    FBuilt = true;
    BuildShape(Value);
    // BuildShape may create new polylines through SetCount, so the stored colour is applied again
    // after it.
    Colorize(FColor.load());
}

void TCustomHUDTargetMarker::SetMarkerColor(TGfxColor Value)
{
    // Stored so that lines made by the next BuildShape take it; Colorize covers the lines that
    // already exist.
    FColor.store(Value);
    Colorize(Value);
}

std::optional<TVector3> TCustomHUDTargetMarker::Project(const TVector3& Point, const TMatrix4& World) const
{
    const TCustomView& camera = FMain.HUD().CameraView();
    const TRect area = camera.Area();
    // An empty camera area gives a viewport of zero size, so there is nothing to project into.
    if (area.IsEmpty())
        return std::nullopt;
    const TRenderViewport viewport{double(area.Left), double(area.Top), double(area.Width()), double(area.Height()), 0, 1};
    const TVector3 p = Vec3Project(Point, viewport, camera.ProjectionTransformation(), camera.ViewTransformation(), World);
    // Only x and y are checked, since those are all that ToMainLayer uses.
    if (!std::isfinite(p.x) || !std::isfinite(p.y))
        return std::nullopt;
    return p;
}

HRESULT TCustomHUDTargetMarker::DoDraw(int Index)
{
    const std::optional<TVector3> projected = ProjectTarget();
    if (!projected)
        return S_FALSE;   // not drawn this frame; the shape stays for when it comes back
    const std::optional<TPoint> place = FMain.ToMainLayer(projected->x, projected->y);
    if (!place)
        return S_FALSE;
    SetMarkerPosition(*place);
    return TLinesObject::DoDraw(Index);
}

std::optional<TVector3> TCustomHUDTargetPositionMarker::ProjectTarget()
{
    TCustomSpacialObject* target = Target();
    if (!target)
        return std::nullopt;
    const TMatrix4& world = target->WorldSpaceTransformation();
    if (!InFront(Row(world, 3), Main().HUD().CameraView()))
        return std::nullopt;
    return Project({0, 0, 0}, world);
}

std::optional<TVector3> TCustomHUDTargetVelocityMarker::ProjectTarget()
{
    TCustomSpacialObject* target = Target();
    if (!target)
        return std::nullopt;
    const TVector3 velocity = target->LinearVelocity();
    // The negated test also rejects a NaN speed. A speed of exactly 0.1 is dropped: velocity
    // (0.06, 0.08, 0) has length 0.1 and is not drawn.
    if (!(std::sqrt(Dot(velocity, velocity)) > 0.1))
        return std::nullopt;
    const TMatrix4& world = target->WorldSpaceTransformation();
    // Flying backward or sideways puts the point behind the camera, where a projection mirrors it.
    if (!InFront(Vec3TransformCoord(velocity, world), Main().HUD().CameraView()))
        return std::nullopt;
    return Project(velocity, world);
}

std::optional<TVector3> TCustomHUDTargetOrientationMarker::ProjectTarget()
{
    TCustomSpacialObject* target = Target();
    if (!target)
        return std::nullopt;
    const TMatrix4& world = target->WorldSpaceTransformation();
    // The camera on board always sees the nose ahead; one that does not ride on the target may not.
    if (!InFront(Vec3TransformCoord({0, 0, 1}, world), Main().HUD().CameraView()))
        return std::nullopt;
    return Project({0, 0, 1}, world);
}

THUDWaterLine::THUDWaterLine(THUDMainRenderingView& Main) : TCustomHUDTargetOrientationMarker(Main, 5, true)
{
    SetName("WaterLine");
}

void THUDWaterLine::BuildShape(TPoint Position)
{
    SetCount(1);
    SetPolyline(*this, 0, WaterLineShape(Position, HUDWidth()));
}

THUDVelocityVector::THUDVelocityVector(THUDMainRenderingView& Main) : TCustomHUDTargetVelocityMarker(Main, 3, false)
{
    SetName("Direction vector");
}

void THUDVelocityVector::BuildShape(TPoint Position)
{
    const TVelocityVectorShape shape = VelocityVectorShape(Position, HUDWidth());
    SetCount(4);
    // Polylines 0 to 2 each hold one bar as two points, and polyline 3 holds the centre circle.
    for (int bar = 0; bar < 3; ++bar) {
        const auto& ends = shape.Bars[static_cast<size_t>(bar)];
        SetPolyline(*this, bar, {ends[0], ends[1]});
    }
    SetCircle(3, HUDPixel(shape.Center), static_cast<float>(shape.Radius), 8);
}

THUDGuidanceMarker::THUDGuidanceMarker(THUDMainRenderingView& Main) : TCustomHUDTargetPositionMarker(Main, 4, true)
{
    SetName("Guidance Marker");
}

void THUDGuidanceMarker::BuildShape(TPoint Position)
{
    SetCount(1);
    SetPolyline(*this, 0, GuidanceMarkerShape(Position, HUDWidth()));
}

THUDLineOfSight::THUDLineOfSight(THUDMainRenderingView& Main) : TLinesObject(Main), FMain(Main)
{
    SetName("Line of Sight");
    SetWidth(static_cast<float>(HUDLineWidth(Main.HUD().ScaleFactor(), 1)));
    SetCount(1);
    SetPointCount(0, 2);
}

HRESULT THUDLineOfSight::DoDraw(int Index)
{
    // Drawn before the update, so the segment shown is the one computed on the previous frame.
    const HRESULT drawn = TLinesObject::DoDraw(Index);
    // The next frame's points: the segment's ends in the camera's frame, projected.
    TCustomView& camera = FMain.HUD().CameraView();
    const TMatrix4& world = camera.WorldSpaceTransformation();
    const TRect area = camera.Area();
    // Takes the camera's world height (the y of its position) together with the view's size.
    const std::optional<TLineOfSight> sight = LineOfSight(Row(world, 3).y, camera.VFOV(), area.Width(), area.Height());
    if (!sight) {
        // The count goes back to 2 with zeroed points, so the SetPoint calls of a later frame
        // still find both ends.
        SetPointCount(0, 0);   // no horizon to aim at: nothing drawn
        SetPointCount(0, 2);
        SetPoint(0, 0, {0, 0});
        SetPoint(0, 1, {0, 0});
        return drawn;
    }
    const TRenderViewport viewport{double(area.Left), double(area.Top), double(area.Width()), double(area.Height()), 0, 1};
    for (int end = 0; end < 2; ++end) {
        const TVector3 p = Vec3Project({end == 0 ? -sight->HalfWidth : sight->HalfWidth, 0, sight->Distance}, viewport,
                                       camera.ProjectionTransformation(), camera.ViewTransformation(), world);
        // An end that ToMainLayer cannot place keeps its previous point.
        if (const std::optional<TPoint> place = FMain.ToMainLayer(p.x, p.y))
            SetPoint(0, end, HUDPixel(*place));
    }
    return drawn;
}
