#include "Velt.World.Camera.h"

#include <algorithm>
#include <cmath>

namespace {

// Equal as the lens values are compared: relative to the smaller magnitude, never finer than 1e-4.
bool SameLensValue(float A, float B) noexcept
{
    return std::abs(A - B) <= std::max(std::min(std::abs(A), std::abs(B)) * 1e-4f, 1e-4f);
}

} // namespace

double SensorDiagonal(TOpticalFormat Format) noexcept
{
    switch (Format) {
    case of1_6: return 0.003;
    case of1_4: return 0.004;
    case of1_36: return 0.005;
    case of1_32: return 0.005678;
    case of1_3: return 0.006;
    case of1_27: return 0.00672;
    case of1_25: return 0.00718;
    case of1_23: return 0.0077;
    case of1_2: return 0.008;
    case of1_18: return 0.008932;
    case of2_3: return 0.011;
    case of1_1: return 0.016;
    case of4_3: return 0.0216;
    case ofUnknown: break;
    }
    return 0;
}

float ComputeLensVFOV(TOpticalFormat Format, float AspectRatio, float Focal, float Overscan) noexcept
{
    const float d = static_cast<float>(SensorDiagonal(Format));
    if (d <= 0 || !(AspectRatio > 0) || !(Focal > 0) || !(Overscan >= 0 && Overscan < 100))
        return 0;
    // The overscan is the part of the picture the video cuts away: what is shown is a smaller share of
    // the sensor, seen at the same focal length, so the view narrows.
    const float height = std::sqrt(d * d / (AspectRatio * AspectRatio + 1)) * (1 - Overscan / 100);
    return 2 * std::atan(height / (2 * Focal));
}

TCameraView::TCameraView(TScenery& Scenery) : TCustomView(Scenery)
{
    SetName("Camera");
}

float TCameraView::ComputeVFOV() const noexcept
{
    return ComputeLensVFOV(OpticalFormat(), AspectRatio(), Focal(), Overscan());
}

void TCameraView::LensChanged()
{
    // A lens that gives no field of view (an unknown format) keeps the one the camera has.
    if (const float vfov = ComputeVFOV(); vfov > 0)
        SetVFOV(vfov);
}

HRESULT TCameraView::SetOpticalFormat(TOpticalFormat Value)
{
    if (Value > of4_3)
        return E_INVALIDARG;
    const std::lock_guard lock(FLensLock);
    if (FOpticalFormat.exchange(Value) == Value)
        return S_FALSE;
    LensChanged();
    return S_OK;
}

HRESULT TCameraView::SetOverscan(float Value)
{
    if (!(Value >= 0 && Value < 100))
        return E_INVALIDARG;
    return ChangeLens(FOverscan, Value, 1);
}

HRESULT TCameraView::SetFocal(float Value)
{
    if (!(Value > 0) || !std::isfinite(Value))
        return E_INVALIDARG;
    // Compared in millimetres: in metres the floor of 1e-4 would swallow a zoom step of 0.05 mm, and the
    // markers would drift from what the lens shows.
    return ChangeLens(FFocal, Value, 1000);
}

HRESULT TCameraView::SetAspectRatio(float Value)
{
    if (!(Value > 0) || !std::isfinite(Value))
        return E_INVALIDARG;
    return ChangeLens(FAspectRatio, Value, 1);
}

HRESULT TCameraView::ChangeLens(std::atomic<float>& Field, float Value, float Scale)
{
    const std::lock_guard lock(FLensLock);
    if (SameLensValue(Field.load() * Scale, Value * Scale))
        return S_FALSE;
    Field.store(Value);
    LensChanged();
    return S_OK;
}

void TCameraView::SetVideoView(TCustomView* Value)
{
    FVideoView.store(Value);
    if (Value)
        UpdateVideoView(Value);
}

HRESULT TCameraView::SetVFOV(double Value)
{
    if (VFOV() == Value)
        return S_FALSE;
    const HRESULT result = TCustomView::SetVFOV(Value);
    if (Succeeded(result))
        if (TCustomView* video = VideoView())
            UpdateVideoView(video);
    return result;
}

void TCameraView::UpdateVideoView(TCustomView* Video)
{
    Video->SetVFOV(VFOV());
}
