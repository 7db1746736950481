/*
 * Stores polylines under one lock and draws them through a line resource owned by the render
 * thread, in 2D on a view's surface and in 3D within a scenery. TLinesData keeps the points,
 * colours, width and styles; changing the width or the styles pushes them to the resource through
 * TLineHolder. TLineHolder keeps a counted reference to the shared line record and resolves it to
 * a TGfxLine on each draw step. A draw runs BeforeDraw (resolve, Begin), then DoDraw (one Draw per
 * polyline), then AfterDraw (End, then Drop). TBoxObject keeps closed five-point rectangles, and
 * TLinesArtefact splits its lines between the opaque pass and the transparent pass.
 */
#include "Render.Lines.h"

#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"
#include "Platform.Gfx.Device.h"
#include "Render.Math.h"
#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Render.Thread.h"
#include "Render.View.h"
#include "System.SysUtils.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------------------------------
// TLinesData

template <class TPoint>
int TLinesData<TPoint>::Count() const
{
    const std::lock_guard lock(FLinesLock);
    return static_cast<int>(FLines.size());
}

template <class TPoint>
HRESULT TLinesData<TPoint>::SetCount(int Value, int DefaultPoints)
{
    if (Value < 0)
        return E_INVALIDARG;
    const std::lock_guard lock(FLinesLock);
    // New polylines get colour 0xFFFFFFFF, whose top byte 0xFF counts as opaque by the test in
    // SetColor, and DefaultPoints default points, a negative count giving none; shrinking drops
    // lines from the end.
    FLines.resize(static_cast<size_t>(Value), TPolyline<TPoint>{0xFFFFFFFF, std::vector<TPoint>(static_cast<size_t>(std::max(DefaultPoints, 0)))});
    return S_OK;
}

template <class TPoint>
TGfxColor TLinesData<TPoint>::GetColor(int Index) const
{
    const std::lock_guard lock(FLinesLock);
    // An index out of range reads as colour 0 rather than failing.
    return ValidLine(Index) ? FLines[static_cast<size_t>(Index)].Color : 0;
}

template <class TPoint>
HRESULT TLinesData<TPoint>::SetColor(int Index, TGfxColor Value)
{
    const std::lock_guard lock(FLinesLock);
    if (!ValidLine(Index))
        return E_INVALIDARG;
    FLines[static_cast<size_t>(Index)].Color = Value;
    // The top byte is treated as alpha: one translucent line includes lsTransparent, and SetColor
    // never removes it. The style is set directly, so FLine is not re-applied; Apply reads only
    // lsGL and lsAntiAlias.
    if (Value >> 24 < 0xFF)
        FLineStyles.Include(lsTransparent);
    return S_OK;
}

template <class TPoint>
int TLinesData<TPoint>::GetPointCount(int Index) const
{
    const std::lock_guard lock(FLinesLock);
    return ValidLine(Index) ? static_cast<int>(FLines[static_cast<size_t>(Index)].Points.size()) : 0;
}

template <class TPoint>
HRESULT TLinesData<TPoint>::SetPointCount(int Index, int Value)
{
    const std::lock_guard lock(FLinesLock);
    if (!ValidLine(Index) || Value < 0)
        return E_INVALIDARG;
    FLines[static_cast<size_t>(Index)].Points.resize(static_cast<size_t>(Value));
    return S_OK;
}

template <class TPoint>
TPoint TLinesData<TPoint>::GetPoint(int LineIndex, int Index) const
{
    const std::lock_guard lock(FLinesLock);
    // An invalid line or point index reads as a default point.
    return ValidPoint(LineIndex, Index) ? FLines[static_cast<size_t>(LineIndex)].Points[static_cast<size_t>(Index)] : TPoint{};
}

template <class TPoint>
HRESULT TLinesData<TPoint>::SetPoint(int LineIndex, int Index, const TPoint& Value)
{
    const std::lock_guard lock(FLinesLock);
    if (!ValidPoint(LineIndex, Index))
        return E_INVALIDARG;
    FLines[static_cast<size_t>(LineIndex)].Points[static_cast<size_t>(Index)] = Value;
    return S_OK;
}

template <class TPoint>
void TLinesData<TPoint>::Colorize(TGfxColor Value)
{
    const std::lock_guard lock(FLinesLock);
    for (auto& line : FLines)
        line.Color = Value;
}

template <class TPoint>
std::vector<TPolyline<TPoint>> TLinesData<TPoint>::Lines() const
{
    const std::lock_guard lock(FLinesLock);
    return FLines;
}

