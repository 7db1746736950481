// quelmlite-hud: the program a pilot runs. It opens a window and shows the live video with the digital HUD
// (or the rover's gauges, or the video alone) drawn from the vehicle's telemetry.
//
//   quelmlite-hud --demo                      the built-in simulated vehicle, the test pattern as video
//   quelmlite-hud --port /dev/ttyUSB0 --video "USB Camera"
//   quelmlite-hud --demo --offscreen --frames 100 --screenshot hud.png
//
// Keys: L the FLIR look, E the gauges' edit mode, H home here, Esc or Q quits.

#include "Diagnostics.Hooks.h"
#include "Diagnostics.Log.h"
#include "Platform.Gfx.Context.h"
#include "Platform.Gfx.Window.h"
#include "Platform.Media.Devices.h"
#include "Platform.Power.h"
#include "Quelm.HUD.Analog.h"
#include "Quelm.HUD.Digital.h"
#include "Quelm.HUD.Scenery.h"
#include "Quelm.HUD.Waypoints.h"
#include "Velt.HUD.Instruments.h"
#include "Velt.HUD.Markers.h"
#include "Render.Input.h"
#include "Render.Thread.h"
#include "ToolCommandLine.h"
#include "VehicleSimulator.h"
#include "Velt.Media.h"

#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

// Set from the SIGINT and SIGTERM handler and from the Esc and Q keys, and polled by the main loop
// in Run. It is atomic because the handler and the key callback write it while the loop reads it.
std::atomic<bool> StopRequested{false};

// Only raises the flag, so the loop ends normally and the screenshot, link teardown and renderer
// shutdown still run.
void OnStopSignal(int)
{
    StopRequested = true;
}

// Filled by ParseOptions. At most one of Digital, Analog and NoHud is set; when none is, Run takes
// the display type from the saved window settings.
struct TOptions {
    bool Demo = false, Offscreen = false, Digital = false, Analog = false, NoHud = false;
    std::string Port, Video, Screenshot;
    int Frames = 0;   // 0: until the pilot quits
    // Replaced by --size when it is given; the defaults go through the same 64x48 to 8192x8192
    // check.
    int Width = 1024, Height = 768;
};

// Returns a status when the program should end at once (help shown or a bad option), as main
// returns it, and nothing when Run should go on.
std::optional<int> ParseOptions(int argc, char** argv, TOptions& O)
{
    TToolCommandLine app("quelmlite-hud", "The live video with the HUD drawn from the vehicle's telemetry.");
    app.add_flag("--demo", O.Demo, "fly the built-in simulated vehicle, with the test pattern as the video");
    app.add_option("--port", O.Port, "the telemetry link: a serial port, udp:HOST:PORT, udpout:HOST:PORT, tcp:HOST:PORT or file:PATH");
    app.add_option("--video", O.Video, "the video source: a capture device, a network stream, \"test\", or \"none\" for no video");
    CLI::Option* digital = app.add_flag("--digital", O.Digital, "the aircraft's digital HUD");
    CLI::Option* analog = app.add_flag("--analog", O.Analog, "the rover's analog gauges");
    CLI::Option* none = app.add_flag("--no-hud", O.NoHud, "the video alone");
    // The three display flags exclude each other pairwise, so at most one is accepted.
    digital->excludes(analog)->excludes(none);
    analog->excludes(none);
    app.add_flag("--offscreen", O.Offscreen, "render without a window (Mesa's surfaceless platform)");
    // The range starts at 1, so 0 can never be given on the command line and only ever means the
    // default of running until quit.
    app.add_option("--frames", O.Frames, "frames to draw, then end (default: until quit)")->check(CLI::Range(1, 10000000));
    app.add_option("--screenshot", O.Screenshot, "save the last frame as a PNG file");
    std::string size;
    app.add_option("--size", size, "the window's size, WIDTHxHEIGHT (default 1024x768)");
    // Runs after all options are read, so it checks values in combination. For example "800x600"
    // gives 800 and 600, while "800" matches one field and is rejected.
    app.callback([&] {
        if (!size.empty() && std::sscanf(size.c_str(), "%dx%d", &O.Width, &O.Height) != 2)
            throw CLI::ValidationError("--size", "\"" + size + "\" is not WIDTHxHEIGHT");
        if (O.Width < 64 || O.Height < 48 || O.Width > 8192 || O.Height > 8192)
            throw CLI::ValidationError("--size", "a size from 64x48 to 8192x8192");
        // Off screen there is no window to take Esc or Q, so a frame count is what ends the run.
        if (O.Offscreen && O.Frames == 0)
            throw CLI::ValidationError("--offscreen", "give --frames N: off screen nobody can quit");
    });
    return app.Parse(argc, argv);
}

