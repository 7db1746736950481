#pragma once
// The on-board camera: a view of the world whose field of view follows its lens (sensor size, focal length,
// aspect ratio) and the part of the picture the video cuts away. It draws nothing itself: the HUD views
// take its place and its field of view, and the video view behind them is kept at the same field of view.

#include "Render.View.h"
#include "Velt.OpticalFormat.h"

#include <atomic>
#include <mutex>

// The sensor's diagonal in metres; 0 for ofUnknown.
double SensorDiagonal(TOpticalFormat Format) noexcept;

// The vertical field of view in radians of a lens: the sensor's height (from its diagonal and the aspect
// ratio) less the overscan's share, seen at the focal length. 0 when the values give none.
float ComputeLensVFOV(TOpticalFormat Format, float AspectRatio, float Focal, float Overscan) noexcept;

class TCameraView : public TCustomView {
public:
    explicit TCameraView(TScenery& Scenery);

    TOpticalFormat OpticalFormat() const noexcept { return FOpticalFormat.load(); }
    float Overscan() const noexcept { return FOverscan.load(); }          // percent of the picture cut away
    float Focal() const noexcept { return FFocal.load(); }                // metres
    float AspectRatio() const noexcept { return FAspectRatio.load(); }    // width / height
    TCustomView* VideoView() const noexcept { return FVideoView.load(); }

    // Each stores a changed value and sets the field of view from the lens. A value no lens has (a focal
    // length or an aspect ratio of 0 or less, an overscan outside [0, 100), anything not finite) is refused
    // with E_INVALIDARG; an unknown format is stored but leaves the field of view as it was.
    HRESULT SetOpticalFormat(TOpticalFormat Value);
    HRESULT SetOverscan(float Value);
    HRESULT SetFocal(float Value);
    HRESULT SetAspectRatio(float Value);
    // The view that shows the video behind the scene, kept at this camera's field of view; not owned: its
    // owner sets nullptr here before the view goes.
    void SetVideoView(TCustomView* Value);

    float ComputeVFOV() const noexcept;
    HRESULT SetVFOV(double Value) override;

protected:
    virtual void UpdateVideoView(TCustomView* Video);

private:
    void LensChanged();
    // Stores a changed value (compared in units of 1 / Scale) and sets the field of view from the lens.
    HRESULT ChangeLens(std::atomic<float>& Field, float Value, float Scale);
    // A lens value, the field of view computed from all four, and its setting, in one step: two writers
    // never leave the view computed from a value since replaced.
    std::mutex FLensLock;
    std::atomic<TOpticalFormat> FOpticalFormat{ofUnknown};
    std::atomic<float> FOverscan{0}, FFocal{0.0036f}, FAspectRatio{1.3333334f};
    std::atomic<TCustomView*> FVideoView{nullptr};
};
