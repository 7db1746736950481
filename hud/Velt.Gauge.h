#pragma once
// Round dial gauges drawn from pictures: a dial, a hand turned about the dial's centre in proportion to the
// value, and optionally a digital read-out (LCD) or a strip of lamps (LEDs) lit and blinking by thresholds.
// A gauge rendering view draws a gauge into a texture of its own once each time its value changes.
//
// Built on any thread; values change and lamps blink on the render thread.

#include "Render.GraphicsView.h"
#include "Render.Sequencer.h"
#include "Render.Sprite.h"

#include <cstdint>
#include <memory>
#include <string>

class TGaugeHandSprite;

class TGaugeSprite : public TSpriteObject {
public:
    explicit TGaugeSprite(TCustomView& View);

    TBitmapSpriteElement& Background() const noexcept { return *FBackground; }
    TGaugeHandSprite* HandSprite() const noexcept { return FHandSprite; }
    // Takes the hand as a child of this gauge, which carries it along, turned for the present value.
    void SetHandSprite(std::unique_ptr<TGaugeHandSprite> Hand);
    float MinValue() const noexcept { return FMinValue; }
    void SetMinValue(float Value) noexcept { FMinValue = Value; }
    float MaxValue() const noexcept { return FMaxValue; }
    void SetMaxValue(float Value) noexcept { FMaxValue = Value; }
    float Value() const noexcept { return FValue; }
    // Clamped to the range; the same value again, or one that is not a number, changes nothing. Turns the
    // hand and tells the descendants.
    void SetValue(float Value);

protected:
    virtual void ValueChanged(float /*Value*/) {}

private:
    void TurnHand();
    TBitmapSpriteElement* FBackground = nullptr;
    TGaugeHandSprite* FHandSprite = nullptr;   // a child of this gauge
    float FMinValue = 0, FMaxValue = 1, FValue = 0;
};

// The hand: a sprite of the gauge's view, a child of the gauge, turning about its picture's centre from
// MinRotation at the gauge's minimum to MaxRotation at its maximum (radians).
class TGaugeHandSprite : public TSpriteObject {
public:
    explicit TGaugeHandSprite(TGaugeSprite& Gauge);
    TGaugeSprite& GaugeSprite() const noexcept { return FGaugeSprite; }
    TBitmapSpriteElement& Hand() const noexcept { return *FHand; }
    float MinRotation() const noexcept { return FMinRotation; }
    void SetMinRotation(float Value) noexcept { FMinRotation = Value; }
    float MaxRotation() const noexcept { return FMaxRotation; }
    void SetMaxRotation(float Value) noexcept { FMaxRotation = Value; }
    // A disabled gauge hides its hand.
    bool IsUnclipped() const override;

private:
    TGaugeSprite& FGaugeSprite;
    TBitmapSpriteElement* FHand = nullptr;
    float FMinRotation = 0, FMaxRotation = 6.2831855f;
};

// A gauge with a digital read-out over its dial.
class TLCDGaugeSprite : public TGaugeSprite {
public:
    explicit TLCDGaugeSprite(TCustomView& View);
    TFontSpriteElement& LCD() const noexcept { return *FLCD; }
    // Each shows the value at once in the new form: a gauge at its minimum reads "000", not nothing.
    std::uint8_t LCDSize() const noexcept { return FLCDSize; }
    void SetLCDSize(std::uint8_t Value);
    std::uint8_t Digit() const noexcept { return FDigit; }
    void SetDigit(std::uint8_t Value);

protected:
    void ValueChanged(float Value) override;

private:
    TFontSpriteElement* FLCD = nullptr;
    std::uint8_t FLCDSize = 0, FDigit = 0;
};

// The read-out of a value: fixed notation with 7 significant digits and Digit decimals, '.' whatever the
// locale; with a size, its first Size characters, padded on the left with '0' to Size.
std::string GaugeLCDText(float Value, std::uint8_t Digit, std::uint8_t Size);

enum TGaugeLEDState : std::uint8_t { lsOff, lsError, lsWarning, lsOk };   // the frames of the lamp strip

// The lamp a value lights: ok above OkValue, else none; warning at WarningValue or below; error at
// ErrorValue or below (the later test wins).
TGaugeLEDState GaugeLEDState(float Value, float OkValue, float WarningValue, float ErrorValue) noexcept;

// A gauge with a strip of lamps; the error lamp blinks every 500 ms, warning and ok stay lit.
class TLEDGaugeSprite : public TGaugeSprite {
public:
    explicit TLEDGaugeSprite(TCustomView& View);
    ~TLEDGaugeSprite() override;
    TBitmapFrameSpriteElement& LEDs() const noexcept { return *FLEDs; }
    float OkValue() const noexcept { return FOkValue; }
    void SetOkValue(float Value) noexcept { FOkValue = Value; }
    float WarningValue() const noexcept { return FWarningValue; }
    void SetWarningValue(float Value) noexcept { FWarningValue = Value; }
    float ErrorValue() const noexcept { return FErrorValue; }
    void SetErrorValue(float Value) noexcept { FErrorValue = Value; }
    TGaugeLEDState LEDState() const;
    void SetLEDState(TGaugeLEDState Value);

protected:
    void ValueChanged(float Value) override;
    HRESULT DoFinalize() override;

private:
    void Blink();
    TBitmapFrameSpriteElement* FLEDs = nullptr;
    float FOkValue = 0, FWarningValue = 0.25f, FErrorValue = 0.1f;
    // The blink event holds this weakly, and goes with the gauge.
    std::shared_ptr<TLEDGaugeSprite*> FSelf;
    TSequencerEventID FBlinkEvent = 0;
};

// How a gauge rendering view makes its gauge and its hand.
using TGaugeFactory = std::function<std::unique_ptr<TGaugeSprite>(TCustomView& View)>;
using TGaugeHandFactory = std::function<std::unique_ptr<TGaugeHandSprite>(TGaugeSprite& Gauge)>;

// A gauge drawn once into a texture of its dial's size each time its value changes; a sprite of another
// view shows the texture. The pictures come from the program's resources (PNG).
class TGaugeRenderingView : public TRenderingTextureView {
public:
    TGaugeRenderingView(TScenery& Scenery, const TGaugeFactory& GaugeClass, const std::string& GaugeBackgroundResourceName,
                        const TGaugeHandFactory& GaugeHandClass, const std::string& GaugeHandResourceName);
    TGaugeSprite& Gauge() const noexcept { return *FGauge; }
    float Value() const noexcept { return FGauge->Value(); }
    // Render thread: a value that changes the gauge draws it again at the next frame.
    void SetValue(float Value);
    // Draws the gauge at the next frame.
    void Update() { SetEnabled(true); }
    // Render thread: the times the gauge was drawn.
    std::uint64_t Renders() const noexcept { return FRenders; }

protected:
    HRESULT EndRender() override;

private:
    TGaugeSprite* FGauge = nullptr;   // owned by this view's surface objects
    std::uint64_t FRenders = 0;
};

// The texture of a picture of the program's resources, registered under its name; raises EGfxError when
// it cannot be loaded.
TTexture* GaugeTexture(TCustomView& View, const std::string& ResourceName);
// Element shows that picture, and alone holds it; raises EGfxError when it cannot be loaded.
void ShowGaugePicture(TBitmapSpriteElement& Element, const std::string& ResourceName);