template <class TPoint>
float TLinesData<TPoint>::Width() const
{
    const std::lock_guard lock(FLinesLock);
    return FWidth;
}

template <class TPoint>
TLineStyles TLinesData<TPoint>::LineStyles() const
{
    const std::lock_guard lock(FLinesLock);
    return FLineStyles;
}

template <class TPoint>
void TLinesData<TPoint>::SetWidth(float Value)
{
    {
        const std::lock_guard lock(FLinesLock);
        FWidth = Value;
    }
    // Apply runs after the lock's scope ends, because LineStyles() takes FLinesLock itself.
    FLine.Apply(Value, LineStyles());
}

template <class TPoint>
void TLinesData<TPoint>::SetLineStyles(TLineStyles Value)
{
    {
        const std::lock_guard lock(FLinesLock);
        FLineStyles = Value;
    }
    FLine.Apply(Width(), Value);
}

// The members are defined only in this file, so both point types used here, 2D for objects and 3D
// for artefacts, are instantiated here.
template class TLinesData<TGfxPoint2>;
template class TLinesData<TGfxVector3>;

// ---------------------------------------------------------------------------------------------------
// TLineHolder

TLineHolder::~TLineHolder()
{
    // Gives up the holder's reference to the line record when the holder goes.
    SetLineData(nullptr);
}

TSharedResource* TLineHolder::LineData() const
{
    const std::lock_guard lock(FLock);
    return FLineData;
}

void TLineHolder::SetLineData(TSharedResource* Value)
{
    TRenderThread* thread = FRenderer.RenderThread();
    const std::lock_guard lock(FLock);
    // The render thread is looked up before FLock is taken; without one, ExchangeHeld gets a null
    // registry.
    ExchangeHeld(thread ? &thread->Lines() : nullptr, FLineData, Value);
}

HRESULT TLineHolder::Create(const std::string& Name, float Width, TLineStyles Styles)
{
    TRenderThread* thread = FRenderer.RenderThread();
    if (!thread)
        return E_FAIL;
    TSharedResource* data = nullptr;
    // The fresh GUID text makes each created resource's name unique, even for objects sharing a
    // Name; the GL and antialias flags come from the styles.
    const HRESULT result = thread->CreateLine(Name + FreshGuidText(), data, Width, Styles.Contains(lsGL), Styles.Contains(lsAntiAlias));
    if (Failed(result))
        return result;
    SetLineData(data);
    thread->ReleaseLine(data);   // the holder's own reference is the one SetLineData took
    return result;
}

TGfxLine* TLineHolder::Acquire()
{
    TRenderThread* thread = FRenderer.RenderThread();
    {
        // Resolved under the lock: a new record set meanwhile may let go of the last hold on this one.
        const std::lock_guard lock(FLock);
        FDrawing = thread && FLineData ? thread->Lines().Resource(*FLineData) : nullptr;
    }
    // A missing record or a resource of another type gives null, which every caller treats as
    // failure.
    auto* line = dynamic_cast<TLineResource*>(FDrawing.get());
    return line ? &line->Line : nullptr;
}

void TLineHolder::Apply(float Width, TLineStyles Styles)
{
    // Without a line resource, the width and styles stay only in TLinesData. Drop runs in either
    // case.
    if (TGfxLine* line = Acquire()) {
        line->SetWidth(Width);
        line->SetGLLines(Styles.Contains(lsGL));
        line->SetAntialias(Styles.Contains(lsAntiAlias));
    }
    Drop();
}

// ---------------------------------------------------------------------------------------------------
// TLinesObject

TLinesObject::TLinesObject(TCustomView& View) : TCustomSurfaceObject(View), TLinesData(View.Renderer()) {}

TLinesObject::~TLinesObject() = default;

HRESULT TLinesObject::MarkChanged(HRESULT Result)
{
    // Only exactly S_OK marks the area changed; S_FALSE or a failure leaves it as it was.
    if (Result == S_OK)
        AreaChanged();
    return Result;
}

TPoint TLinesObject::GetPoint(int LineIndex, int Index) const
{
    const TGfxPoint2 p = TLinesData::GetPoint(LineIndex, Index);
    // Truncates toward zero: (2.7, -2.7) reads as (2, -2).
    return {static_cast<int>(p.X), static_cast<int>(p.Y)};
}

HRESULT TLinesObject::AddPoint(int LineIndex, int Index, const TGfxPoint2& StartPoint, float XOffset, float YOffset)
{
    // Writes an existing point at an offset from StartPoint; it never adds a point to the line.
    return SetPoint(LineIndex, Index, {StartPoint.X + XOffset, StartPoint.Y + YOffset});
}

