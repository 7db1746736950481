#pragma once
// Lines: 2-D polylines in a view's pixels (the HUD's markers, ladders and boxes) and 3-D polylines placed
// in the scene (waypoint lines), each object holding several polylines of their own colours, drawn through
// one registered line of its width and styles.
//
// The polylines have a lock of their own: another thread may move points or change colours while the
// render thread draws. An index outside the polylines or their points is refused with E_INVALIDARG, and
// read as nothing.

#include "Platform.Gfx.Line.h"
#include "Render.Resources.h"
#include "Render.Spacial.h"
#include "Render.Surface.h"

#include <mutex>
#include <vector>

enum TLineStyle { lsTransparent, lsAntiAlias, lsGL };
using TLineStyles = TEnumSet<TLineStyle, std::uint8_t>;
enum TLinesComputingOption { coLinesArea, coLinesBoundProbes };
using TLinesComputingOptions = TEnumSet<TLinesComputingOption, std::uint8_t>;

// The registered line an object draws with, and its record.
class TLineHolder {
public:
    explicit TLineHolder(TRenderer& Renderer) : FRenderer(Renderer) {}
    ~TLineHolder();
    TSharedResource* LineData() const;
    // Holds the new record once more and lets go of the old one.
    void SetLineData(TSharedResource* Value);
    // A line of its own, registered under Name and a fresh GUID.
    HRESULT Create(const std::string& Name, float Width, TLineStyles Styles);
    // The line while it draws (render thread), set by Acquire and dropped by Drop.
    TGfxLine* Acquire();
    void Drop() { FDrawing.reset(); }
    // Applies width and styles to the line when there is one.
    void Apply(float Width, TLineStyles Styles);

private:
    TRenderer& FRenderer;
    mutable std::mutex FLock;
    TSharedResource* FLineData = nullptr;
    std::shared_ptr<TDeviceResource> FDrawing;
};

// Polylines of points of type TPoint, each with a colour.
template <class TPoint>
struct TPolyline {
    TGfxColor Color = 0xFFFFFFFF;
    std::vector<TPoint> Points;
};

// What 2-D and 3-D lines objects share: the polylines, the line record, the width and the styles.
template <class TPoint>
class TLinesData {
public:
    explicit TLinesData(TRenderer& Renderer) : FLine(Renderer) {}
    int Count() const;
    // Growing adds opaque white polylines of DefaultPoints points.
    HRESULT SetCount(int Value, int DefaultPoints);
    TGfxColor GetColor(int Index) const;
    // A colour with alpha below 0xFF makes the object transparent from then on.
    HRESULT SetColor(int Index, TGfxColor Value);
    int GetPointCount(int Index) const;
    HRESULT SetPointCount(int Index, int Value);
    TPoint GetPoint(int LineIndex, int Index) const;
    HRESULT SetPoint(int LineIndex, int Index, const TPoint& Value);
    // Every polyline's colour; the styles stay as they are.
    void Colorize(TGfxColor Value);
    std::vector<TPolyline<TPoint>> Lines() const;

    float Width() const;
    TLineStyles LineStyles() const;
    // Stored, and applied to the line when there is one.
    void SetWidth(float Value);
    void SetLineStyles(TLineStyles Value);
    TLineHolder& Line() noexcept { return FLine; }

protected:
    bool ValidPoint(int LineIndex, int Index) const { return ValidLine(LineIndex) && Index >= 0 && Index < static_cast<int>(FLines[static_cast<size_t>(LineIndex)].Points.size()); }
    bool ValidLine(int Index) const { return Index >= 0 && Index < static_cast<int>(FLines.size()); }

    mutable std::mutex FLinesLock;
    std::vector<TPolyline<TPoint>> FLines;
    float FWidth = 1;
    TLineStyles FLineStyles;
    TLineHolder FLine;
};

class TLinesObject : public TCustomSurfaceObject, public TLinesData<TGfxPoint2> {
public:
    explicit TLinesObject(TCustomView& View);
    ~TLinesObject() override;

    HRESULT SetCount(int Value) { return MarkChanged(TLinesData::SetCount(Value, DefaultPointCount(Count()))); }
    HRESULT SetPointCount(int Index, int Value) { return MarkChanged(TLinesData::SetPointCount(Index, Value)); }
    // Read back truncated to whole pixels, as they were always read.
    TPoint GetPoint(int LineIndex, int Index) const;
    HRESULT SetPoint(int LineIndex, int Index, const TGfxPoint2& Value) { return MarkChanged(TLinesData::SetPoint(LineIndex, Index, Value)); }
    HRESULT AddPoint(int LineIndex, int Index, const TGfxPoint2& StartPoint, float XOffset, float YOffset);
    TLinesComputingOptions ComputingOptions() const noexcept { return TLinesComputingOptions(FComputingOptions.load()); }
    void SetComputingOptions(TLinesComputingOptions Value) noexcept { FComputingOptions.store(Value.Bits()); }

