// quelmlite-render-check: the first thing to run when the display misbehaves. It makes the render thread
// and its device for a window of its own (or off screen), draws a lit rotating cube over a clear colour
// with texts in the HUD's faces over it for a number of frames, and says which renderer drew them and how
// fast.

#include "Diagnostics.Hooks.h"
#include "Diagnostics.Log.h"
#include "Platform.Clock.h"
#include "Platform.Gfx.Window.h"
#include "Render.Math.h"
#include "Render.Processor.h"
#include "Render.Scenery.h"
#include "Render.Thread.h"
#include "Render.GraphicsView.h"
#include "Render.Sprite.h"
#include "System.Format.h"
#include "ToolCommandLine.h"
#include "Velt.HUD.Preview.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <numbers>
#include <thread>
#include <tuple>

namespace {

struct TVertex {
    float X, Y, Z;
    float NX, NY, NZ;
    TGfxColor Color;
};

// Six faces, each its own colour, two clockwise triangles each (seen from outside).
std::vector<TVertex> CubeVertices()
{
    struct TFace {
        float N[3], U[3], V[3];
        TGfxColor Color;
    };
    const TFace faces[] = {
        {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, 0xFFE04040},  {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}, 0xFF40E040},
        {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}, 0xFF4060F0}, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0xFFE0E040},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, 0xFF40E0E0},   {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}, 0xFFE040E0},
    };
    std::vector<TVertex> vertices;
    for (const TFace& f : faces) {
        const auto corner = [&](float S, float T) {
            return TVertex{f.N[0] + S * f.U[0] + T * f.V[0], f.N[1] + S * f.U[1] + T * f.V[1], f.N[2] + S * f.U[2] + T * f.V[2],
                           f.N[0], f.N[1], f.N[2], f.Color};
        };
        // Top left, top right, bottom left; then top right, bottom right, bottom left: clockwise on screen.
        for (const auto& [s, t] : {std::pair{-1.f, 1.f}, {1.f, 1.f}, {-1.f, -1.f}, {1.f, 1.f}, {1.f, -1.f}, {-1.f, -1.f}})
            vertices.push_back(corner(s, t));
    }
    return vertices;
}

