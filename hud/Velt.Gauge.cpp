/*
 * Builds picture gauges and draws them into textures. Pictures are loaded from the program's
 * resources and given to sprite elements. A gauge clamps each new value, turns its hand by the
 * value's share of the range, and passes the value to the LCD or LED subclass through
 * ValueChanged. An LED gauge also blinks its error lamp from a sequencer event that it removes on
 * finalize. A rendering view holds one gauge and is enabled for one frame at a time: Update turns
 * it on and EndRender turns it off.
 */
#include "Velt.Gauge.h"

#include "Platform.Gfx.Context.h"
#include "Quelm.Resources.h"
#include "Render.Scenery.h"
#include "Render.Thread.h"
#include "Velt.HUD.View.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

TTexture* GaugeTexture(TCustomView& View, const std::string& ResourceName)
{
    TRenderThread* thread = View.Renderer().RenderThread();
    TTexture* texture = nullptr;
    if (thread && Succeeded(thread->LoadTextureFromResource(ProgramResources(), ResourceName, texture)))
        return texture;
    if (texture)
        thread->ReleaseTexture(texture);   // the entry made for it, empty
    throw EGfxError("Failed to load the gauge picture \"" + ResourceName + "\"");
}

// The element holds the texture, the registry no longer.
void ShowGaugePicture(TBitmapSpriteElement& Element, const std::string& ResourceName)
{
    TTexture* texture = GaugeTexture(Element.SpriteObject().View(), ResourceName);
    TRenderThread* thread = Element.SpriteObject().View().Renderer().RenderThread();
    // If SetTextureData throws, the loading reference is still released before the exception goes
    // on.
    try {
        Element.SetTextureData(texture);
    } catch (...) {
        thread->ReleaseTexture(texture);
        throw;
    }
    thread->ReleaseTexture(texture);
}

// ---------------------------------------------------------------------------------------------------
// TGaugeSprite and its hand

TGaugeSprite::TGaugeSprite(TCustomView& View) : TSpriteObject(View)
{
    SetName("Gauge");
    IncludeDrawOption(sTransparent);
    FBackground = &NewElement<TBitmapSpriteElement>();
}

void TGaugeSprite::SetHandSprite(std::unique_ptr<TGaugeHandSprite> Hand)
{
    FHandSprite = Hand.get();
    if (Failed(AddChild(false, std::move(Hand))))
        throw EGfxError("Failed to give \"" + Name() + "\" its hand");
    // Turned at once, so a value set before the hand arrived is shown right away.
    TurnHand();
}

void TGaugeSprite::TurnHand()
{
    if (!FHandSprite)
        return;
    const float range = FMaxValue - FMinValue;
    // A zero range puts the hand at MinRotation. With range 0..100, value 25 and rotations 0..2π,
    // the share is 0.25 and the rotation π/2.
    const float share = range != 0 ? (FValue - FMinValue) / range : 0;
    FHandSprite->SetRotation(FHandSprite->MinRotation() + (FHandSprite->MaxRotation() - FHandSprite->MinRotation()) * share);
}

void TGaugeSprite::SetValue(float Value)
{
    // A value that is not a number would be stored for ever as "changed", and turn the hand by NaN.
    if (!std::isfinite(Value))
        return;
    // The bounds may come in either order. With Min 10 and Max 0, the value 12 becomes 10.
    const float v = std::clamp(Value, std::min(FMinValue, FMaxValue), std::max(FMinValue, FMaxValue));
    // Compared after clamping: a value beyond the range that clamps to the bound already held
    // changes nothing and calls no ValueChanged.
    if (v == FValue)
        return;
    FValue = v;
    TurnHand();
    ValueChanged(v);
}

TGaugeHandSprite::TGaugeHandSprite(TGaugeSprite& Gauge) : TSpriteObject(Gauge.View()), FGaugeSprite(Gauge)
{
    SetName("Gauge hand");
    TSurfaceTransformations flags = Placement().TransformationFlags;
    flags.Include(stCenteredRotation);   // about the centre of its picture, which is the dial's
    SetTransformationFlags(flags);
    IncludeDrawOption(sTransparent);
    // Placed relative to the gauge's Z once, at construction; a later change of the gauge's Z does
    // not move the hand.
    SetZ(Gauge.Z() - 10);
    FHand = &NewElement<TBitmapSpriteElement>();
}

bool TGaugeHandSprite::IsUnclipped() const
{
    // Besides its own clipping, the hand is drawn only while the gauge is enabled.
    return TSpriteObject::IsUnclipped() && FGaugeSprite.Enabled();
}

// ---------------------------------------------------------------------------------------------------
// The read-out and the lamps

std::string GaugeLCDText(float Value, std::uint8_t Digit, std::uint8_t Size)
{
    // 7 significant digits, then Digit decimals, with '.' whatever the process's locale.
    char text[128];
    // Scientific notation with 6 decimals rounds to 7 significant digits; reading it back gives
    // the rounded double. For example, 123.456789f gives "1.234568e+02", then 123.4568, and with
    // Digit 2 the text "123.46".
    const auto rounded = std::to_chars(text, text + sizeof text, static_cast<double>(Value), std::chars_format::scientific, 6);
    double seven = 0;
    std::from_chars(text, rounded.ptr, seven);
    const auto fixed = std::to_chars(text, text + sizeof text, seven, std::chars_format::fixed, Digit);
    // If the fixed form does not fit the buffer, the text is empty.
    std::string result(text, fixed.ec == std::errc() ? fixed.ptr : text);
    if (Size == 0)
        return result;
    // The text is cut on the right first and then padded on the left. With Size 3, 1234 becomes
    // "123", and 0 with Digit 0 becomes "0" and then "000".
    result.resize(std::min<size_t>(result.size(), Size));
    return std::string(Size - result.size(), '0') + result;
}

