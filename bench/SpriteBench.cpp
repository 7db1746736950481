// Sprites and text on Mesa's software renderer (llvmpipe) at 1080p: a frame of 300 bitmaps of 48 × 48 and
// 1,500 glyphs of a 9 × 16 monospaced font through the engine's sprite and font (layout included, as the
// HUD lays its texts out every frame), beside a raw OpenGL loop that draws exactly the same rectangles
// from one vertex upload with two draw calls and nothing else. Goal: at most 12 ms a frame, and at most
// 1.5 times the raw loop.
//
// Times are CPU time of the whole process (llvmpipe draws on threads of its own) with the frame waited for.

#include "Platform.Gfx.Device.h"
#include "Platform.Gfx.Font.h"
#include "Platform.Gfx.Sprite.h"
#include "Platform.Gfx.TextLayout.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The x and y positions wrap at Width − SpriteSize and Height − SpriteSize, so every 48-pixel
// bitmap lies fully inside the 1920 × 1080 target used by both loops.
constexpr int Width = 1920, Height = 1080;
constexpr int SpriteCount = 300, SpriteSize = 48;
constexpr int TextLines = 30, LineLength = 50;   // 1,500 glyphs

// Both benchmarks build this scene, so the engine loop and the raw loop draw the same bitmap,
// lines, boxes and positions.
struct TScene {
    TScene()
    {
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // The environment variable is set before the context is created, so the GL driver sees it
        // when it loads.
        Device = std::make_unique<TGfxDevice>(TGfxContext::CreateSurfaceless(), TGfxSize{Width, Height});
        Bitmap = Device->CreateTexture(SpriteSize, SpriteSize, TGfxFormat::A8R8G8B8);
        {
            TGfxLockedBytes bytes = Bitmap->Lock();
            // Byte 3 of each pixel, the alpha in the BGRA order the raw upload uses, is 200. The
            // other bytes are i·7 truncated to a byte (i = 40 gives 280 − 256 = 24), so every
            // texel is partly transparent and blending does real work.
            for (std::size_t i = 0; i < bytes.Bytes().size(); ++i)
                bytes.Bytes()[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 200 : i * 7);
        }
        std::string warning;
        Font = Library.CreateFont({"Consolas", 16, 9, 400, false, 49}, warning);
        const std::string line = "ALT=1234.5m|SPD=045kt|HDG=270\xC2\xB0|GPS=3D|SAT=14|ROLL=";   // no spaces: 1,500 glyphs drawn
        for (int i = 0; i < TextLines; ++i)
            Lines.push_back(line.substr(0, LineLength + 1));   // 50 characters: ° takes two bytes
        // 97 is coprime with 1872, so all 300 x values differ. For i = 20: x = 1940 mod 1872 = 68,
        // y = 1060 mod 1032 = 28.
        for (int i = 0; i < SpriteCount; ++i)
            Positions.push_back({static_cast<float>((i * 97) % (Width - SpriteSize)), static_cast<float>((i * 53) % (Height - SpriteSize)), 0});
    }
    TRect LineBox(int Line) const { return {20, 20 + Line * 34, 20 + 9 * LineLength, 20 + Line * 34 + 16}; }

    std::unique_ptr<TGfxDevice> Device;
    std::shared_ptr<TGfxTexture> Bitmap;
    TGfxFontLibrary Library{std::make_shared<TGfxGarbage>()};
    std::shared_ptr<TGfxFont> Font;
    std::vector<std::string> Lines;
    std::vector<TGfxVector3> Positions;
};

