#pragma once
// The panel instruments of the HUD layer: the heading tape along the top, the speed tape on the left, the
// altitude tape with the vertical speed on the right, the camera's field-of-view box at the bottom and the
// texts in the corners. Each is a sprite of the HUD layer holding its texts; its lines and boxes are objects
// of the same layer. Their geometry is fixed at construction, from the HUD's size and panels; they read the
// aircraft once a frame on the render thread (Velt.HUD.Panels holds the numbers and texts).
//
// Built on the thread that builds the HUD; the aircraft is set before the first frame. Only the GPS text
// takes values from another thread (the GPS sensor's): they are stored whole and read by the render thread.

#include "Render.Lines.h"
#include "Render.Sprite.h"
#include "Velt.HUD.Panels.h"
#include "Velt.World.Drone.h"

#include <atomic>
#include <limits>
#include <string>
#include <vector>

class THUDRenderingView;
class TRenderThread;

// A sprite of the HUD layer, drawn in the layer's own pixels.
class TCustomHUDSpriteObject : public TSpriteObject {
public:
    TCustomHUDSpriteObject(THUDRenderingView& HUD, const char* Name);
    ~TCustomHUDSpriteObject() override;
    THUDRenderingView& HUD() const noexcept { return FHUD; }
    TAircraftDroneMesh* Drone() const noexcept { return FDrone.load(); }
    // The aircraft the instrument reads; not owned.
    void SetDrone(TAircraftDroneMesh* Value) noexcept { FDrone.store(Value); }

protected:
    // A lines object of the HUD layer, Round(ScaleFactor x K) pixels wide, with Count polylines of Points
    // points.
    template <class T>
    T* AddLines(const char* Name, int K, int Count, int Points);
    // A text of this sprite, named, in the HUD's monospaced face at the proportions its layouts were made
    // for (letters 0.47 of the line's height wide, 1,126 units on a cell of 2,398): a face that stands in
    // for it with wider letters would push the longest texts out of their areas.
    TFontSpriteElement& AddText(const char* Name, TRect Area, int FontHeight, int Weight, std::uint32_t Format, int PitchAndFamily = 49);
    // A text in a font this instrument shares between its texts.
    TFontSpriteElement& AddText(const char* Name, TRect Area, TSharedResource* Font, std::uint32_t Format);
    // A font shared by this instrument's texts, held until the instrument goes.
    TSharedResource* SharedFont(int Height, int Width, int Weight, int PitchAndFamily = 49);
    // Colours the texts and each lines object given.
    void ColorizeAll(TGfxColor Value, std::initializer_list<TLinesObject*> Lines);

private:
    THUDRenderingView& FHUD;
    std::atomic<TAircraftDroneMesh*> FDrone{nullptr};
    TRenderThread* FThread = nullptr;
    std::vector<TSharedResource*> FFonts;
};

// The date, time, position and satellites, top right.
class TGPSInfoObject : public TCustomHUDSpriteObject {
public:
    explicit TGPSInfoObject(THUDRenderingView& HUD);
    // Any thread: the GPS solution, stored at once as a whole; the render thread writes the text.
    void SetSatellites(std::uint8_t Usable, std::uint8_t Used, std::uint8_t InView, TGPSFixType Fix) noexcept;
    // The mesh whose position and time are shown.
    void SetTarget(TMobileMesh* Value) noexcept { FTarget.store(Value); }
    std::string Text() const { return FInfos->Text(); }

protected:
    HRESULT DoDraw(int Index) override;

private:
    TFontSpriteElement* FInfos = nullptr;
    std::atomic<TMobileMesh*> FTarget{nullptr};
    std::atomic<std::uint32_t> FSatellites{0};   // usable, used, in view, fix: a byte each
};

// The mode, Mach number, load factor, bank and angle of attack, bottom left.
class TOperatingModeInfoObject : public TCustomHUDSpriteObject {
public:
    explicit TOperatingModeInfoObject(THUDRenderingView& HUD);
    std::string Text() const { return FInfos->Text(); }

protected:
    HRESULT DoDraw(int Index) override;

private:
    TFontSpriteElement* FInfos = nullptr;
};

// The fuel and the next waypoint, bottom right.
class TFlightModeInfoObject : public TCustomHUDSpriteObject {
public:
    explicit TFlightModeInfoObject(THUDRenderingView& HUD);
    std::string Text() const { return FInfos->Text(); }

protected:
    HRESULT DoDraw(int Index) override;

private:
    TFontSpriteElement* FInfos = nullptr;
};

// The heading tape along the top, with the course and route markers, and the heading text top left.
class TCompassObject : public TCustomHUDSpriteObject {
public:
    explicit TCompassObject(THUDRenderingView& HUD);
    void SetColor(TGfxColor Value);
    const TCompassGeometry& Geometry() const noexcept { return FGeometry; }
    std::string InfoText() const { return FInfos ? FInfos->Text() : std::string(); }

protected:
    HRESULT DoInitialize() override;
    HRESULT ComputeLocalTransformation(TMatrix4& Matrix) override;

private:
    void LayOut();
    TCompassGeometry FGeometry;
    double FLastHeading = std::numeric_limits<double>::quiet_NaN();   // none laid out yet
    TGfxColor FColor = 0xFF00FF00;
    TSharedResource* FFont = nullptr;
    TFontSpriteElement* FInfos = nullptr;
    TLinesObject *FStaticLines = nullptr, *FGraduationLines = nullptr, *FCourseMarker = nullptr, *FRouteMarker = nullptr;
    std::vector<TFontSpriteElement*> FGraduationTexts;
};