// The camera at the origin looking along +z, at a cube that turns a little every frame, with the frame
// counted in the HUD's faces over it. After the last frame asked for it stops the rendering itself, so that
// the frame left to see is that one. The clear colour is its own, so that a black picture means nothing was
// drawn.
class TCubeView : public TDeviceView {
public:
    TCubeView(TScenery& Scenery, TRenderThread& Thread, int Limit) : TDeviceView(Scenery), FThread(Thread), FLimit(Limit)
    {
        SetBackGroundColor(0xFF203048);
    }
    std::atomic<int> Frames{0};
    TFontSpriteElement* Counter = nullptr;

protected:
    HRESULT RenderArtefacts(const std::vector<TCustomArtefact*>&) override
    {
        TGfxDevice* device = Renderer().Device();
        if (!device)
            return S_FALSE;
        const double angle = Frames * std::numbers::pi / 90;   // a turn every 180 frames
        const TMatrix4 world = MatrixRotationY(angle) * MatrixRotationX(angle * 0.6) * MatrixTranslation(0, 0, 4.5);
        device->SetTransform(TGfxTransform::World, {ToDeviceMatrix(world)});
        device->SetTransform(TGfxTransform::View, {ToDeviceMatrix(ViewTransformation())});
        device->SetTransform(TGfxTransform::Projection, {ToDeviceMatrix(ProjectionTransformation())});
        device->Clear({}, gcZBuffer, 0, 1, 0);
        TGfxRenderStates& states = device->RenderStates();
        states = TGfxRenderStates{};
        states.Ambient = 0xFF383838;
        TGfxLight light;
        light.Direction = {0.5f, -0.7f, 1.0f};
        device->SetLight(0, light);
        device->LightEnable(0, true);
        device->SetMaterial({});
        device->SetTexture(nullptr);
        const auto bytes = std::as_bytes(std::span(FVertices));
        device->DrawPrimitiveUP(TGfxPrimitive::TriangleList, vfPosition | vfNormal | vfDiffuse, static_cast<std::uint32_t>(FVertices.size() / 3),
                                {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        if (Counter)
            Counter->SetText(Format("%.3d", (Frames + 1) % 1000));
        if (++Frames >= FLimit)
            FThread.SetRenderingEnabled(false);   // on the render thread: at once, and this frame is still shown
        return S_OK;
    }

private:
    TRenderThread& FThread;
    const int FLimit;
    const std::vector<TVertex> FVertices = CubeVertices();
};

// Counts the HUD's frames and, after the last one asked for, stops the rendering itself, as the cube does:
// the frame left to see is that one.
class TFrameLimit : public TCustomProcessor {
public:
    TFrameLimit(TScenery& Scenery, TRenderThread& Thread, int Limit) : TCustomProcessor(Scenery), FThread(Thread), FLimit(Limit) {}
    std::atomic<int> Frames{0};
    void AfterRendering(double, const TArtefactObjectDataList&) override
    {
        if (++Frames >= FLimit)
            FThread.SetRenderingEnabled(false);
    }

private:
    TRenderThread& FThread;
    const int FLimit;
};

struct TOptions {
    bool Hud = false;
    THUDInstrumentTypes Instruments = 0x7FFFF;
    double Pitch = 0, Roll = 0, Speed = 0, Climb = 0;   // degrees (nose up, right wing down), m/s
    std::uint32_t Color = 0xFF00FF00, Sky = 0xFF203040;  // ARGB
    bool Offscreen = false;
    int Frames = 300;
    int Width = 640, Height = 480;
    int Rate = 60;
    bool VSync = true;
    std::string Screenshot;
};

// Texts over the cube in the HUD's two faces: the title and the degree, alpha and star signs in the
// monospaced one (the star from another face), the frame counter in the seven-segment one.
void AddTexts(TCubeView& View, const TOptions& O)
{
    auto sprite = std::make_unique<TSpriteObject>(View);
    sprite->SetName("Render check texts");
    const int cell = std::max(O.Height / 24, 8);
    auto& title = sprite->NewElement<TFontSpriteElement>();
    title.CreateFont("Consolas", cell, 700, false, 49);
    title.SetTextArea({cell / 2, cell / 2, O.Width - cell / 2, cell * 2});
    title.SetFormat(DT_LEFT | DT_TOP);
    title.SetColor(0xFF00FF00);
    title.SetText("QuelmLite render check  HDG 045\u00B0  \u03B1 5.2\u00B0  \u2736");
    auto& counter = sprite->NewElement<TFontSpriteElement>();
    counter.CreateFont("LCDMono", cell * 2, 400, false, 49);
    counter.SetTextArea({0, O.Height - cell * 3, O.Width - cell / 2, O.Height - cell / 2});
    counter.SetFormat(DT_RIGHT | DT_VCENTER);
    counter.SetColor(0xFFFFC000);
    counter.SetText("000");
    View.Counter = &counter;
    View.AddSurfaceObject(false, std::move(sprite));
}


// Eight hex digits, nothing else: a colour with its alpha first.
std::optional<std::uint32_t> ReadARGB(std::string_view Text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value, 16);
    if (Text.size() != 8 || error != std::errc() || end != Text.data() + Text.size())
        return std::nullopt;
    return value;
}

std::optional<int> ParseOptions(int argc, char** argv, TOptions& O)
{
    TToolCommandLine app("quelmlite-render-check",
                         "Draws a lit rotating cube through the render thread, in a window of its own or off screen, and "
                         "prints the renderer and the frame rate.");
    app.add_flag("--offscreen", O.Offscreen, "render without a window (Mesa's surfaceless platform)");
    CLI::Option* hud = app.add_flag("--hud", O.Hud, "draw the digital HUD over an empty sky instead of the cube");
    app.add_option("--instruments", O.Instruments, "with --hud: the instruments shown, a mask in decimal (default 524287, all)")
        ->transform(Decimal<std::uint32_t>([](std::uint32_t Mask) { return Mask <= 0x7FFFF; }, "a mask from 0 to 524287"))
        ->needs(hud)
        ->type_name("MASK");
    app.add_option("--pitch", O.Pitch, "with --hud: degrees nose up, from -180 to 180 (default 0)")
        ->transform(DecimalIn(-180.0, 180.0))
        ->needs(hud)
        ->type_name("DEG");
    app.add_option("--roll", O.Roll, "with --hud: degrees right wing down, from -180 to 180 (default 0)")
        ->transform(DecimalIn(-180.0, 180.0))
        ->needs(hud)
        ->type_name("DEG");
    app.add_option("--speed", O.Speed, "with --hud: m/s along the nose, from -1000 to 1000 (default 0)")
        ->transform(DecimalIn(-1000.0, 1000.0))
        ->needs(hud)
        ->type_name("M/S");
    app.add_option("--climb", O.Climb, "with --hud: m/s along the aircraft's own up axis, from -1000 to 1000 (default 0)")
        ->transform(DecimalIn(-1000.0, 1000.0))
        ->needs(hud)
        ->type_name("M/S");
    std::string color, sky;
    app.add_option("--color", color, "with --hud: the HUD's colour, ARGB in 8 hex digits (default FF00FF00)")->needs(hud)->type_name("ARGB");
    app.add_option("--sky", sky, "with --hud: the sky behind it, ARGB in 8 hex digits (default FF203040)")->needs(hud)->type_name("ARGB");
    app.add_option("--frames", O.Frames, "frames to draw (default 300)")->check(CLI::Range(1, 1000000));
    std::string size = "640x480";
    app.add_option("--size", size, "back buffer size, WIDTHxHEIGHT (default 640x480)");
    app.add_option("--rate", O.Rate, "frames a second to aim at, 0 for as fast as possible (default 60)")->check(CLI::Range(0, 1000));
    app.add_flag("!--no-vsync", O.VSync, "present without waiting for the vertical blank");
    app.add_option("--screenshot", O.Screenshot, "save the last frame as a PNG file")->check([](const std::string& File) {
        return File.empty() ? std::string("needs a file name") : std::string();
    });
    app.callback([&] {
        const auto x = size.find('x');
        const auto w = ReadDecimal<int>(std::string_view(size).substr(0, x));
        const auto h = x == std::string::npos ? std::nullopt : ReadDecimal<int>(std::string_view(size).substr(x + 1));
        if (!w || !h || *w < 1 || *h < 1 || *w > 16384 || *h > 16384)
            throw CLI::ValidationError("--size", "\"" + size + "\" is not WIDTHxHEIGHT between 1x1 and 16384x16384");
        O.Width = *w;
        O.Height = *h;
        for (auto [text, name, value] : {std::tuple{&color, "--color", &O.Color}, std::tuple{&sky, "--sky", &O.Sky}}) {
            if (text->empty())
                continue;
            const std::optional<std::uint32_t> argb = ReadARGB(*text);
            if (!argb)
                throw CLI::ValidationError(name, "\"" + *text + "\" is not a colour of 8 hex digits, AARRGGBB");
            *value = *argb;
        }
    });
    return app.Parse(argc, argv);
}

int Run(const TOptions& O)
{
    std::unique_ptr<TX11Window> window;
    if (!O.Offscreen) {
        try {
            window = std::make_unique<TX11Window>(O.Width, O.Height, "QuelmLite render check");
        } catch (const EGfxError& e) {
            std::fprintf(stderr, "quelmlite-render-check: %s (without a display, try --offscreen)\n", e.what());
            return 1;
        }
    }
    auto thread = TCustomThread::Create<TRenderThread>(
        false, TRenderOutput{window ? window->Id() : 0, {O.Width, O.Height}}, static_cast<TRendererOptions>(roGraphics));
    thread->SetRenderRate(O.Rate);
    thread->SetVSync(O.VSync);
    TCubeView* cube = nullptr;
    TFrameLimit* hudFrames = nullptr;
    std::unique_ptr<THUDPreview> preview;
    if (O.Hud) {
        THUDPreviewSettings settings;
        settings.Width = O.Width;
        settings.Height = O.Height;
        settings.Instruments = O.Instruments;
        settings.Color = O.Color;
        settings.Sky = O.Sky;
        constexpr double degree = 3.14159265358979323846 / 180;
        // The engine turns the aircraft nose down for a positive pitch and right wing down for a negative roll.
        settings.Pitch = -O.Pitch * degree;
        settings.Roll = -O.Roll * degree;
        settings.Velocity = {0, O.Climb, O.Speed};
        settings.Target = {50, 100, 500};   // ahead, a little to the right: the guidance marker's
        try {
            preview = std::make_unique<THUDPreview>(*thread, settings);
            auto limit = std::make_unique<TFrameLimit>(preview->Camera().Scenery(), *thread, O.Frames);
            hudFrames = limit.get();
            preview->Camera().Scenery().AddProcessor(false, std::move(limit));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quelmlite-render-check: cannot build the HUD: %s\n", e.what());
            return 1;
        }
    } else {
        auto scenery = std::make_unique<TScenery>(thread->Renderer());
        scenery->SetName("Render check");
        auto view = std::make_unique<TCubeView>(*scenery, *thread, O.Frames);
        view->SetArea({0, 0, O.Width, O.Height});
        cube = view.get();
        AddTexts(*cube, O);
        scenery->AddView(false, std::move(view));
        thread->Renderer().AddScenery(false, std::move(scenery));
    }
    thread->Initialize(false);
    if (!thread->HasDevice()) {
        std::fprintf(stderr, "quelmlite-render-check: cannot render: %s\n", thread->DeviceError().c_str());
        return 1;
    }
    std::printf("Renderer: %s\n", thread->RendererName().c_str());
    std::fflush(stdout);

    // Counted before rendering starts: a first frame may be drawn and shown before this thread runs again.
    const std::int64_t start = PerformanceCounter();
    const std::uint64_t presentedBefore = thread->PresentedFrames();
    thread->SetRenderingEnabled(true);
    bool closed = false, told = false;
    int status = 0;
    const auto drawn = [&] { return static_cast<std::uint64_t>(cube ? cube->Frames.load() : hudFrames->Frames.load()); };
    while (drawn() < static_cast<std::uint64_t>(O.Frames)) {
        if (window && !window->ProcessEvents()) {
            closed = true;
            break;
        }
        // Minimised, the window has nothing to draw into: say so once, and go on when it comes back.
        if (window && !window->Visible() && !told) {
            std::printf("The window is hidden: drawing goes on when it is shown again.\n");
            std::fflush(stdout);
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread->SetRenderingEnabled(false);   // also a round trip: the last frame's present is behind us
    const double seconds = static_cast<double>(PerformanceCounter() - start) / PerformanceFrequency;
    const int frames = static_cast<int>(drawn());
    const auto presented = thread->PresentedFrames() - presentedBefore;
    std::printf("Frames: %d drawn, %llu presented in %.2f s (%.1f a second drawn, %.1f presented)\n", frames,
                static_cast<unsigned long long>(presented), seconds, frames / seconds, static_cast<double>(presented) / seconds);
    if (closed && window->Destroyed()) {
        std::fprintf(stderr, "quelmlite-render-check: the window was destroyed after %d frames\n", frames);
        status = 1;
    } else if (closed) {
        std::printf("The window was closed after %d frames.\n", frames);
    }
    if (!O.Screenshot.empty()) {
        std::string error;
        if (SavePng(thread->Screenshot(), O.Screenshot, error)) {
            std::printf("Screenshot: %s\n", O.Screenshot.c_str());
        } else {
            std::fprintf(stderr, "quelmlite-render-check: %s\n", error.c_str());
            status = 1;
        }
    }
    thread->Finalize(false);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const TErrorHooks hooks;
    TOptions options;
    if (const std::optional<int> status = ParseOptions(argc, argv, options))
        return *status;
    TDiagnosticLog::Instance().OutputThreshold = 2;
    return Run(options);
}
