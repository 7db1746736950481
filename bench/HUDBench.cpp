// One HUD frame on Mesa's software renderer (llvmpipe), through the render thread as the program draws it:
// the camera's view with the HUD layer over it, the main layer with the water line, velocity vector,
// guidance marker and line of sight, the pitch ladder turning with the aircraft, and a warning shown.
// Beside it the same frame without a HUD, so the HUD's own share shows. At 768 × 576 and 1920 × 1080.

#include "Render.Thread.h"
#include "Velt.HUD.Preview.h"
#include "Velt.HUD.Warning.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace {

constexpr THUDInstrumentTypes FrameInstruments = (1u << itWaterLine) | (1u << itVelocityVector) | (1u << itGuidanceMarker) |
                                                 (1u << itLineOfSight) | (1u << itPitchLadder) | (1u << itWarning);

void WaitForFrames(TRenderThread& Thread, std::uint64_t Until)
{
    while (Thread.PresentedFrames() < Until)
        std::this_thread::yield();
}

void BM_HUDFrame(benchmark::State& State)
{
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    const int width = static_cast<int>(State.range(0)), height = static_cast<int>(State.range(1));
    const bool withHUD = State.range(2) != 0;
    auto thread = TCustomThread::Create<TRenderThread>(false, TRenderOutput{0, {width, height}}, static_cast<TRendererOptions>(roGraphics));
    THUDPreviewSettings settings;
    settings.Width = width;
    settings.Height = height;
    settings.Instruments = withHUD ? FrameInstruments : 0;
    settings.Pitch = -0.1;
    settings.Velocity = {1, -2, 20};
    settings.Target = {50, 100, 500};
    THUDPreview preview(*thread, settings);
    thread->SetRenderRate(0);
    if (thread->Initialize(false) != S_OK || thread->SetRenderingEnabled(true) != S_OK) {
        State.SkipWithError("no render thread");
        return;
    }
    if (withHUD)
        preview.HUD().Main()->MainRenderingView().Warning()->PostActivate(1, {"STALL !", 200, true, 0});
    WaitForFrames(*thread, thread->PresentedFrames() + 3);
    double roll = 0;
    for (auto _ : State) {
        // The aircraft banks a little every frame: the ladder is placed and turned anew each time.
        roll += 0.01;
        preview.Aircraft().SetOrientation({-0.1, 0, roll});
        WaitForFrames(*thread, thread->PresentedFrames() + 1);
    }
    State.counters["frames/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
    thread->Finalize(false);
}

} // namespace

BENCHMARK(BM_HUDFrame)
    ->ArgNames({"width", "height", "hud"})
    ->Args({768, 576, 0})
    ->Args({768, 576, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