// What the speed and altitude tapes share: the graduations and labels laid out again when the value
// moves by more than 0.1, the value's box, and the markers beside the tape.
class TCustomHUDTapeObject : public TCustomHUDSpriteObject {
public:
    using TCustomHUDSpriteObject::TCustomHUDSpriteObject;
    const TTapeGeometry& Geometry() const noexcept { return FGeometry; }
    // Display settings, before the tape is initialized: the range shown (km/h or m).
    void SetRange(float Value) noexcept { FRange.store(Value); }
    // Render thread, after initialization: the graduation lines and labels made for the range.
    int GraduationCount() const { return FGraduationLines ? FGraduationLines->Count() : 0; }
    int LabelCount() const noexcept { return static_cast<int>(FGraduationTexts.size()); }
    std::string ValueText() const { return FValueText ? FValueText->Text() : std::string(); }

protected:
    HRESULT DoInitialize() override;
    // The value followed (m/s, m), the tape's unit in it (km/h: 3.6), the tape's steps for the range.
    virtual double Value() = 0;
    virtual double Scale() const noexcept { return 1; }
    virtual TTapeSteps Steps(double Range, bool HasDrone) const = 0;
    // Lays the tape out for the value when it moved by more than 0.1; true when the value's box must show
    // FLast anew. An unknown value leaves the tape where it was and shows as dashes in the box.
    bool Follow();
    // Where a value in the tape's unit stands, for the value laid out.
    std::optional<TPoint> Tick(double Value) const noexcept { return TapeTick(FGeometry, FLast * Scale(), Value); }
    // A marker at a value of the tape: its letter's area (x offset from the tick, in s) and its segment. None
    // while the tape's own value is unknown: the tape no longer says where anything stands.
    void PlaceMarker(TLineObject* Line, TFontSpriteElement* Letter, std::optional<double> At, int LetterX, int SegmentX);

    TTapeGeometry FGeometry;
    std::atomic<double> FRange{0};
    // The value laid out; none yet at first, so that the first frame lays the tape out whatever it reads
    // (-1, a value an altitude can take, cannot stand for "none").
    double FLast = std::numeric_limits<double>::quiet_NaN();
    bool FUnknown = false;   // the box shows dashes
    TGfxColor FColor = 0xFF00FF00;
    TSharedResource *FFont = nullptr, *FBoldFont = nullptr, *FBigFont = nullptr;
    TFontSpriteElement* FValueText = nullptr;
    TLinesObject *FStaticLines = nullptr, *FValueBox = nullptr, *FGraduationLines = nullptr;
    std::vector<TFontSpriteElement*> FGraduationTexts;
};

// The speed tape on the left, in km/h, with the indicated air speed above and the ground speed below.
class TSpeedIndicatorObject : public TCustomHUDTapeObject {
public:
    explicit TSpeedIndicatorObject(THUDRenderingView& HUD);
    void SetColor(TGfxColor Value);

protected:
    HRESULT ComputeLocalTransformation(TMatrix4& Matrix) override;
    double Value() override;
    double Scale() const noexcept override { return 3.6; }
    TTapeSteps Steps(double Range, bool HasDrone) const override { return SpeedTapeSteps(Range, HasDrone); }

private:
    TFontSpriteElement *FIndicatedAirSpeed = nullptr, *FGroundSpeed = nullptr, *FStallSpeed = nullptr;
    TBoxObject *FIndicatedAirSpeedBox = nullptr, *FGroundSpeedBox = nullptr;
    TLineObject* FStallSpeedMarker = nullptr;
};

// The altitude tape on the right, in metres, with the radar altitude above and the vertical speed below.
class TAltimeterObject : public TCustomHUDTapeObject {
public:
    explicit TAltimeterObject(THUDRenderingView& HUD);
    void SetColor(TGfxColor Value);
    // Display settings: the vertical speed that fills half the tape (m/s); 0 or less is taken as 5.
    void SetVerticalSpeedRange(float Value) noexcept { FVerticalSpeedRange = Value; }

protected:
    HRESULT ComputeLocalTransformation(TMatrix4& Matrix) override;
    double Value() override;
    TTapeSteps Steps(double Range, bool HasDrone) const override { return AltitudeTapeSteps(Range, HasDrone); }

private:
    std::atomic<float> FVerticalSpeedRange{5};
    TFontSpriteElement *FRadarAltimeter = nullptr, *FVariometer = nullptr, *FCeilingAltitude = nullptr, *FGroundAltitude = nullptr;
    TBoxObject *FRadarAltimeterBox = nullptr, *FVariometerBox = nullptr;
    TLineObject *FCeilingAltitudeMarker = nullptr, *FGroundAltitudeMarker = nullptr;
    TLinesObject* FVariometerArrow = nullptr;
};

// The camera's field of view at the bottom: where the HUD's camera looks, relative to the aircraft.
class TCameraSpaceObject : public TCustomHUDSpriteObject {
public:
    explicit TCameraSpaceObject(THUDRenderingView& HUD);
    void SetColor(TGfxColor Value);
    std::string Text() const { return FInfos->Text(); }

protected:
    HRESULT ComputeLocalTransformation(TMatrix4& Matrix) override;

private:
    TRect FArea;
    TFontSpriteElement* FInfos = nullptr;
    TBoxObject *FStaticBox = nullptr, *FCameraSpace = nullptr;
};
