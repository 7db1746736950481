/*
 * Draws the pitch ladder into a texture view of its own and shows that texture through a sprite on
 * the main HUD layer. THUDPitchLadderRenderingView owns the horizon, rungs and labels, lays them
 * out from a TLadderSpan of texture height, scale and centre pitch, and draws only while Update
 * calls remain undrawn. THUDPitchLadderSprite adds that view to the scenery. Each frame it
 * recentres a clamped texture when the pitch drifts too far, then moves and turns the texture onto
 * the aircraft's nose. FSpan is read and written under FSpanLock.
 */
#include "Velt.HUD.PitchLadder.h"

#include "Platform.Gfx.Context.h"
#include "Platform.Gfx.Font.h"
#include "Render.Math.h"
#include "Render.Scenery.h"
#include "Render.Thread.h"
#include "Velt.HUD.Markers.h"
#include "Velt.HUD.View.h"

#include <cmath>
#include <numbers>

namespace {

// Count polylines of Points vertices each, whose points Align sets later.
std::unique_ptr<TLinesObject> LadderLines(TCustomView& View, const char* Name, float Width, int Count, int Points)
{
    auto lines = std::make_unique<TLinesObject>(View);
    lines->SetName(Name);
    lines->SetWidth(Width);
    lines->SetCount(Count);
    for (int i = 0; i < Count; ++i)
        lines->SetPointCount(i, Points);
    return lines;
}

} // namespace

THUDPitchLadderRenderingView::THUDPitchLadderRenderingView(TScenery& Scenery, THUDMainRenderingView& Main)
    : TRenderingTextureView(Scenery), FMain(Main), FWidth(Main.MainWidth())
{
    SetUpHUDLayer(*this, "HUD PitchLadder rendering view");
    SetArea({0, 0, FWidth, 0});
    // s is a fortieth of the texture width, and the font's size derives from it.
    const int s = FWidth / 40;
    const float scale = Main.HUD().ScaleFactor();

    auto text = std::make_unique<TSpriteObject>(*this);
    text->SetName("HUD PitchLadder Text Sprite");
    text->SetTransformationFlags({});
    text->IncludeDrawOption(sTransparent);
    FTextSprite = text.get();
    TRenderThread* thread = Renderer().RenderThread();
    TSharedResource* font = nullptr;
    // One font for every label: 2s high, s wide, bold, the HUD's monospaced face.
    if (!thread || Failed(thread->CreateFont("HUD PitchLadder Text Sprite " + FreshGuidText(), font, "Consolas", 2 * s, 700, false, 49, s)))
        throw EGfxError("Failed to create the pitch ladder's font");
    // 35 label pairs from -85° to +85° in 5° steps. In each pair the left label is right-aligned
    // and the right one left-aligned, so they flank the rung.
    for (int i = -17; i <= 17; ++i) {
        std::pair<TFontSpriteElement*, TFontSpriteElement*> label;
        for (const bool left : {true, false}) {
            auto& element = FTextSprite->NewElement<TFontSpriteElement>();
            element.SetFontData(font);
            element.SetFormat(left ? DT_RIGHT | DT_VCENTER : DT_LEFT | DT_VCENTER);
            element.SetText(std::to_string(5 * i) + "\u00b0");
            (left ? label.first : label.second) = &element;
        }
        FLabels.push_back(label);
    }
    thread->ReleaseFont(font);   // each element holds it
    AddHUDObject(*this, std::move(text));
    FHorizon = AddHUDObject(*this, LadderLines(*this, "HUD Horizon Line", static_cast<float>(HUDLineWidth(scale, 3)), 1, 2));
    // 68 three-point rungs, filled index by index from layout.Rungs in Align.
    FPitchLines = AddHUDObject(*this, LadderLines(*this, "HUD PitchLadder Lines", static_cast<float>(HUDLineWidth(scale, 2)), 68, 3));
}

THUDPitchLadderRenderingView::~THUDPitchLadderRenderingView() = default;

TLadderSpan THUDPitchLadderRenderingView::Span() const
{
    const std::lock_guard guard(FSpanLock);
    return FSpan;
}

void THUDPitchLadderRenderingView::Rebuild()
{
    // The span for the HUD's height and the camera's VFOV, limited by the largest texture allowed;
    // when there is none, the old texture and span stay.
    const std::optional<TLadderSpan> span =
        PitchLadderSpan(FMain.HUD().Height(), FMain.HUD().CameraView().VFOV(), TRenderingSurfaceView::MaxTargetSize);
    if (span) {
        try {
            CreateTargetTexture("HUD PitchLadder rendering texture", FWidth, span->Height);
            // FSpan changes only after the texture exists, so a failed creation leaves span and
            // texture matching.
            const std::lock_guard guard(FSpanLock);
            FSpan = *span;
        } catch (const EGfxError&) {
            // The previous texture stays, and the ladder is laid out on it again.
        }
    }
    // The sprite's bitmap is pointed again at the texture data, which CreateTargetTexture may have
    // replaced.
    if (FWorkBitmap)
        FWorkBitmap->SetTextureData(TextureData());
    Align(Span());
    Update();
}

