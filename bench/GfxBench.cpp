// The graphics device and the render thread on Mesa's software renderer (llvmpipe): what a frame costs
// before anything is drawn, a clear plus Present of a full back buffer, and draw calls a second. Run with
// DISPLAY set to add the same clear plus Present into a real X11 window: xvfb-run -a -s "-noreset -screen 0
// 1920x1080x24" (without -noreset, Xvfb resets between the runs and refuses the next window).
//
// Times are CPU time of the whole process: llvmpipe draws on threads of its own.

#include "Platform.Clock.h"
#include "Platform.Gfx.Device.h"
#include "Platform.Gfx.Window.h"
#include "Render.Scenery.h"
#include "Render.Thread.h"
#include "Render.View.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

double ProcessCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::unique_ptr<TGfxDevice> SoftwareDevice(int Width, int Height)
{
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    return std::make_unique<TGfxDevice>(TGfxContext::CreateSurfaceless(), TGfxSize{Width, Height});
}

// A clear of the whole back buffer and its presentation, waited for.
void ClearAndPresent(benchmark::State& State, TGfxDevice& Device)
{
    for (auto _ : State) {
        Device.Clear({}, gcTarget | gcZBuffer, 0xFF203048, 1, 0);
        Device.Present();
        Device.Finish();
    }
    State.counters["frames/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

void BM_ClearAndPresentOffScreen(benchmark::State& State)
{
    const auto device = SoftwareDevice(static_cast<int>(State.range(0)), static_cast<int>(State.range(1)));
    ClearAndPresent(State, *device);
}
BENCHMARK(BM_ClearAndPresentOffScreen)->Args({1920, 1080})->Args({1280, 720})->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ClearAndPresentToAWindow(benchmark::State& State)
{
    if (!std::getenv("DISPLAY")) {
        State.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    const int width = static_cast<int>(State.range(0)), height = static_cast<int>(State.range(1));
    TX11Window window(width, height, "bench");
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    TGfxDevice device(TGfxContext::CreateForWindow(window.Id()), {width, height});
    device.SetSwapInterval(0);
    ClearAndPresent(State, device);
}
BENCHMARK(BM_ClearAndPresentToAWindow)->Args({1920, 1080})->Args({1280, 720})->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// Small triangles from memory, one draw call each: what a call costs the CPU.
void BM_DrawCalls(benchmark::State& State)
{
    const auto device = SoftwareDevice(256, 256);
    device->RenderStates().Lighting = false;
    struct TVertex {
        float X, Y, Z, Rhw;
        TGfxColor Color;
    };
    const TVertex triangle[] = {{10, 10, 0, 1, 0xFFFF0000}, {14, 10, 0, 1, 0xFFFF0000}, {10, 14, 0, 1, 0xFFFF0000}};
    const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(triangle), sizeof triangle};
    constexpr int CallsPerFrame = 1000;
    for (auto _ : State) {
        device->Clear({}, gcTarget, 0xFF000000, 1, 0);
        for (int i = 0; i < CallsPerFrame; ++i)
            device->DrawPrimitiveUP(TGfxPrimitive::TriangleList, vfScreenPosition | vfDiffuse, 1, bytes);
        device->Finish();
    }
    State.counters["calls/s"] = benchmark::Counter(static_cast<double>(State.iterations()) * CallsPerFrame, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawCalls)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The render thread's own cost a frame: messages, the device state, the scenery step of one empty view,
// pacing and Present, on a 16 × 16 back buffer so that drawing costs next to nothing.
class TCountingView : public TCustomView {
public:
    using TCustomView::TCustomView;
    std::atomic<long> Frames{0};
    HRESULT Render(const std::vector<TCustomArtefact*>& Artefacts) override
    {
        TCustomView::Render(Artefacts);
        ++Frames;
        return S_OK;
    }
};

void BM_FrameLoop(benchmark::State& State)
{
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    auto thread = TCustomThread::Create<TRenderThread>(false, TRenderOutput{0, {16, 16}}, static_cast<TRendererOptions>(roGraphics));
    auto scenery = std::make_unique<TScenery>(thread->Renderer());
    auto view = std::make_unique<TCountingView>(*scenery);
    view->SetArea({0, 0, 16, 16});
    TCountingView& counting = *view;
    scenery->AddView(false, std::move(view));
    thread->Renderer().AddScenery(false, std::move(scenery));
    thread->Initialize(false);
    thread->SetRenderingEnabled(true);
    long frames = 0;
    double cpu = 0;
    for (auto _ : State) {
        const long before = counting.Frames;
        const double start = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cpu += ProcessCpuSeconds() - start;
        frames += counting.Frames - before;
    }
    thread->SetRenderingEnabled(false);
    thread->Finalize(false);
    State.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    State.counters["CPU us/frame"] = frames ? cpu / static_cast<double>(frames) * 1e6 : 0;
}
BENCHMARK(BM_FrameLoop)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