    // Points 0 … 2 Segments of the arc, the polyline made that long; a negative Segments writes nothing.
    // Angles in radians, counter-clockwise on the screen.
    HRESULT SetArc(int LineIndex, const TGfxPoint2& Center, float Radius, int Segments, float StartAngle, float Sweep);
    HRESULT SetCircle(int LineIndex, const TGfxPoint2& Center, float Radius, int Segments);

    void ComputeClipStatus() override;

protected:
    virtual int DefaultPointCount(int) const { return 0; }
    HRESULT MarkChanged(HRESULT Result);
    HRESULT DoInitialize() override;
    HRESULT DoFinalize() override;
    HRESULT BeforeDraw(int Index) override;
    HRESULT DoDraw(int Index) override;
    HRESULT AfterDraw(int Index) override;
    HRESULT ComputeViewArea(TRect& Rect) override;

private:
    std::atomic<std::uint8_t> FComputingOptions{0};
};

// A segment: polylines of two points.
class TLineObject : public TLinesObject {
public:
    using TLinesObject::TLinesObject;

protected:
    int DefaultPointCount(int) const override { return 2; }
};

// Closed rectangles: polylines of five points.
class TBoxObject : public TLinesObject {
public:
    using TLinesObject::TLinesObject;
    // The rectangle, put right way round, as top left, top right, bottom right, bottom left, top left.
    HRESULT SetBox(int BoxIndex, const TRect& Area);
    int GetBoxWidth(int BoxIndex) const;
    int GetBoxHeight(int BoxIndex) const;
    HRESULT SetBoxWidth(int BoxIndex, float Value);
    HRESULT SetBoxHeight(int BoxIndex, float Value);

protected:
    int DefaultPointCount(int) const override { return 5; }
};

class TLinesArtefact : public TCustomArtefact, public TLinesData<TGfxVector3> {
public:
    explicit TLinesArtefact(TScenery& Scenery);
    ~TLinesArtefact() override;

    HRESULT SetCount(int Value) { return BoundsChanged(TLinesData::SetCount(Value, DefaultPointCount(Count()))); }
    HRESULT SetPointCount(int Index, int Value) { return BoundsChanged(TLinesData::SetPointCount(Index, Value)); }
    HRESULT SetPoint(int LineIndex, int Index, const TGfxVector3& Value) { return BoundsChanged(TLinesData::SetPoint(LineIndex, Index, Value)); }
    TLinesComputingOptions ComputingOptions() const noexcept { return TLinesComputingOptions(FComputingOptions.load()); }
    void SetComputingOptions(TLinesComputingOptions Value) noexcept { FComputingOptions.store(Value.Bits()); }
    bool SharpTips() const noexcept { return FSharpTips; }
    void SetSharpTips(bool Value) noexcept { FSharpTips = Value; }

    void ComputeClipStatus(TCustomView& View) override;
    HRESULT ApplyWorldTransformation(TCustomView* View, const TMatrix4& World) override;

protected:
    virtual int DefaultPointCount(int) const { return 0; }
    // Recomputes the bound probe of its type.
    HRESULT BoundsChanged(HRESULT Result);
    HRESULT DoInitialize() override;
    HRESULT DoFinalize() override;
    HRESULT BeforeDraw(TCustomView* View) override;
    HRESULT DoDraw(TCustomView* View) override;
    HRESULT DoDrawTransparent(TCustomView* View, double AlphaBlendFactor) override;
    HRESULT AfterDraw(TCustomView* View) override;
    HRESULT ComputeOBoundProbe(TBoundingType BoundingType, TBoundProbe& Probe) override;

private:
    HRESULT DrawLines(bool Opaque);
    std::atomic<std::uint8_t> FComputingOptions{0};
    std::atomic<bool> FSharpTips{false};
    TGfxMatrix FTransform;   // render thread: World × View × Projection of the drawing view
};

class TLineArtefact : public TLinesArtefact {
public:
    using TLinesArtefact::TLinesArtefact;

protected:
    int DefaultPointCount(int) const override { return 2; }
};
