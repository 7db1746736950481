#pragma once
// A render thread off screen with one scenery and a drone whose readings and sensors the test sets, for the
// suites that look at the full-screen views of the display (the digital HUD, the analog gauges) over a video
// the test posts.

#include "DrawingSceneFixture.h"
#include "Quelm.HUD.Video.h"
#include "Render.Processor.h"
#include "Velt.World.Drone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// A drone whose ground speed and bound sensors the test gives.
class TTestDrone : public TAircraftDroneMesh, public IDroneSensors {
public:
    using TAircraftDroneMesh::TAircraftDroneMesh;
    std::atomic<float> GroundSpeedValue{0};   // m/s
    TFlightManagementSystemSensor* FMS = nullptr;
    std::vector<TPowerSourceSensors> PowerSources;   // set before the first frame
    std::vector<TEngineSensors> Engines;

    TFlightManagementSystemSensor* FMSSensor() const override { return FMS; }
    std::vector<TPowerSourceSensors> PowerSourcesSensors() const override { return PowerSources; }
    std::vector<TEngineSensors> EnginesSensors() const override { return Engines; }

protected:
    float GetGroundSpeed() const override { return GroundSpeedValue; }
};

struct TDeviceViewScene {
    TDeviceViewScene(int Width, int Height, TPerformanceCounter Clock = {})
    {
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        Thread = TCustomThread::Create<TRenderThread>(false, TRenderOutput{0, {Width, Height}}, static_cast<TRendererOptions>(roGraphics));
        if (Clock)
            Thread->Renderer().SetClock(std::move(Clock), 1000);
        Owned = std::make_unique<TScenery>(Thread->Renderer());
        Scenery = Owned.get();
        // The drone in the scene, hidden, with its camera, whose picture the HUD views overlay, registered
        // before them.
        auto drone = std::make_unique<TTestDrone>(*Scenery);
        Drone = drone.get();
        Drone->SetHidden(true);
        Drone->Camera().SetArea({0, 0, Width, Height});
        Scenery->AddArtefact(false, std::move(drone));
        Scenery->AddView(false, Drone->Camera());
    }
    ~TDeviceViewScene() { Stop(); }

    // The view of the display, built by Make(Scenery, Drone) before the thread starts and registered last.
    template <class TView, class TMake>
    TView& Build(TMake Make)
    {
        std::unique_ptr<TView> view = Make(*Scenery, *Drone);
        TView& result = *view;
        View = std::move(view);
        return result;
    }
    // A video of one colour (R, G, B) and its size, taken at the next frame.
    void PostVideo(TCustomQuelmVideoDeviceView& To, int Width, int Height, std::uint8_t R, std::uint8_t G, std::uint8_t B)
    {
        if (!Mailbox) {
            Mailbox = std::make_shared<TFrameMailbox>();
            To.SetMailbox(Mailbox);
        }
        TVideoFrame frame;
        frame.Width = Width;
        frame.Height = Height;
        frame.Stride = Width * 4;
        frame.Pixels.resize(static_cast<std::size_t>(frame.Stride) * Height);
        for (std::size_t i = 0; i < frame.Pixels.size(); i += 4) {
            frame.Pixels[i] = B;
            frame.Pixels[i + 1] = G;
            frame.Pixels[i + 2] = R;
            frame.Pixels[i + 3] = 255;
        }
        Mailbox->Post(frame);
    }
    // Starts the thread on the first call; the picture of a frame drawn after the call.
    TPicture Frame()
    {
        if (Owned) {
            Scenery->AddView(false, std::move(View));
            Thread->Renderer().AddScenery(false, std::move(Owned));
            EXPECT_EQ(Thread->Initialize(false), S_OK);
            EXPECT_EQ(Thread->SetRenderingEnabled(true), S_OK);
        }
        return LaterFrame(*Thread);
    }
    template <class TCall>
    auto OnRenderThread(TCall Call)
    {
        return OnRenderThreadOf(*Thread, Call);
    }
    // Ends the thread: the scenery and its views are gone after it.
    void Stop()
    {
        if (Thread) {
            Thread->Finalize(false);
            Thread.reset();
        }
    }

    TThreadPtr<TRenderThread> Thread;
    std::unique_ptr<TScenery> Owned;
    TScenery* Scenery = nullptr;
    TTestDrone* Drone = nullptr;
    std::unique_ptr<TCustomView> View;
    std::shared_ptr<TFrameMailbox> Mailbox;
};
