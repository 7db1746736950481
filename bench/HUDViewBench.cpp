// The full-screen views of the display on Mesa's software renderer (llvmpipe), through the render thread
// as the program draws them, at 768 × 576 and 1920 × 1080, each frame over a new video frame of the
// screen's size:
//   BM_VideoView       the video alone, the views' common ground;
//   BM_DigitalHUDView  every instrument, the outline pass, and the FLIR look off (0) or on (1);
//   BM_AnalogHUDView   the five gauges, the speed changing every frame (the speedometer drawn again).
// QUELM_BENCH_PICTURES=<folder> saves the last frame of each as a PNG there, to look at.

#include "Platform.Gfx.Picture.h"
#include "Quelm.HUD.Analog.h"
#include "Quelm.HUD.Digital.h"
#include "Render.Scenery.h"
#include "Render.Thread.h"
#include "Velt.World.Drone.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

// Sleeping, not spinning: on two cores a spinning waiter takes half the software renderer's time.
void WaitForFrames(TRenderThread& Thread, std::uint64_t Until)
{
    while (Thread.PresentedFrames() < Until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// A test card: colour bars over the top two thirds, a grey ramp below.
void PaintVideo(TVideoFrame& Frame, int Width, int Height, int Shift)
{
    static constexpr std::uint8_t Bars[7][3] = {{192, 192, 192}, {0, 192, 192}, {192, 192, 0}, {0, 192, 0},
                                                {192, 0, 192},   {0, 0, 192},   {192, 0, 0}};   // B, G, R
    Frame.Width = Width;
    Frame.Height = Height;
    Frame.Stride = Width * 4;
    Frame.Pixels.resize(static_cast<std::size_t>(Frame.Stride) * Height);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            std::uint8_t* p = &Frame.Pixels[static_cast<std::size_t>(y * Frame.Stride + x * 4)];
            if (y < Height * 2 / 3) {
                const auto& bar = Bars[((x + Shift) * 7 / Width) % 7];
                p[0] = bar[0], p[1] = bar[1], p[2] = bar[2];
            } else {
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>((x + Shift) * 255 / Width);
            }
            p[3] = 255;
        }
}

using TMakeView = std::function<std::unique_ptr<TCustomQuelmVideoDeviceView>(TScenery&, TAircraftDroneMesh&)>;

void RunView(benchmark::State& State, const std::string& Name, const TMakeView& Make,
             const std::function<void(TCustomQuelmVideoDeviceView&, TAircraftDroneMesh&, double)>& Step)
{
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    const int Width = static_cast<int>(State.range(0)), Height = static_cast<int>(State.range(1));
    auto thread = TCustomThread::Create<TRenderThread>(false, TRenderOutput{0, {Width, Height}}, static_cast<TRendererOptions>(roGraphics));
    auto scenery = std::make_unique<TScenery>(thread->Renderer());
    auto drone = std::make_unique<TAircraftDroneMesh>(*scenery);
    TAircraftDroneMesh& aircraft = *drone;
    aircraft.SetHidden(true);
    aircraft.Camera().SetArea({0, 0, Width, Height});
    scenery->AddArtefact(false, std::move(drone));
    scenery->AddView(false, aircraft.Camera());
    std::unique_ptr<TCustomQuelmVideoDeviceView> owned = Make(*scenery, aircraft);
    TCustomQuelmVideoDeviceView& view = *owned;
    auto mailbox = std::make_shared<TFrameMailbox>();
    view.SetMailbox(mailbox);
    scenery->AddView(false, std::move(owned));
    thread->Renderer().AddScenery(false, std::move(scenery));
    thread->SetRenderRate(0);
    if (thread->Initialize(false) != S_OK || thread->SetRenderingEnabled(true) != S_OK) {
        State.SkipWithError("no render thread");
        return;
    }
    // Two pictures of the card, moved apart, shown in turn: every frame brings a new picture.
    TVideoFrame cards[2], frame;
    PaintVideo(cards[0], Width, Height, 0);
    PaintVideo(cards[1], Width, Height, Width / 14);
    frame = cards[0];
    mailbox->Post(frame);
    WaitForFrames(*thread, thread->PresentedFrames() + 3);
    double t = 0;
    int shown = 0;
    for (auto _ : State) {
        t += 0.01;
        frame = cards[++shown % 2];
        mailbox->Post(frame);
        Step(view, aircraft, t);
        WaitForFrames(*thread, thread->PresentedFrames() + 1);
    }
    State.counters["frames/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
    if (const char* folder = std::getenv("QUELM_BENCH_PICTURES")) {
        std::string error;
        SavePng(thread->Screenshot(), std::string(folder) + "/" + Name + "-" + std::to_string(Height) + ".png", error);
    }
    thread->Finalize(false);
}

void BM_DigitalHUDView(benchmark::State& State)
{
    const bool flir = State.range(2) != 0;
    TQuelmInformations settings;
    auto& d = settings.Digital;
    d.Instruments = 0x7FFFF;
    d.Color = 0x0000FF00;
    d.Alpha = 0.8f;
    d.LeftPanel = d.RightPanel = 0.2f;
    d.TopPanel = d.BottomPanel = 0.1f;
    d.SpeedRange = 200;
    d.AltitudeRange = 1000;
    d.VerticalSpeedRange = 5;
    RunView(
        State, flir ? "digital-flir" : "digital",
        [&](TScenery& Scenery, TAircraftDroneMesh& Drone) {
            auto view = std::make_unique<TDigitalHUDDeviceView>(Scenery, Drone, nullptr, settings, TQuelmDroneAlarms{});
            if (flir)
                view->ToggleFLIR();
            return view;
        },
        [](TCustomQuelmVideoDeviceView&, TAircraftDroneMesh& Drone, double T) {
            // Banking and turning a little more every frame: the ladder and the tapes are laid out anew.
            Drone.SetOrientation({-0.1, T, T});
            Drone.SetLinearVelocity({1, -2, 20 + T});
        });
}

void BM_AnalogHUDView(benchmark::State& State)
{
    TQuelmInformations settings;
    settings.Analog.Gauges = 31;
    RunView(
        State, "analog",
        [&](TScenery& Scenery, TAircraftDroneMesh& Drone) {
            TQuelmDroneAlarms alarms;
            alarms.LowFuel = 25;
            return std::make_unique<TAnalogHUDDeviceView>(Scenery, Drone, settings, alarms);
        },
        [](TCustomQuelmVideoDeviceView&, TAircraftDroneMesh& Drone, double T) {
            Drone.SetLinearVelocity({0, 0, 10 + T});
        });
}

void BM_VideoView(benchmark::State& State)
{
    RunView(
        State, "video",
        [](TScenery& Scenery, TAircraftDroneMesh& Drone) { return std::make_unique<TCustomQuelmVideoDeviceView>(Scenery, Drone); },
        [](TCustomQuelmVideoDeviceView&, TAircraftDroneMesh&, double) {});
}

} // namespace

BENCHMARK(BM_VideoView)->ArgNames({"width", "height"})->Args({768, 576})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DigitalHUDView)
    ->ArgNames({"width", "height", "flir"})
    ->ArgsProduct({{768}, {576}, {0, 1}})
    ->ArgsProduct({{1920}, {1080}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AnalogHUDView)->ArgNames({"width", "height"})->Args({768, 576})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
