// The HUD's outline on Mesa's software renderer (llvmpipe), at 1920 × 1080, 1280 × 720 and 720 × 576: a
// frame draws a HUD layer (a pitch ladder, compass ticks, boxes and 28 texts) into a transparent target,
// gives it a dark halo, and shows it over a video picture in the back buffer. Side by side:
//
//   None      no halo: what the layer and the composition cost alone;
//   FullRes   the program's "OutLine" technique: three full-resolution passes of 13 taps (HUD.fx);
//   HalfRes   the blur of the layer's alpha alone, at half resolution in each direction (two passes into
//             half-size targets), then one full-resolution pass that puts symbol and halo together;
//   Geometry  no full-screen pass: each line is drawn over a dark, wider underlay reaching 2 pixels past its
//             ends, and each text over a dark copy of itself one pixel down and right: a stand-in for an
//             outline in the glyph atlas, with the same quads (a shadow, not yet a halo, on the texts).
//
// Goal: 25 frames a second with the outline at 720 × 576 and 1280 × 720. Times are CPU time of the whole
// process (llvmpipe draws on threads of its own) with the frame waited for. Run with --write-pictures=DIR
// to keep a picture of each variant at each size.

#include "Platform.Gfx.Device.h"
#include "Platform.Gfx.Effect.h"
#include "Platform.Gfx.Font.h"
#include "Platform.Gfx.Line.h"
#include "Platform.Gfx.Sprite.h"
#include "Platform.Gfx.TextLayout.h"
#include "Quelm.Resources.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

enum class TVariant { None, FullRes, HalfRes, Geometry };
const char* const VariantNames[] = {"None", "FullRes", "HalfRes", "Geometry"};
std::string PictureFolder;

// The half-resolution look-alike: the layer's alpha blurred across into a half-size target, then down
// into another, then put together with the layer at full resolution (the blurred alpha magnified linearly).
const char* const HalfResEffect = R"(#include "Graphics.fx"
uniform sampler2D SourceTexture, Layer, Across, Down;
uniform float Alpha = 1.0;
// The layer is halved with linear filtering (a thin line must not fall between two samples), and read
// again at its own size by points; the half-size targets are read at their own size; the halo is magnified
// linearly.
sampler_state Layer { MinFilter = Point; }
sampler_state Across { MinFilter = Point; }
sampler_state Down { MagFilter = Linear; }
vec4 AlphaAcross(vec2 uv) { return vec4(0.0, 0.0, 0.0, Blur(SourceTexture, uv, vec2(1.0 / PixelSize, 0.0)).a); }
vec4 AlphaDown(vec2 uv) { return vec4(0.0, 0.0, 0.0, Blur(Across, uv, vec2(0.0, 1.0 / PixelSize)).a); }
vec4 Together(vec2 uv)
{
    vec4 s = texture(Layer, uv);
    if (s.a == 0.0)
        return vec4(0.0, 0.0, 0.0, min(2.0 * texture(Down, uv).a, 1.0));
    return vec4(s.rgb, s.a * Alpha);
}
technique Across { pass P { PixelShader = AlphaAcross; } }
technique Down { pass P { PixelShader = AlphaDown; } }
technique Together { pass P { PixelShader = Together; } }
)";

std::optional<std::string> Resource(const std::string& File)
{
    const auto [name, type] = ResourceNameOf(File);
    const auto bytes = ProgramResources().Find(name, type);
    return bytes ? std::optional<std::string>(std::string(bytes->begin(), bytes->end())) : std::nullopt;
}