HRESULT TLinesObject::SetArc(int LineIndex, const TGfxPoint2& Center, float Radius, int Segments, float StartAngle, float Sweep)
{
    // A negative count changes nothing. Zero segments give a single point at StartAngle.
    if (Segments < 0)
        return S_FALSE;
    // Made as long as the arc needs: the points are written, never past the polyline's end.
    if (const HRESULT r = TLinesData::SetPointCount(LineIndex, 2 * Segments + 1); Failed(r))
        return r;
    const int count = 2 * Segments + 1;
    for (int i = 0; i < count; ++i) {
        // Angles are in radians and step by Sweep / (2·Segments). The y term is subtracted, so
        // growing angles turn upward on screen. Example: Center (100,100), Radius 10, Segments 1,
        // Sweep π gives 3 points: (110,100), (100,90), (90,100).
        const double angle = StartAngle + i * static_cast<double>(Sweep) / std::max(2 * Segments, 1);
        const TGfxPoint2 p{static_cast<float>(std::lround(Center.X + Radius * std::cos(angle))),
                           static_cast<float>(std::lround(Center.Y - Radius * std::sin(angle)))};
        TLinesData::SetPoint(LineIndex, i, p);
    }
    AreaChanged();
    return S_OK;
}

HRESULT TLinesObject::SetCircle(int LineIndex, const TGfxPoint2& Center, float Radius, int Segments)
{
    // A full turn of 2π: n segments give 2n+1 points, and the last lands back on the first once
    // rounded, closing the circle.
    return SetArc(LineIndex, Center, Radius, Segments, 0, 6.2831855f);
}

HRESULT TLinesObject::DoInitialize()
{
    const HRESULT result = FLine.Create(Name(), Width(), LineStyles());
    if (Failed(result))
        Trace(*this, TEventType::Warning, "Failed to create Line: %s", std::string("no render thread"));
    return result;
}

HRESULT TLinesObject::DoFinalize()
{
    // Drops the resolved line, then lets go of the holder's reference to the record.
    FLine.Drop();
    FLine.SetLineData(nullptr);
    return S_OK;
}

HRESULT TLinesObject::BeforeDraw(int Index)
{
    // The base step runs first, but its result is returned only if the line resource, the device
    // and Begin all succeed. Begin blends for transparent or antialiased lines.
    const HRESULT inherited = TCustomSurfaceObject::BeforeDraw(Index);
    TGfxLine* line = FLine.Acquire();
    TGfxDevice* device = Renderer().Device();
    if (!line || !device)
        return E_FAIL;
    const TLineStyles styles = LineStyles();
    if (const HRESULT r = line->Begin(*device, styles.Contains(lsTransparent) || styles.Contains(lsAntiAlias)); Failed(r))
        return r;
    return inherited;
}

HRESULT TLinesObject::DoDraw(int)
{
    TGfxLine* line = FLine.Acquire();
    if (!line)
        return E_FAIL;
    // View pixels to the target's: the viewport starts at the view's area.
    const TPoint offset = View().GetMainViewPos({0, 0});
    HRESULT result = S_FALSE;
    // The lock is held for the whole loop, so no polyline changes in the middle of a draw. The
    // result is S_FALSE when nothing was drawn (all lines empty or failed) and S_OK once any line
    // draws.
    const std::lock_guard lock(FLinesLock);
    std::vector<TGfxPoint2> points;
    for (const auto& polyline : FLines) {
        if (polyline.Points.empty())
            continue;
        points.clear();
        for (const TGfxPoint2& p : polyline.Points)
            points.push_back({p.X + static_cast<float>(offset.X), p.Y + static_cast<float>(offset.Y)});
        if (Failed(line->Draw(points, polyline.Color)))
            Trace(*this, TEventType::Warning, "Failed to draw Line (#%d points)", static_cast<int>(points.size()));
        else
            result = S_OK;
    }
    return result;
}

HRESULT TLinesObject::AfterDraw(int)
{
    TGfxLine* line = FLine.Acquire();
    // With no line resource the result is E_FAIL; Drop runs in both cases.
    const HRESULT result = line ? line->End() : E_FAIL;
    FLine.Drop();
    return result;
}