// The drone's messages, for the main loop.
class TMessages {
public:
    // Called through drone.Notify, which may run outside the main loop's thread, hence the lock.
    void Post(std::uint32_t Message) {
        const std::lock_guard guard(FLock);
        FMessages.push_back(Message);
    }
    // Swaps the whole queue out under the lock, so the loop handles the messages without holding
    // it. Gives an empty deque when nothing was posted.
    std::deque<std::uint32_t> Take() {
        const std::lock_guard guard(FLock);
        return std::exchange(FMessages, {});
    }

private:
    std::mutex FLock;
    std::deque<std::uint32_t> FMessages;
};

// Home is where the drone is: the ground and the station there, the drone's altitude measured from it,
// and the mission downloaded, as the pilot's window does on the first fix.
void SetHome(TQuelmScenery& Scenery, TQuelmAircraftDroneMesh& Drone)
{
    // Runs on the render thread through thread->Send in Run. All three places take the drone's
    // current fix.
    const double longitude = Drone.Longitude(), latitude = Drone.Latitude(), altitude = Drone.AbsoluteAltitude();
    Scenery.Ground().SetCoordinates(longitude, latitude, altitude);
    Scenery.Station().SetCoordinates(longitude, latitude, altitude);
    Drone.SetAltitudeOffset(static_cast<float>(altitude));
    // Without a telemetry protocol no mission is requested; the ground and station are still
    // moved.
    if (TAPMProtocol* link = Drone.MAVLink())
        link->LoadMission();
}

// Returns 1 so that callers can write return Fail(...) as their exit status.
int Fail(const std::string& Text)
{
    std::fprintf(stderr, "quelmlite-hud: %s\n", Text.c_str());
    return 1;
}