struct THUDFrame {
    THUDFrame(int AWidth, int AHeight) : Width(AWidth), Height(AHeight)
    {
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        Device = std::make_unique<TGfxDevice>(TGfxContext::CreateSurfaceless(), TGfxSize{Width, Height});
        Layer = Device->CreateRenderTarget(Width, Height);
        Outlined = Device->CreateRenderTarget(Width, Height);
        HalfA = Device->CreateRenderTarget(Width / 2, Height / 2);
        HalfB = Device->CreateRenderTarget(Width / 2, Height / 2);
        Video = Device->CreateTexture(720, 576, TGfxFormat::X8R8G8B8);
        {
            TGfxLockedBytes bytes = Video->Lock();
            for (int y = 0; y < 576; ++y)
                for (int x = 0; x < 720; ++x) {
                    // A sky over a field, with some texture to it.
                    const TGfxColor c = y < 300 ? GfxColorARGB(255, 90 + x / 12, 140 + y / 6, 200) : GfxColorARGB(255, 70 + (x * y) % 40, 110, 50);
                    std::memcpy(&bytes.Bytes()[static_cast<std::size_t>(y * 720 + x) * 4], &c, 4);
                }
        }
        const auto hud = Resource("HUD.fx");
        OutLine = std::make_shared<TGfxEffect>(ParseEffect(*hud, "HUD.fx", Resource), Device->Garbage());
        OutLine->SetTechnique("OutLine");
        OutLine->SetTexture("SourceTexture", Layer);
        OutLine->SetTexture("TargetTexture", Outlined);
        OutLine->SetFloat("Alpha", 0.8f);
        Half = std::make_shared<TGfxEffect>(ParseEffect(HalfResEffect, "half.fx", Resource), Device->Garbage());
        Half->SetTexture("SourceTexture", Layer);
        Half->SetTexture("Layer", Layer);
        Half->SetTexture("Across", HalfA);
        Half->SetTexture("Down", HalfB);
        Half->SetFloat("Alpha", 0.8f);
        // A benchmark of effects that do not compile would measure nothing: throw with the compiler's log.
        Device->CompileEffect(*OutLine);
        Device->CompileEffect(*Half);
        std::string warning;
        Font = Library.CreateFont({"Consolas", 16, 0, 700, false, 49}, warning);
        Line.SetWidth(2);
        Underlay.SetWidth(6);
    }

    // Each polyline, its ends pushed out by Extend pixels along its first and last segments (the
    // underlay's halo reaches past the line's ends as a blur's does).
    void Polyline(TGfxLine& With, std::vector<TGfxPoint2> Points, TGfxColor Color, float Extend)
    {
        const auto push = [Extend](TGfxPoint2& End, const TGfxPoint2& From) {
            const float dx = End.X - From.X, dy = End.Y - From.Y, length = std::hypot(dx, dy);
            if (length > 0) {
                End.X += dx / length * Extend;
                End.Y += dy / length * Extend;
            }
        };
        push(Points.front(), Points[1]);
        push(Points.back(), Points[Points.size() - 2]);
        With.Draw(Points, Color);
    }

    void DrawLines(TGfxLine& With, TGfxColor Color, float Extend)
    {
        With.Begin(*Device, true);
        const float cx = Width / 2.0f, cy = Height / 2.0f, step = Height / 12.0f;
        for (int i = -6; i <= 6; ++i) {   // the pitch ladder: two halves a rung, with a gap for the centre
            const float y = cy + i * step;
            Polyline(With, {{cx - 180, y + 8}, {cx - 180, y}, {cx - 50, y}}, Color, Extend);
            Polyline(With, {{cx + 50, y}, {cx + 180, y}, {cx + 180, y + 8}}, Color, Extend);
        }
        for (int i = 0; i <= 72; ++i) {   // the compass tape
            const float x = Width * 0.2f + i * Width * 0.6f / 72;
            Polyline(With, {{x, 30}, {x, i % 6 == 0 ? 50.0f : 40.0f}}, Color, Extend);
        }
        for (const float x : {40.0f, Width - 160.0f}) {   // the speed and altitude boxes
            Polyline(With, {{x, cy - 20}, {x + 120, cy - 20}, {x + 120, cy + 20}, {x, cy + 20}, {x, cy - 20}}, Color, 0);
        }
        With.End();
    }

    void DrawTexts(TGfxColor Color, int Offset)
    {
        Sprite.Begin(*Device, gsAlphaBlend);
        const int cx = Width / 2, cy = Height / 2, step = Height / 12;
        for (int i = -6; i <= 6; ++i) {
            const std::string pitch = std::to_string(-i * 10);
            TRect left{cx - 230 + Offset, cy + i * step - 8 + Offset, cx - 190 + Offset, cy + i * step + 8 + Offset};
            Font->DrawText(&Sprite, pitch, left, DT_RIGHT | DT_VCENTER | DT_SINGLELINE, Color);
            TRect right{cx + 190 + Offset, cy + i * step - 8 + Offset, cx + 230 + Offset, cy + i * step + 8 + Offset};
            Font->DrawText(&Sprite, pitch, right, DT_LEFT | DT_VCENTER | DT_SINGLELINE, Color);
        }
        TRect speed{40 + Offset, cy - 8 + Offset, 160 + Offset, cy + 8 + Offset}, altitude{Width - 160 + Offset, cy - 8 + Offset, Width - 40 + Offset, cy + 8 + Offset};
        Font->DrawText(&Sprite, "SPD 045 km/h", speed, DT_CENTER | DT_VCENTER | DT_SINGLELINE, Color);
        Font->DrawText(&Sprite, "ALT 1234.5 m", altitude, DT_CENTER | DT_VCENTER | DT_SINGLELINE, Color);
        Sprite.End();
    }