void THUDPitchLadderRenderingView::Align(const TLadderSpan& Span)
{
    // Nothing is laid out until a texture height is known.
    if (Span.Height <= 0)
        return;
    constexpr double degree = std::numbers::pi / 180;
    // The layout takes pixels per degree and a centre in degrees, while the span holds them per
    // radian and in radians.
    const TPitchLadderLayout layout = PitchLadderLayout(FWidth, Span.Height, Span.PixelsPerRadian * degree, Span.CentrePitch / degree);
    SetPolyline(*FHorizon, 0, {layout.Horizon[0], layout.Horizon[1]});
    for (size_t i = 0; i < layout.Rungs.size(); ++i)
        SetPolyline(*FPitchLines, static_cast<int>(i), {layout.Rungs[i][0], layout.Rungs[i][1], layout.Rungs[i][2]});
    // FLabels' pairs are matched to layout.Labels by index.
    for (size_t i = 0; i < FLabels.size(); ++i) {
        FLabels[i].first->SetTextArea(layout.Labels[i].Left);
        FLabels[i].second->SetTextArea(layout.Labels[i].Right);
    }
}

void THUDPitchLadderRenderingView::Recentre(double Pitch)
{
    TLadderSpan span;
    {
        // The pitch is set and the span copied under one lock, so Span() never sees a half update;
        // Align then works on the copy outside the lock.
        const std::lock_guard guard(FSpanLock);
        FSpan.CentrePitch = Pitch;
        span = FSpan;
    }
    Align(span);
    Update();
}

void THUDPitchLadderRenderingView::SetColor(TGfxColor Value)
{
    FTextSprite->Colorize(Value);
    FHorizon->Colorize(Value);
    FPitchLines->Colorize(Value);
    Update();
}

HRESULT THUDPitchLadderRenderingView::BeginRender()
{
    // The update count before drawing. EndRender disables the view only when no Update has come
    // since, so a change made during rendering is drawn next frame.
    FUpdatesDrawn = FUpdates.load();
    return TRenderingTextureView::BeginRender();
}

HRESULT THUDPitchLadderRenderingView::EndRender()
{
    const HRESULT result = TRenderingTextureView::EndRender();
    if (FUpdates.load() == FUpdatesDrawn)
        SetEnabled(false);
    return result;
}

THUDPitchLadderSprite::THUDPitchLadderSprite(THUDMainRenderingView& Main) : TSpriteObject(Main), FMain(Main)
{
    SetName("HUD PitchLadder Sprite");
    IncludeDrawOption(sTransparent);
    SetTransformationFlags({});
    auto view = std::make_unique<THUDPitchLadderRenderingView>(Main.Scenery(), Main);
    FRenderingView = view.get();
    // Registered before the main layer: each frame the ladder's texture is drawn before it is shown.
    if (Failed(Main.Scenery().AddView(false, std::move(view))))
        throw EGfxError("Failed to add the pitch ladder's view to the scenery");
    FWorkBitmap = &NewElement<TBitmapSpriteElement>();
    FRenderingView->SetWorkBitmap(FWorkBitmap);
}

HRESULT THUDPitchLadderSprite::ComputeLocalTransformation(TMatrix4& Matrix)
{
    // With no drone the ladder keeps its last placement.
    if (TCustomSpacialObject* drone = Drone()) {
        const TVector3 attitude = drone->Orientation();   // pitch, yaw, roll
        TCustomView& camera = FMain.HUD().CameraView();
        const TRect area = camera.Area();
        const TRenderViewport viewport{double(area.Left), double(area.Top), double(area.Width()), double(area.Height()), 0, 1};
        // Projecting the drone's forward axis through the camera gives the nose's screen point,
        // which is then mapped onto the main layer.
        const TVector3 nose = Vec3Project({0, 0, 1}, viewport, camera.ProjectionTransformation(), camera.ViewTransformation(),
                                          drone->WorldSpaceTransformation());
        const std::optional<TPoint> place = FMain.ToMainLayer(nose.x, nose.y);
        TLadderSpan span = FRenderingView->Span();
        // A texture cut short by the device's limit is drawn again around the pitch before the pitch's
        // rung, or any rung the main layer shows about the nose (half its diagonal away), leaves it. This
        // frame draws it: the ladder's view draws before the main layer.
        const double reach = std::hypot(FMain.MainWidth(), FMain.MainHeight()) / 2;
        if (const std::optional<double> centre = PitchLadderCentre(span, LadderPitch(attitude.x), reach)) {
            FRenderingView->Recentre(*centre);
            span = FRenderingView->Span();
        }
        // A nose that cannot be placed leaves the ladder where it was.
        if (place && span.Height > 0)
            if (const auto placement = PitchLadderPlacement(attitude.x, attitude.z, *place, FWorkBitmap->Size().cx, span)) {
                SetPosition(placement->Position);
                SetRotationCenter(placement->RotationCenter);
                SetRotation(placement->Rotation);
            }
    }
    return TSpriteObject::ComputeLocalTransformation(Matrix);
}