HRESULT TLinesObject::ComputeViewArea(TRect& Rect)
{
    Rect = TRect{};
    bool any = false;
    const std::lock_guard lock(FLinesLock);
    for (const auto& polyline : FLines)
        for (const TGfxPoint2& p : polyline.Points) {
            const int x = static_cast<int>(p.X), y = static_cast<int>(p.Y);
            // The box holds every point, truncated to whole pixels: (1.5,2) and (10,-3) give
            // {1,-3,10,2}. A single point gives a zero-size rectangle; with no point at all, Rect
            // stays empty and the result is S_FALSE.
            Rect = any ? TRect{std::min(Rect.Left, x), std::min(Rect.Top, y), std::max(Rect.Right, x), std::max(Rect.Bottom, y)} : TRect{x, y, x, y};
            any = true;
        }
    return any ? S_OK : S_FALSE;
}

void TLinesObject::ComputeClipStatus()
{
    TCustomSurfaceObject::ComputeClipStatus();
    // A copy taken through Lines(), so the lock is not held while the view is queried.
    std::vector<TPolyline<TGfxPoint2>> lines = Lines();
    const bool anyPoint = std::any_of(lines.begin(), lines.end(), [](const auto& L) { return !L.Points.empty(); });
    // No point at all: nothing to draw anywhere.
    if (!anyPoint) {
        SetClipStatus(csOutside);
        return;
    }
    // Only refines a partial status, and only with coLinesArea set: any point outside the view's
    // area keeps it partial.
    if (ClipStatus() != csPartial || !ComputingOptions().Contains(coLinesArea))
        return;
    const TRect area = View().Area();
    for (const auto& polyline : lines)
        for (const TGfxPoint2& p : polyline.Points)
            if (!area.Contains(View().GetMainViewPos({static_cast<int>(p.X), static_cast<int>(p.Y)})))
                return;
    SetClipStatus(csInside);
}

// ---------------------------------------------------------------------------------------------------
// TBoxObject

HRESULT TBoxObject::SetBox(int BoxIndex, const TRect& Area)
{
    // Corners are normalized, so Area {10,20,0,5} gives left 0, right 10, top 5, bottom 20. The
    // fifth point repeats the first to close the outline. A bad box index fails here.
    const float left = static_cast<float>(std::min(Area.Left, Area.Right)), right = static_cast<float>(std::max(Area.Left, Area.Right));
    const float top = static_cast<float>(std::min(Area.Top, Area.Bottom)), bottom = static_cast<float>(std::max(Area.Top, Area.Bottom));
    if (const HRESULT r = TLinesData::SetPointCount(BoxIndex, 5); Failed(r))
        return r;
    const TGfxPoint2 corners[5] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}, {left, top}};
    for (int i = 0; i < 5; ++i)
        TLinesData::SetPoint(BoxIndex, i, corners[i]);
    AreaChanged();
    return S_OK;
}

int TBoxObject::GetBoxWidth(int BoxIndex) const
{
    // Corner 2 is opposite corner 0 in SetBox's order; for a line with fewer points, the missing
    // points read as default.
    return std::abs(GetPoint(BoxIndex, 2).X - GetPoint(BoxIndex, 0).X);
}

int TBoxObject::GetBoxHeight(int BoxIndex) const
{
    return std::abs(GetPoint(BoxIndex, 2).Y - GetPoint(BoxIndex, 0).Y);
}

HRESULT TBoxObject::SetBoxWidth(int BoxIndex, float Value)
{
    // Keeps the left edge: points 1 and 2 move to Value past points 0 and 3, so a negative Value
    // reaches to the left. Points 0 and 4 stay put, so the outline stays closed.
    if (GetPointCount(BoxIndex) < 5)
        return E_INVALIDARG;
    const TGfxPoint2 p0 = TLinesData::GetPoint(BoxIndex, 0), p3 = TLinesData::GetPoint(BoxIndex, 3);
    TLinesData::SetPoint(BoxIndex, 1, {p0.X + Value, p0.Y});
    return SetPoint(BoxIndex, 2, {p3.X + Value, p3.Y});
}

HRESULT TBoxObject::SetBoxHeight(int BoxIndex, float Value)
{
    // Keeps the top edge: points 2 and 3 move Value below points 1 and 0.
    if (GetPointCount(BoxIndex) < 5)
        return E_INVALIDARG;
    const TGfxPoint2 p0 = TLinesData::GetPoint(BoxIndex, 0), p1 = TLinesData::GetPoint(BoxIndex, 1);
    TLinesData::SetPoint(BoxIndex, 2, {p1.X, p1.Y + Value});
    return SetPoint(BoxIndex, 3, {p0.X, p0.Y + Value});
}

// ---------------------------------------------------------------------------------------------------
// TLinesArtefact

TLinesArtefact::TLinesArtefact(TScenery& Scenery) : TCustomArtefact(Scenery), TLinesData(Scenery.Renderer()) {}

TLinesArtefact::~TLinesArtefact() = default;