    void DrawLayer(TVariant Variant)
    {
        Device->SetRenderTarget(Layer);
        Device->Clear({}, gcTarget, 0x00000000, 1, 0);
        // The symbols at the user's transparency of 0.8 where the halo is drawn with them; the passes
        // apply it themselves.
        const TGfxColor symbol = Variant == TVariant::Geometry ? 0xCC00FF40 : 0xFF00FF40;
        if (Variant == TVariant::Geometry) {
            DrawLines(Underlay, 0x99000000, 2);
            DrawTexts(0xCC000000, 1);
        }
        DrawLines(Line, symbol, 0);
        DrawTexts(symbol, 0);
    }

    void Pass(const std::shared_ptr<TGfxTexture>& Target, const std::shared_ptr<TGfxEffect>& Effect, std::size_t Index = 0)
    {
        Device->SetRenderTarget(Target);
        TGfxRenderStates& s = Device->RenderStates();
        s.AlphaBlendEnable = false;
        s.ZEnable = false;
        s.CullMode = TGfxCull::None;
        const float quad[4][5] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1}, {1, -1, 0, 1, 1}};
        // A pass that did not run would be timed as if it had.
        if (Device->BeginEffectPass(Effect, Index) != S_OK ||
            Device->DrawPrimitiveUP(TGfxPrimitive::TriangleStrip, vfPosition | vfTexture, 2, {reinterpret_cast<const std::uint8_t*>(quad), sizeof quad}) != S_OK)
            throw std::runtime_error("an effect pass failed");
        Device->EndEffectPass();
    }

    // The layer with its halo, ready to be shown.
    std::shared_ptr<TGfxTexture> Outline(TVariant Variant)
    {
        switch (Variant) {
        case TVariant::None:
        case TVariant::Geometry: return Layer;
        case TVariant::FullRes:
            for (std::size_t pass = 0; pass < 3; ++pass)
                Pass(Outlined, OutLine, pass);
            return Outlined;
        case TVariant::HalfRes:
            Half->SetTechnique("Across");
            Pass(HalfA, Half);
            Half->SetTechnique("Down");
            Pass(HalfB, Half);
            Half->SetTechnique("Together");
            Pass(Outlined, Half);
            return Outlined;
        }
        return Layer;
    }

    void Frame(TVariant Variant)
    {
        DrawLayer(Variant);
        const std::shared_ptr<TGfxTexture> shown = Outline(Variant);
        Device->SetRenderTarget(nullptr);
        Device->StretchRect(Video.get(), nullptr, nullptr, nullptr, TGfxFilter::Linear);
        Sprite.Begin(*Device, gsAlphaBlend);
        Sprite.Draw(shown, nullptr, {}, {0, 0, 0}, 0xFFFFFFFF);
        Sprite.End();
        Device->Finish();
    }

    const int Width, Height;
    std::unique_ptr<TGfxDevice> Device;
    std::shared_ptr<TGfxTexture> Layer, Outlined, HalfA, HalfB, Video;
    std::shared_ptr<TGfxEffect> OutLine, Half;
    TGfxFontLibrary Library{std::make_shared<TGfxGarbage>()};
    std::shared_ptr<TGfxFont> Font;
    TGfxLine Line, Underlay;
    TGfxSprite Sprite;
};

void BM_Outline(benchmark::State& State)
{
    const auto variant = static_cast<TVariant>(State.range(0));
    THUDFrame frame(static_cast<int>(State.range(1)), static_cast<int>(State.range(2)));
    frame.Frame(variant);   // programs compiled and glyphs rasterised before timing
    if (!PictureFolder.empty()) {
        std::string error;
        SavePng(frame.Device->ReadBackBuffer(),
                PictureFolder + "/outline-" + VariantNames[State.range(0)] + "-" + std::to_string(State.range(2)) + ".png", error);
    }
    for (auto _ : State)
        frame.Frame(variant);
    State.counters["frames/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
    State.SetLabel(VariantNames[State.range(0)]);
}
} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--write-pictures=", 17) == 0)
            PictureFolder = argv[i] + 17;
    benchmark::ClearRegisteredBenchmarks();
    for (const auto& [w, h] : {std::pair{1920, 1080}, {1280, 720}, {720, 576}})
        for (int variant = 0; variant < 4; ++variant)
            benchmark::RegisterBenchmark("BM_Outline", BM_Outline)
                ->Args({variant, w, h})
                ->ArgNames({"variant", "width", "height"})
                ->MeasureProcessCPUTime()
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