TLCDGaugeSprite::TLCDGaugeSprite(TCustomView& View) : TGaugeSprite(View)
{
    FLCD = &NewElement<TFontSpriteElement>();
    FLCD->SetName("LCD");
    FLCD->SetZ(Background().Z() - 1);
}

void TLCDGaugeSprite::ValueChanged(float Value)
{
    FLCD->SetText(GaugeLCDText(Value, FDigit, FLCDSize));
}

void TLCDGaugeSprite::SetLCDSize(std::uint8_t Value)
{
    FLCDSize = Value;
    ValueChanged(this->Value());
}

void TLCDGaugeSprite::SetDigit(std::uint8_t Value)
{
    FDigit = Value;
    ValueChanged(this->Value());
}

TGaugeLEDState GaugeLEDState(float Value, float OkValue, float WarningValue, float ErrorValue) noexcept
{
    // With the defaults (ok 0, warning 0.25, error 0.1), 0.5 lights ok, 0.2 warning and 0.05
    // error. The value 0 also lights error, because 0.1 ≥ 0.
    TGaugeLEDState state = Value > OkValue ? lsOk : lsOff;
    if (WarningValue >= Value)
        state = lsWarning;
    if (ErrorValue >= Value)
        state = lsError;
    return state;
}

TLEDGaugeSprite::TLEDGaugeSprite(TCustomView& View) : TGaugeSprite(View), FSelf(std::make_shared<TLEDGaugeSprite*>(this))
{
    FLEDs = &NewElement<TBitmapFrameSpriteElement>();
    FLEDs->SetName("LEDs");
    FLEDs->SetRowCount(4);
    FLEDs->SetLineCount(1);
    FLEDs->SetZ(Background().Z() - 1);
    SetLEDState(lsOff);
    TSequencerEventRequest blink;
    blink.Method = [self = std::weak_ptr(FSelf)](void*) {
        if (const auto alive = self.lock())
            (*alive)->Blink();
    };
    blink.Interval = 500;
    blink.Delay = -1;   // the first one interval after creation
    blink.Duration = -1;
    blink.RelativeTimer = true;
    // The sequencer writes the event's id into FBlinkEvent, which DoFinalize needs in order to
    // remove it.
    View.Scenery().AddSequencerEvent(true, blink, FBlinkEvent);
}

TLEDGaugeSprite::~TLEDGaugeSprite() = default;

HRESULT TLEDGaugeSprite::DoFinalize()
{
    // While the scenery lives: its sequencer forgets the blink with the gauge.
    if (FBlinkEvent)
        View().Scenery().RemoveSequencerEvent(true, std::exchange(FBlinkEvent, 0));
    return TGaugeSprite::DoFinalize();
}

TGaugeLEDState TLEDGaugeSprite::LEDState() const
{
    // The frame column is the state; the clamp keeps any frame index within the four enum values.
    return static_cast<TGaugeLEDState>(std::clamp(FLEDs->FrameIndex().X, 0, 3));
}

void TLEDGaugeSprite::SetLEDState(TGaugeLEDState Value)
{
    FLEDs->SetFrameIndex({Value, 0});
}

void TLEDGaugeSprite::ValueChanged(float Value)
{
    SetLEDState(GaugeLEDState(Value, FOkValue, FWarningValue, FErrorValue));
}

void TLEDGaugeSprite::Blink()
{
    // The error lamp goes dark and comes back; warning and ok stay lit.
    switch (LEDState()) {
    // After the dark phase the lamp is worked out again from the value, so error comes back only
    // while the value still calls for it.
    case lsOff: ValueChanged(this->Value()); break;
    case lsError: SetLEDState(lsOff); break;
    case lsWarning:
    case lsOk: break;
    }
}

// ---------------------------------------------------------------------------------------------------
// TGaugeRenderingView

TGaugeRenderingView::TGaugeRenderingView(TScenery& Scenery, const TGaugeFactory& GaugeClass, const std::string& GaugeBackgroundResourceName,
                                         const TGaugeHandFactory& GaugeHandClass, const std::string& GaugeHandResourceName)
    : TRenderingTextureView(Scenery)
{
    SetUpHUDLayer(*this, "Gauge rendering view");
    std::unique_ptr<TGaugeSprite> gauge = GaugeClass(*this);
    // The raw pointer is kept before the gauge is moved into the view's objects, which own it from
    // then on.
    FGauge = gauge.get();
    ShowGaugePicture(gauge->Background(), GaugeBackgroundResourceName);
    std::unique_ptr<TGaugeHandSprite> hand = GaugeHandClass(*gauge);
    ShowGaugePicture(hand->Hand(), GaugeHandResourceName);
    gauge->SetHandSprite(std::move(hand));
    // Read before the gauge is moved away; the target texture gets the dial picture's size.
    const TSize size = FGauge->Background().Size();
    AddHUDObject(*this, std::move(gauge));
    CreateTargetTexture("Gauge rendering texture " + FreshGuidText(), size.cx, size.cy);
    Update();
}

void TGaugeRenderingView::SetValue(float Value)
{
    const float before = FGauge->Value();
    FGauge->SetValue(Value);
    // Compared after clamping, so a value that leaves the gauge as it was causes no redraw.
    if (FGauge->Value() != before)
        Update();
}

HRESULT TGaugeRenderingView::EndRender()
{
    const HRESULT result = TRenderingTextureView::EndRender();
    ++FRenders;
    SetEnabled(false);   // drawn once, until the value changes
    return result;
}