HRESULT TLinesArtefact::BoundsChanged(HRESULT Result)
{
    // Only exactly S_OK recomputes the probe: a sphere stays a sphere, and any other bounding type
    // becomes a box.
    if (Result != S_OK)
        return Result;
    TBoundProbe probe;
    if (Succeeded(ComputeOBoundProbe(OBoundProbe().BoundingType == btSphere ? btSphere : btBox, probe)))
        SetOBoundProbe(probe);
    return Result;
}

HRESULT TLinesArtefact::ComputeOBoundProbe(TBoundingType BoundingType, TBoundProbe& Probe)
{
    std::vector<TVector3> points;
    // Every polyline's points, flattened into one list from a locked copy.
    for (const auto& polyline : Lines())
        for (const TGfxVector3& p : polyline.Points)
            points.push_back({p.X, p.Y, p.Z});
    return ComputeBoundProbe(points, BoundingType, Probe);
}

void TLinesArtefact::ComputeClipStatus(TCustomView& View)
{
    TCustomArtefact::ComputeClipStatus(View);
    // Only refines a partial status, and only with frustum clipping and coLinesBoundProbes set.
    // Each point goes through the world matrix before the frustum test, and any point outside
    // keeps it partial.
    if (ClipStatus() != csPartial || !Clippings().Contains(cFrustum) || !ComputingOptions().Contains(coLinesBoundProbes))
        return;
    // The points where the view sees them: through the world matrix first.
    const TMatrix4& world = WorldSpaceTransformation();
    for (const auto& polyline : Lines())
        for (const TGfxVector3& p : polyline.Points)
            if (!View.IsInFrustum(Vec3TransformCoord({p.X, p.Y, p.Z}, world)))
                return;
    SetClipStatus(csInside);
}

HRESULT TLinesArtefact::ApplyWorldTransformation(TCustomView* View, const TMatrix4& World)
{
    if (!View || !Renderer().Device())
        return S_FALSE;
    // Kept for DrawLines. Without a view or a device the result is S_FALSE and the previous
    // transform stays.
    FTransform = TGfxMatrix{ToDeviceMatrix(World * View->ViewTransformation() * View->ProjectionTransformation())};
    return S_OK;
}

HRESULT TLinesArtefact::DoInitialize()
{
    if (const HRESULT r = TCustomArtefact::DoInitialize(); Failed(r))
        return r;
    const HRESULT result = FLine.Create(Name(), Width(), LineStyles());
    if (Failed(result))
        Trace(*this, TEventType::Warning, "Failed to create Line: %s", std::string("no render thread"));
    return result;
}

HRESULT TLinesArtefact::DoFinalize()
{
    FLine.Drop();
    FLine.SetLineData(nullptr);
    return TCustomArtefact::DoFinalize();
}

HRESULT TLinesArtefact::BeforeDraw(TCustomView*)
{
    TGfxLine* line = FLine.Acquire();
    TGfxDevice* device = Renderer().Device();
    if (!line || !device)
        return E_FAIL;
    // Unlike the 2D object, only lsTransparent turns on blending here, and the base BeforeDraw is
    // not called.
    return line->Begin(*device, LineStyles().Contains(lsTransparent));
}

HRESULT TLinesArtefact::DrawLines(bool Opaque)
{
    TGfxLine* line = FLine.Acquire();
    if (!line)
        return E_FAIL;
    HRESULT result = S_FALSE;
    const std::lock_guard lock(FLinesLock);
    for (const auto& polyline : FLines) {
        // Each pass draws only its share: the opaque pass takes lines whose top byte is 0xFF, and
        // the transparent pass takes the rest. A colour 0x80FF0000, for example, is drawn only in
        // the transparent pass.
        if (polyline.Points.empty() || ((polyline.Color >> 24) == 0xFF) != Opaque)
            continue;
        if (Failed(line->DrawTransform(polyline.Points, FTransform, polyline.Color)))
            Trace(*this, TEventType::Warning, "Failed to draw Line (#%d points)", static_cast<int>(polyline.Points.size()));
        else
            result = S_OK;
    }
    return result;
}

HRESULT TLinesArtefact::DoDraw(TCustomView*)
{
    return DrawLines(true);
}

HRESULT TLinesArtefact::DoDrawTransparent(TCustomView*, double)
{
    return DrawLines(false);
}

HRESULT TLinesArtefact::AfterDraw(TCustomView*)
{
    TGfxLine* line = FLine.Acquire();
    const HRESULT result = line ? line->End() : E_FAIL;
    // Drop runs even when End could not.
    FLine.Drop();
    return result;
}