// Loads the settings, sets up the link, window, render thread, scene and display view in that
// order, then polls until stopped. It returns 0, or 1 on a failure.
int Run(const TOptions& O)
{
    // The store stays alive for the whole run because the analog gauges receive store.get() for
    // their edit mode.
    std::unique_ptr<TConfigStore> store = TConfigStore::OpenUserStore();
    TSettingsReader reader(*store);
    const TWindowSettings window = LoadWindowSettings(reader);
    // The command line wins in the order --digital, --analog, --no-hud; otherwise the type saved
    // with the window settings is used.
    const TQuelmType type = O.Digital ? otDigital : O.Analog ? otAnalog : O.NoHud ? otNone : window.QuelmType;
    const TQuelmInformations informations = LoadQuelmInformations(reader, type);
    const THUDSettings hudSettings = LoadHUDSettings(reader);
    const TQuelmDroneAlarms alarms = LoadDroneAlarms(reader);
    TQuelmDroneSensors sensors = LoadDroneSensors(reader);
    TMAVLinkSettings link = LoadMAVLinkSettings(reader);
    TQuelmSceneSettings scene;
    const auto airframe = LoadAirframe(reader);
    scene.DroneType = airframe.DroneType;
    scene.AbsoluteCeiling = airframe.AbsoluteCeiling;
    scene.StallAirSpeed = airframe.StallAirSpeed;
    scene.MaxAirSpeed = airframe.MaxAirSpeed;
    scene.PilotCamera = LoadDroneMedias(reader).PilotCamera;
    scene.ShowHomeStation = window.ShowHomeStation;
    scene.ShowWaypoints = window.ShowWaypoints;
    // Warnings are printed once, after every setting has been read.
    for (const std::string& warning : reader.Warnings())
        std::fprintf(stderr, "quelmlite-hud: %s\n", warning.c_str());

    // The simulated vehicle on a pseudo-terminal, or the link the pilot names.
    std::unique_ptr<TSimPty> pty;
    // Declared after pty, so it is destroyed first, while the pseudo-terminal master it was given
    // still exists.
    std::unique_ptr<TVehicleSimulator> simulator;
    if (O.Demo) {
        pty = std::make_unique<TSimPty>();
        simulator = std::make_unique<TVehicleSimulator>(pty->Master(), TSimOptions{});
        // The link is pointed at the pseudo-terminal's slave side at 115200 baud, whatever the
        // saved link settings say.
        link.KeyExists = true;
        link.Port = pty->SlavePath();
        link.BaudRate = 115200;
    }
    // Applied after the demo set-up, so --port overrides the simulator's port even with --demo;
    // the simulator then still runs but is not listened to.
    if (!O.Port.empty()) {
        link.KeyExists = true;
        link.Port = O.Port;
    }
    // Takes --video when given, otherwise the test pattern in demo mode, otherwise no video.
    const std::string video = !O.Video.empty() ? O.Video : O.Demo ? "test" : "none";

    std::unique_ptr<TX11Window> x11;
    if (!O.Offscreen) {
        try {
            // A window that cannot be opened ends the run with a hint to render off screen.
            x11 = std::make_unique<TX11Window>(O.Width, O.Height, "QuelmLite");
        } catch (const EGfxError& e) {
            return Fail(std::string(e.what()) + " (without a display, try --offscreen --frames N)");
        }
    }
    // Without a window, the output handle is 0.
    auto thread = TCustomThread::Create<TRenderThread>(false, TRenderOutput{x11 ? x11->Id() : 0, {O.Width, O.Height}},
                                                       static_cast<TRendererOptions>(roGraphics));
    thread->SetRenderRate(hudSettings.FrameRate);
    thread->SetVSync(hudSettings.VSync);

    TMessages messages;
    auto mouse = std::make_shared<TMouseInputState>();
    // Shared with the analog view. E toggles editing, and edited latches to true once editing has
    // been turned on.
    auto editing = std::make_shared<std::atomic<bool>>(false), edited = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<TQuelmScenery> owned;
    TDigitalHUDDeviceView* digitalView = nullptr;
    try {
        // The scene is built on the render thread's renderer; a failure here ends the run before
        // any link is opened.
        owned = std::make_unique<TQuelmScenery>(thread->Renderer(), scene, O.Width, O.Height);
    } catch (const std::exception& e) {
        return Fail(std::string("cannot build the scene: ") + e.what());
    }
    TQuelmScenery& scenery = *owned;
    TQuelmAircraftDroneMesh& drone = scenery.Drone();
    // Only queues the message id. The main loop decides what to do with it.
    drone.Notify = [&messages](std::uint32_t Message, std::uintptr_t) { messages.Post(Message); };
    std::atomic<bool> homeSet{false}, homeAsked{false};
    // Tells the drone whether home has been set, which becomes true after the first SetHome.
    drone.BasePositionDefined = [&homeSet] { return homeSet.load(); };
    try {
        // A link that cannot be created is only reported; the HUD still runs without telemetry.
        drone.CreateMAVLink(link);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quelmlite-hud: %s; the HUD shows no telemetry\n", e.what());
    }
    if (!link.KeyExists)
        std::fprintf(stderr, "quelmlite-hud: no telemetry link is set up: give --port, or --demo\n");
    // The data sets and sensors are created even without a link.
    drone.CreateLiveDataSets(sensors, link);
    drone.CreateSensors(sensors);

    std::unique_ptr<TMediaServer> media;
    TQuelmVideoDeviceView* plainView = nullptr;
    try {
        std::unique_ptr<TCustomQuelmVideoDeviceView> view;
        if (type == otDigital) {
            auto digital = std::make_unique<TDigitalHUDDeviceView>(scenery, drone, &scenery.Station(), informations, alarms);
            digitalView = digital.get();
            // Retargets the digital HUD's guidance marker. A null target falls back to the home
            // station. digitalView stays a raw pointer after the view is moved into the scenery
            // below.
            drone.OnTargetChanged = [digitalView, &scenery](TCustomSpacialObject* Target) {
                if (THUDMainSprite* main = digitalView->HUDRenderingView().Main(); main && main->MainRenderingView().GuidanceMarker())
                    main->MainRenderingView().GuidanceMarker()->SetTarget(Target ? Target : &scenery.Station());
            };
            view = std::move(digital);
        } else if (type == otAnalog) {
            view = std::make_unique<TAnalogHUDDeviceView>(scenery, drone, informations, alarms, TGaugeEditing{mouse, editing, edited, store.get()});
        } else {
            auto plain = std::make_unique<TQuelmVideoDeviceView>(scenery, drone, true, hudSettings.ShowBatteryLevel, [] { return false; });
            plainView = plain.get();
            view = std::move(plain);
        }
        if (video != "none") {
            // "test" selects the built-in pattern; any other name is looked up as a device or
            // stream. A name that finds nothing ends the run.
            const std::optional<TMediaSourceInfo> source = video == "test" ? std::optional(TestPatternSource()) : FindVideoSource(video, video);
            if (!source)
                return Fail("no video source \"" + video + "\"; quelmlite-video list shows them");
            media = std::make_unique<TMediaServer>();
            media->SetOptions(foVideo);
            media->VideoCaptureDevice = source->Name;
            media->VideoCaptureDeviceID = source->ID;
            // A media server that fails to start is only reported, and the view is still given its
            // mailbox.
            if (Failed(media->Initialize()) || Failed(media->SetMediaOutputState(true)))
                std::fprintf(stderr, "quelmlite-hud: cannot show %s: %s\n", source->Name.c_str(), media->LastError().c_str());
            view->SetMailbox(media->Mailbox());
        }
        // The view now belongs to the scenery; digitalView and plainView keep pointing into it.
        scenery.SetVideoView(std::move(view));
        // The GPS text shows the receiver's satellites as they change.
        if (TGPSSensor* gps = drone.GPSSensor(); gps && digitalView && digitalView->HUDRenderingView().GPSInfo())
            gps->OnSatellitesSolutionChanged = [gps, info = digitalView->HUDRenderingView().GPSInfo()](TCustomSensor&, TTimeStamp) {
                // Copies the receiver's satellite counts and fix type into the digital HUD's GPS
                // text each time they change.
                info->SetSatellites(gps->SatellitesUsable(), gps->SatellitesUsed(), gps->SatellitesInView(), gps->FixType());
            };
    } catch (const std::exception& e) {
        return Fail(std::string("cannot build the display: ") + e.what());
    }
    // The scenery moves to the renderer here, so owned is empty from now on; scenery and drone
    // remain references into it.
    thread->Renderer().AddScenery(false, std::move(owned));
    thread->Initialize(false);
    // Checked after Initialize; without a device nothing can be drawn.
    if (!thread->HasDevice())
        return Fail("cannot render: " + thread->DeviceError());
    // The sensors are connected only once the renderer has a device.
    drone.ConnectSensors();

    if (x11) {
        // Pointer events feed the mouse state shared with the analog gauges.
        x11->OnPointer = [mouse](const TWindowPointerEvent& Event) { FeedMouseState(*mouse, Event); };
        x11->OnKey = [&](std::uint32_t Key) {
            if (Key == XK_Escape || Key == XK_q)
                StopRequested = true;
            else if (Key == XK_l && digitalView)
                digitalView->ToggleFLIR();
            else if (Key == XK_e) {
                *editing = !*editing;
                *edited = *edited || *editing;
            } else if (Key == XK_h)
                homeAsked = true;
        };
    }
    // Installed just before rendering starts, so a signal sent during set-up still ends the
    // process the default way.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    thread->SetRenderingEnabled(true);
    // Frames presented before this point do not count toward --frames.
    const std::uint64_t first = thread->PresentedFrames();
    std::string title;
    // Set ten seconds back so that the first pass of the loop, being over the five-second gap,
    // reads the station battery at once.
    auto powerRead = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    while (!StopRequested) {
        // The station's own battery, every few seconds, for the indicator of the plain video view.
        if (plainView && std::chrono::steady_clock::now() - powerRead > std::chrono::seconds(5)) {
            powerRead = std::chrono::steady_clock::now();
            if (const std::optional<TStationPowerState> power = ReadStationPower())
                plainView->SetBatteryLevel(power->OnBattery ? TStationPower::Battery : TStationPower::Mains, power->Percent);
        }
        // When the window's event processing returns false, the loop ends the same way as on a
        // stop request.
        if (x11 && !x11->ProcessEvents())
            break;
        // Only a base-position message that arrives before home is set asks for home. Later ones
        // are dropped, while H still works at any time.
        for (const std::uint32_t message : messages.Take())
            if (message == WM_BASE_POSITION_AVAILABLE && !homeSet)
                homeAsked = true;
        // exchange clears the request as it reads it, so each request sets home once, on the
        // render thread.
        if (homeAsked.exchange(false)) {
            thread->Send([&](TGfxDevice*) { SetHome(scenery, drone); return 0; });
            homeSet = true;
        }
        if (x11) {
            const TAPMProtocol* protocol = drone.MAVLink();
            // Shows "no telemetry" without a protocol, "link up" while its client is connected,
            // and "link down" otherwise. The title is only sent when the text changes.
            const std::string now = std::string("QuelmLite - ") +
                                    (!protocol ? "no telemetry" : protocol->Client() && protocol->Client()->Connected() ? "link up" : "link down");
            if (now != title)
                x11->SetTitle(title = now);
        }
        // For example, with --frames 100 the loop ends once 100 frames have been presented since
        // rendering was enabled.
        if (O.Frames > 0 && thread->PresentedFrames() - first >= static_cast<std::uint64_t>(O.Frames))
            break;
        // The loop polls every 10 ms; drawing runs at the render thread's own rate.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Rendering stops before the screenshot is taken, so the saved image is the last frame
    // presented.
    thread->SetRenderingEnabled(false);
    int status = 0;
    if (!O.Screenshot.empty()) {
        std::string error;
        // A screenshot that cannot be saved makes the exit status 1, but the shutdown below still
        // runs.
        if (SavePng(thread->Screenshot(), O.Screenshot, error))
            std::printf("Screenshot: %s\n", O.Screenshot.c_str());
        else
            status = Fail(error);
    }
    // The link is closed before the renderer, which owns the scenery and the drone, is finalized.
    drone.DestroyMAVLink();
    thread->Finalize(false);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Made first, so anything that fails from here on is caught by the hooks.
    const TErrorHooks hooks;
    TOptions options;
    if (const std::optional<int> status = ParseOptions(argc, argv, options))
        return *status;
    // Set only after parsing, for the run itself.
    TDiagnosticLog::Instance().OutputThreshold = 2;
    return Run(options);
}