void BM_EngineSpritesAndText(benchmark::State& State)
{
    TScene s;
    TGfxSprite sprite;
    // The warm-up call and the timed loop run this same lambda, so they do identical work.
    const auto frame = [&] {
        s.Device->Clear({}, gcTarget, 0xFF203048, 1, 0);
        sprite.Begin(*s.Device, gsAlphaBlend);
        for (const TGfxVector3& p : s.Positions)
            sprite.Draw(s.Bitmap, nullptr, {}, p, 0xFFFFFFFF);
        for (int i = 0; i < TextLines; ++i) {
            TRect box = s.LineBox(i);
            // Glyphs go into the same batch as the sprites, between one Begin and End. The flags
            // match the raw loop's LayoutText call, so the glyph positions agree.
            s.Font->DrawText(&sprite, s.Lines[static_cast<size_t>(i)], box, DT_LEFT | DT_VCENTER | DT_SINGLELINE, 0xFF00FF00);
        }
        sprite.End();
        // Finish comes after End, so the wait covers everything the batch submitted.
        s.Device->Finish();
    };
    frame();   // glyphs rasterised and uploaded once, before timing
    // DrawCalls is cumulative, so it is read after the warm-up, which is left out. For example,
    // 200 calls over 100 iterations report 2 per frame, comparable to the raw loop's two.
    const std::uint64_t calls = s.Device->DrawCalls();
    for (auto _ : State)
        frame();
    State.counters["draw calls/frame"] = static_cast<double>(s.Device->DrawCalls() - calls) / static_cast<double>(State.iterations());
    State.counters["frames/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineSpritesAndText)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------------
// The same rectangles by hand: one program, one buffer, a draw call for each texture.

struct TRawVertex {
    // The vertex is 20 bytes: position at offset 0, texture coordinates at 8, colour at 16. These
    // are the offsets and stride the attribute pointers use.
    float X, Y, U, V;
    // Read as four normalized bytes; the shader's .bgra swizzle puts an ARGB-packed value into
    // RGBA order on a little-endian machine.
    std::uint32_t Color;
};

GLuint Compile(GLenum Kind, const char* Source)
{
    const GLuint shader = glCreateShader(Kind);
    glShaderSource(shader, 1, &Source, nullptr);
    glCompileShader(shader);
    return shader;
}

// The vertex shader maps pixels to clip space as p / uSize · 2 − 1: x = 0 gives −1, x = 960 gives
// 0, x = 1920 gives +1.
GLuint RawProgram()
{
    const GLuint program = glCreateProgram();
    glAttachShader(program, Compile(GL_VERTEX_SHADER, R"(#version 330 core
layout(location = 0) in vec2 aPosition;
layout(location = 1) in vec2 aTexCoord;
layout(location = 2) in vec4 aColor;
uniform vec2 uSize;
out vec2 vTexCoord;
out vec4 vColor;
void main() {
    gl_Position = vec4(aPosition / uSize * 2.0 - 1.0, 0.0, 1.0);
    vTexCoord = aTexCoord;
    vColor = aColor.bgra;
})"));
    glAttachShader(program, Compile(GL_FRAGMENT_SHADER, R"(#version 330 core
in vec2 vTexCoord;
in vec4 vColor;
uniform sampler2D uTexture;
out vec4 oColor;
void main() { oColor = texture(uTexture, vTexCoord) * vColor; })"));
    glLinkProgram(program);
    return program;
}

// A LINEAR minification filter makes this single-level texture complete without mipmaps. GL_BGRA
// matches the byte order that Copy returns. The texture is left bound.
GLuint Upload(const TGfxTexture& Texture, const std::vector<std::uint8_t>& Pixels)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Texture.Width(), Texture.Height(), 0, GL_BGRA, GL_UNSIGNED_BYTE, Pixels.data());
    return name;
}

std::vector<std::uint8_t> Copy(TGfxTexture& Texture)
{
    TGfxLockedBytes bytes = Texture.Lock();
    return {bytes.Bytes().begin(), bytes.Bytes().end()};
}

// Two triangles, a-b-c and a-c-d, give six vertices per rectangle, which is why the glyph counter
// divides by 6.
void Quad(std::vector<TRawVertex>& Out, float X0, float Y0, float X1, float Y1, float U0, float V0, float U1, float V1, std::uint32_t Color)
{
    const TRawVertex a{X0, Y0, U0, V0, Color}, b{X1, Y0, U1, V0, Color}, c{X1, Y1, U1, V1, Color}, d{X0, Y1, U0, V1, Color};
    Out.insert(Out.end(), {a, b, c, a, c, d});
}

void BM_RawOpenGLSameQuads(benchmark::State& State)
{
    TScene s;
    // The glyphs' rectangles, exactly as the engine lays them out.
    std::vector<TRawVertex> sprites, glyphs;
    for (const TGfxVector3& p : s.Positions)
        Quad(sprites, p.X, p.Y, p.X + SpriteSize, p.Y + SpriteSize, 0, 0, 1, 1, 0xFFFFFFFF);
    for (int i = 0; i < TextLines; ++i) {
        // Same atlas, box and flags as the engine's DrawText, so these quads are the ones the
        // engine lays out.
        const TTextLayout layout = LayoutText(s.Font->Atlas(), s.Lines[static_cast<size_t>(i)], s.LineBox(i), DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        for (const TTextGlyph& g : layout.Glyphs) {
            // A glyph with a negative page has no atlas image and gets no quad.
            if (g.Glyph->Page < 0)
                continue;
            const TRect& r = g.Glyph->Source;
            // For example, baseline 32 and Top 12 put the quad's top at y = 20.
            const float x = static_cast<float>(g.X + g.Glyph->Left), y = static_cast<float>(g.Baseline - g.Glyph->Top);
            // Both U and V are divided by page 0's width: Left 90 on a 256-wide page gives U =
            // 0.3515625.
            const float size = static_cast<float>(s.Font->Atlas().Page(0)->Width());
            Quad(glyphs, x, y, x + static_cast<float>(r.Width()), y + static_cast<float>(r.Height()), static_cast<float>(r.Left) / size,
                 static_cast<float>(r.Top) / size, static_cast<float>(r.Right) / size, static_cast<float>(r.Bottom) / size, 0xFF00FF00);
        }
    }
    // Sprites come first, so the glyph draw starts at vertex spriteVertices (300 × 6 = 1,800).
    std::vector<TRawVertex> all = sprites;
    all.insert(all.end(), glyphs.begin(), glyphs.end());
    const GLuint program = RawProgram();
    const GLuint bitmap = Upload(*s.Bitmap, Copy(*s.Bitmap));
    const GLuint atlas = Upload(*s.Font->Atlas().Page(0), Copy(*s.Font->Atlas().Page(0)));
    // Core profile needs a bound VAO for attribute pointers. Each pointer captures the buffer
    // bound to GL_ARRAY_BUFFER when it is set, so the buffer is bound first.
    GLuint vao = 0, buffer = 0, framebuffer = 0, colour = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(TRawVertex), nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(TRawVertex), reinterpret_cast<void*>(8));
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(TRawVertex), reinterpret_cast<void*>(16));
    for (GLuint i = 0; i < 3; ++i)
        glEnableVertexAttribArray(i);
    // This gives the raw loop its own 1920 × 1080 RGBA8 colour target, the same size as the
    // engine's back buffer.
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, Width, Height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glViewport(0, 0, Width, Height);
    glUseProgram(program);
    glUniform2f(glGetUniformLocation(program, "uSize"), Width, Height);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Without depth, quads blend in buffer order, so glyphs land over sprites as in the engine's
    // batch.
    glDisable(GL_DEPTH_TEST);
    const auto spriteVertices = static_cast<GLsizei>(sprites.size()), glyphVertices = static_cast<GLsizei>(glyphs.size());
    for (auto _ : State) {
        glClearColor(0.125f, 0.1875f, 0.28f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // All vertices are re-uploaded every frame, like the engine's per-frame batch. If all
        // 1,500 glyphs draw, that is (1,800 + 9,000) × 20 = 216,000 bytes.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(all.size() * sizeof(TRawVertex)), all.data(), GL_STREAM_DRAW);
        // uTexture is never set, and a sampler uniform defaults to unit 0, where these binds
        // happen.
        glBindTexture(GL_TEXTURE_2D, bitmap);
        glDrawArrays(GL_TRIANGLES, 0, spriteVertices);
        glBindTexture(GL_TEXTURE_2D, atlas);
        glDrawArrays(GL_TRIANGLES, spriteVertices, glyphVertices);
        glFinish();
    }
    // Should read 1,500 when every glyph of the scene got a quad.
    State.counters["glyph quads"] = static_cast<double>(glyphs.size() / 6);
    State.counters["frames/s"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawOpenGLSameQuads)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
