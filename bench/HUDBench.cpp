// One HUD frame on Mesa's software renderer (llvmpipe), through the render thread as the program draws it,
// the aircraft banking a little every frame, at 768 × 576 and 1920 × 1080:
//   set 0  the camera's view alone, so that the HUD's own share shows;
//   set 1  the main layer: water line, velocity vector, guidance marker, line of sight, the pitch ladder
//          turning with the aircraft, and a warning shown;
//   set 2  the panel instruments: the three tapes laid out anew each frame, their boxes and markers, the
//          camera's box and the corner texts rewritten each frame;
//   set 3  both.

#include "Render.Thread.h"
#include "Velt.HUD.Preview.h"
#include "Velt.HUD.Warning.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace {

constexpr THUDInstrumentTypes MainLayer = (1u << itWaterLine) | (1u << itVelocityVector) | (1u << itGuidanceMarker) |
                                          (1u << itLineOfSight) | (1u << itPitchLadder) | (1u << itWarning);
constexpr THUDInstrumentTypes PanelInstruments = 0x3FFC0;
constexpr THUDInstrumentTypes Sets[] = {0, MainLayer, PanelInstruments, MainLayer | PanelInstruments};

void WaitForFrames(TRenderThread& Thread, std::uint64_t Until)
{
    while (Thread.PresentedFrames() < Until)
        std::this_thread::yield();
}

void BM_HUDFrame(benchmark::State& State)
{
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    const int width = static_cast<int>(State.range(0)), height = static_cast<int>(State.range(1));
    const THUDInstrumentTypes instruments = Sets[State.range(2)];
    auto thread = TCustomThread::Create<TRenderThread>(false, TRenderOutput{0, {width, height}}, static_cast<TRendererOptions>(roGraphics));
    THUDPreviewSettings settings;
    settings.Width = width;
    settings.Height = height;
    settings.Instruments = instruments;
    settings.Pitch = -0.1;
    settings.Velocity = {1, -2, 20};
    settings.Target = {50, 100, 500};
    THUDPreview preview(*thread, settings);
    thread->SetRenderRate(0);
    if (thread->Initialize(false) != S_OK || thread->SetRenderingEnabled(true) != S_OK) {
        State.SkipWithError("no render thread");
        return;
    }
    if (instruments & MainLayer)
        preview.HUD().Main()->MainRenderingView().Warning()->PostActivate(1, {"STALL !", 200, true, 0});
    WaitForFrames(*thread, thread->PresentedFrames() + 3);
    double roll = 0;
    for (auto _ : State) {
        // The aircraft banks and turns a little every frame, faster each time: the ladder is placed and
        // turned anew, and the tapes are laid out anew.
        roll += 0.01;
        preview.Aircraft().SetOrientation({-0.1, roll, roll});
        preview.Aircraft().SetLinearVelocity({1, -2, 20 + roll});
        WaitForFrames(*thread, thread->PresentedFrames() + 1);
    }
    State.counters["frames/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
    thread->Finalize(false);
}

} // namespace

BENCHMARK(BM_HUDFrame)
    ->ArgNames({"width", "height", "set"})
    ->ArgsProduct({{768}, {576}, {0, 1, 2, 3}})
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
