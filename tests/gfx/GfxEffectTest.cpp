// Effects: the reading of techniques, passes and includes, and the programs drawn with them on Mesa's
// software renderer: parameters by name, textures the right way up, and passes that read the target they
// draw into.

#include "Platform.Gfx.Device.h"
#include "Platform.Gfx.Effect.h"

#include "PictureAssert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Builds an includer that answers from an in-memory map of file names to texts. A name not in the
// map yields nullopt, which ParseEffect reports as "cannot include". The map is moved into the
// lambda, so the includer owns its texts and stays valid after the caller's map is gone.
TGfxEffectIncluder Files(std::map<std::string, std::string> Texts)
{
    return [Texts = std::move(Texts)](const std::string& Name) -> std::optional<std::string> {
        const auto it = Texts.find(Name);
        return it == Texts.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

// Returns what ParseEffect's EGfxEffectError says, or a fixed marker when the text is read, so
// each case compares one string in both outcomes. Any other exception is not caught here and fails
// the test on its own.
std::string ErrorOf(const std::string& Text, const TGfxEffectIncluder& Includer = {})
{
    try {
        ParseEffect(Text, "test.fx", Includer);
    } catch (const EGfxEffectError& e) {
        return e.what();
    }
    // No expected message equals this marker, so a text that should fail but is read shows up as a
    // plain mismatch.
    return "(read without error)";
}

} // namespace

TEST(GfxEffectSource, TechniquesAndPassesAreTakenOutAndTheLinesKept)
{
    const std::string text = "uniform float Alpha = 1.0;\n"
                             "// technique Commented { pass P { PixelShader = Nothing; } }\n"
                             "vec4 A(vec2 uv) { return vec4(Alpha); }\n"
                             "technique First {\n"
                             "    pass P0 { PixelShader = A; ZEnable = true; }\n"
                             "    pass P1 { ZEnable = false; PixelShader = A; }\n"
                             "}\n"
                             "technique Second { pass Only { PixelShader = A; } }\n"
                             "float after_technique_blocks;\n"
                             "sampler_state Picture { MagFilter = Linear; Address = Wrap; }\n";
    // An empty includer is enough: the text has no #include, so no file is asked for.
    const TGfxEffectSource source = ParseEffect(text, "test.fx", {});
    ASSERT_EQ(source.Techniques.size(), 2u);
    EXPECT_EQ(source.Techniques[0].Name, "First");
    ASSERT_EQ(source.Techniques[0].Passes.size(), 2u);
    EXPECT_EQ(source.Techniques[0].Passes[0].Name, "P0");
    EXPECT_EQ(source.Techniques[0].Passes[0].PixelShader, "A");
    EXPECT_TRUE(source.Techniques[0].Passes[0].ZEnable);
    EXPECT_FALSE(source.Techniques[0].Passes[1].ZEnable);
    EXPECT_EQ(source.Techniques[1].Passes[0].Name, "Only");
    // Technique blocks are cut out of Code so the shader compiler never sees them, while the
    // declarations after them stay.
    EXPECT_EQ(source.Code.find("technique First"), std::string::npos);
    EXPECT_NE(source.Code.find("float after_technique_blocks;"), std::string::npos);
    // The #line directive, then the file's 9 lines: the compiler's line numbers stay the file's.
    EXPECT_EQ(std::count(source.Code.begin(), source.Code.end(), '\n'), 11);
    // The sampler_state block becomes a sampler record. MinFilter is not named and keeps its
    // default; MagFilter and Address are read from the block.
    ASSERT_EQ(source.Samplers.size(), 1u);
    EXPECT_EQ(source.Samplers[0].Name, "Picture");
    EXPECT_TRUE(source.Samplers[0].MinLinear) << "the default kept";
    EXPECT_TRUE(source.Samplers[0].MagLinear);
    EXPECT_TRUE(source.Samplers[0].Wrap);
    EXPECT_EQ(source.Code.find("sampler_state"), std::string::npos);
    // Files lists every file read, the top one first.
    EXPECT_EQ(source.Files, std::vector<std::string>{"test.fx"});
}

TEST(GfxEffectSource, IncludesComeInOnceEachAndTheirTechniquesWithThem)
{
    // Graphics.fx includes Base.fx, and the main text includes both, so Base.fx is asked for
    // twice.
    const auto includer = Files({{"Graphics.fx", "#include \"Base.fx\"\nvec4 G(vec2 uv) { return B(uv); }\ntechnique G { pass P { PixelShader = G; } }\n"},
                                 {"Base.fx", "vec4 B(vec2 uv) { return vec4(uv, 0.0, 1.0); }\n"}});
    const TGfxEffectSource source =
        ParseEffect("#include \"Graphics.fx\"\n#include \"Base.fx\"\ntechnique Main { pass P { PixelShader = B; } }\n", "main.fx", includer);
    // The order is the order of first inclusion, depth first: Base.fx is found while reading
    // Graphics.fx, and the main text's own second #include of it adds nothing.
    EXPECT_EQ(source.Files, (std::vector<std::string>{"main.fx", "Graphics.fx", "Base.fx"}));
    ASSERT_EQ(source.Techniques.size(), 2u);
    EXPECT_EQ(source.Techniques[0].Name, "Main") << "the file's own first: the one an effect starts with";
    EXPECT_EQ(source.Techniques[1].Name, "G");
    const auto first = source.Code.find("vec4 B(");
    ASSERT_NE(first, std::string::npos);
    // Searching again from first + 1 must find no second definition of B.
    EXPECT_EQ(source.Code.find("vec4 B(", first + 1), std::string::npos) << "Base.fx came in twice";
}

TEST(GfxEffectSource, AMistakeNamesItsFileAndLine)
{
    // Each case pairs a text with its exact message. A mistake tied to a place carries
    // "file(line)", a fault of the whole file only "file:", and a PixelShader naming no function
    // carries its technique and pass instead of a line.
    struct Case {
        std::string Text, Error;
    } cases[] = {
        {"vec4 A(vec2 uv) { return vec4(1.0); }\n", "test.fx: no technique"},
        {"\ntechnique T { }\n", "test.fx(2): technique \"T\" has no pass"},
        {"technique T {\n pass P { ZEnable = false; }\n}\n", "test.fx(2): pass \"P\" names no PixelShader"},
        {"technique T {\n pass P { PixelShader = A; AlphaBlendEnable = true; }\n}\n", "test.fx(2): unknown pass state \"AlphaBlendEnable\""},
        {"technique T { pass P { PixelShader = A; ZEnable = maybe; } }\n", "test.fx(1): ZEnable is true or false, not \"maybe\""},
        {"technique T { pass P { PixelShader = A; }\n", "test.fx(2): a technique or sampler_state block is not closed"},
        {"technique T { pass P { PixelShader A; } }\n", "test.fx(1): '=' expected"},
        {"technique { pass P { PixelShader = A; } }\n", "test.fx(1): a technique's name expected"},
        {"\n\n#include \"Missing.fx\"\n", "test.fx(3): cannot include \"Missing.fx\""},
        {"sampler_state S { MagFilter = Cubic; }\n", "test.fx(1): MagFilter is Point or Linear, not \"Cubic\""},
        {"vec4 A(vec2 uv) { return vec4(1.0); }\ntechnique T { pass P { PixelShader = Nowhere; } }\n",
         "technique \"T\", pass \"P\": no function \"Nowhere\" in the effect"},
        {"float Nowhere;\ntechnique T { pass P { PixelShader = Nowhere; } }\n", "technique \"T\", pass \"P\": no function \"Nowhere\" in the effect"},
        {"sampler_state S { BorderColor = Black; }\n", "test.fx(1): unknown sampler state \"BorderColor\""},
    };
    // Files({}) is an includer that finds nothing, unlike the empty default includer, but both
    // must report "cannot include".
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.Text, Files({})), c.Error) << c.Text;
    // With no includer at all, an #include is still a reported error naming its line.
    EXPECT_EQ(ErrorOf("#include \"Graphics.fx\"\n"), "test.fx(1): cannot include \"Graphics.fx\"") << "no includer";
}

TEST(GfxEffectSource, DamagedTextIsAnErrorNeverACrashOrAHang)
{
    // A valid technique is appended after each damaged part, so the damage fails the text rather
    // than a missing technique.
    const std::string technique = "vec4 A(vec2 uv) { return vec4(1.0); }\ntechnique T { pass P { PixelShader = A; } }\n";
    struct Case {
        std::string Text, Error;
    } cases[] = {
        {std::string(60000, ' ') + "#include \"X.fx\"\n", "test.fx(1): cannot include \"X.fx\""},
        {"#include \"" + std::string(60000, 'x') + "\n", "test.fx(1): #include takes a file name in double quotes"},
        {"#include \"A.fx\" \"B.fx\"\n", "test.fx(1): #include takes one file name in double quotes"},
        {"sampler_state S { MagFilter", "test.fx(1): a technique or sampler_state block is not closed"},
        {std::string("vec4 A;\0\n", 9) + technique, "test.fx: a NUL byte: no effect text"},
        {std::string((64 << 10) + 1, ' '), "test.fx: larger than 65536 bytes"},
        // What would overflow the shader compiler's stack: a long sum, deep brackets.
        {"\nfloat f = 0.0" + [] { std::string t; for (int i = 0; i < 5000; ++i) t += "+a"; return t; }() + ";\n" + technique,
         "test.fx(2): a statement of more than 2000 operators"},
        {"float f = " + std::string(100, '(') + "1.0" + std::string(100, ')') + ";\n" + technique, "test.fx(1): brackets nested more than 64 deep"},
    };
    // The trace shows only 40 characters, because some texts run to tens of thousands.
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.Text, Files({})), c.Error) << c.Text.substr(0, 40);
    // Files that include themselves or each other are each taken in once.
    EXPECT_EQ(ErrorOf("#include \"test.fx\"\n", Files({{"test.fx", "#include \"test.fx\"\n"}})), "test.fx: no technique");
    // A.fx and B.fx include each other. Reading ends, each is listed once, and B.fx's technique
    // keeps the effect valid.
    const auto cycle = Files({{"A.fx", "#include \"B.fx\"\n"}, {"B.fx", "#include \"A.fx\"\n" + technique}});
    EXPECT_EQ(ParseEffect("#include \"A.fx\"\n", "test.fx", cycle).Files, (std::vector<std::string>{"test.fx", "A.fx", "B.fx"}));
    // Comments are no includes, and an include may carry one.
    const TGfxEffectSource commented =
        ParseEffect("/* #include \"Missing.fx\" */\n#include \"A.fx\" // the helpers\n" + technique, "test.fx", Files({{"A.fx", "float a;\n"}}));
    // The #include inside the block comment is not followed, since Missing.fx would fail, and the
    // // comment after a real #include is accepted.
    EXPECT_EQ(commented.Files, (std::vector<std::string>{"test.fx", "A.fx"}));
}

namespace {

// Opaque black, used by PixelNear in the pass-chain test.
constexpr TRGBA Black{0, 0, 0, 255};

// Each test gets a new 64 × 64 device on a surfaceless context.
struct TEffectDevice : ::testing::Test {
    // The variable is set before the device is made, so the GL driver picks the software renderer.
    // The third argument, 1, replaces any value already set.
    TEffectDevice()
    {
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        Device = std::make_unique<TGfxDevice>(TGfxContext::CreateSurfaceless(), TGfxSize{64, 64});
    }
    // Parses with no includer, so a text with #include throws "cannot include". The device's
    // Garbage() is passed to the effect's constructor.
    std::shared_ptr<TGfxEffect> Effect(const std::string& Text)
    {
        return std::make_shared<TGfxEffect>(ParseEffect(Text, "test.fx", {}), Device->Garbage());
    }
    // A texture of Width × Height whose pixel (x, y) is Paint(x, y), 0xAARRGGBB.
    template <class TPaint>
    std::shared_ptr<TGfxTexture> Texture(int Width, int Height, TPaint Paint)
    {
        // Four bytes per texel with rows packed and no padding, as the offset (y * Width + x) * 4
        // assumes.
        auto texture = Device->CreateTexture(Width, Height, TGfxFormat::A8R8G8B8);
        TGfxLockedBytes bytes = texture->Lock();
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                // The TGfxColor's four bytes are copied as they lie in memory, so the texel holds
                // the value in the machine's own byte order.
                const TGfxColor c = Paint(x, y);
                std::memcpy(&bytes.Bytes()[static_cast<size_t>(y * Width + x) * 4], &c, 4);
            }
        return texture;
    }
    // Every pass of the effect's technique over the whole of Target, as a post-processing view draws them.
    void RunPasses(TGfxEffect& Effect, const std::shared_ptr<TGfxTexture>& Target)
    {
        // Passes draw into Target. An ASSERT in a void helper only returns from the helper; the
        // test goes on.
        ASSERT_EQ(Device->SetRenderTarget(Target), S_OK);
        // Blending, culling and lighting are turned off so each pass's output is written unchanged
        // and both triangles of the quad are drawn whatever their winding.
        Device->RenderStates().AlphaBlendEnable = false;
        Device->RenderStates().CullMode = TGfxCull::None;
        Device->RenderStates().Lighting = false;
        // x, y, z, u, v: clip space directly, with identity matrices.
        const float quad[4][5] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1}, {1, -1, 0, 1, 1}};
        for (std::size_t pass = 0; pass < Effect.Passes().size(); ++pass) {
            // BeginEffectPass takes a shared_ptr, but Effect belongs to the caller. The empty
            // deleter keeps this pointer from deleting it.
            ASSERT_EQ(Device->BeginEffectPass(std::shared_ptr<TGfxEffect>(&Effect, [](TGfxEffect*) {}), pass), S_OK);
            // Two primitives are the two triangles of the four-vertex strip, and the span covers
            // all 4 × 5 floats.
            EXPECT_EQ(Device->DrawPrimitiveUP(TGfxPrimitive::TriangleStrip, vfPosition | vfTexture, 2,
                                              {reinterpret_cast<const std::uint8_t*>(quad), sizeof quad}),
                      S_OK);
            Device->EndEffectPass();
        }
        // The default target is set back, so later draws and reads do not go to Target.
        ASSERT_EQ(Device->SetRenderTarget(nullptr), S_OK);
    }
    std::unique_ptr<TGfxDevice> Device;
};

} // namespace

TEST_F(TEffectDevice, ATextureIsSampledTheRightWayUpAndParametersGoByName)
{
    auto effect = Effect("uniform sampler2D Picture;\nuniform vec4 Tint = vec4(1.0);\nuniform float Unused;\n"
                         "vec4 Tinted(vec2 uv) { return texture(Picture, uv) * Tint; }\n"
                         "technique Main { pass P { PixelShader = Tinted; } }\n");
    // The top half red, the bottom half blue, the left column green.
    effect->SetTexture("Picture", Texture(8, 8, [](int x, int y) { return x == 0 ? 0xFF00FF00u : y < 4 ? 0xFFFF0000u : 0xFF0000FFu; }));
    // Tint halves red only: red 255 × 0.5 ≈ 128, checked at (8, 2) with a tolerance of 1.
    effect->SetVector("Tint", {0.5f, 1, 1, 1});
    effect->SetFloat("NotInTheProgram", 3);   // kept, and of no harm
    // An 8 × 8 texture over 16 × 16 pixels gives two pixels per texel. Row y = 2 reads texel row 1
    // (red, top half), y = 13 reads row 6 (blue), and column x = 0 reads texel column 0 (green).
    const auto target = Device->CreateRenderTarget(16, 16);
    RunPasses(*effect, target);
    const TPicture picture = Device->ReadTarget(*target);
    EXPECT_TRUE(PixelNear(picture, 8, 2, {128, 0, 0, 255}, 1)) << KeepFailedPicture(picture);
    EXPECT_TRUE(PixelNear(picture, 8, 13, {0, 0, 255, 255}, 1));
    EXPECT_TRUE(PixelNear(picture, 0, 8, {0, 255, 0, 255}, 1));
}

TEST_F(TEffectDevice, APassSetsItsDepthStateAndTheEndGivesTheOldOneBack)
{
    auto effect = Effect("vec4 A(vec2 uv) { return vec4(1.0); }\ntechnique T { pass P { PixelShader = A; ZEnable = false; } }\n");
    Device->RenderStates().ZEnable = true;
    // BeginEffectPass applies the pass's ZEnable = false to the device states, and EndEffectPass
    // gives back the value that held at Begin.
    ASSERT_EQ(Device->BeginEffectPass(effect, 0), S_OK);
    EXPECT_FALSE(Device->RenderStates().ZEnable);
    Device->EndEffectPass();
    EXPECT_TRUE(Device->RenderStates().ZEnable);
}

TEST_F(TEffectDevice, ASamplerStateChoosesTheFilter)
{
    // Two texels, black and white, stretched over 16 pixels: a step when magnified by points, a ramp when
    // magnified linearly.
    auto effect = Effect("uniform sampler2D Sharp, Smooth;\n"
                         "sampler_state Smooth { MagFilter = Linear; }\n"
                         "vec4 Both(vec2 uv) { return vec4(texture(Sharp, uv).r, texture(Smooth, uv).r, 0.0, 1.0); }\n"
                         "technique Main { pass P { PixelShader = Both; } }\n");
    // Texel 0 is black and texel 1 white. Sharp has no sampler_state block, and the checks expect
    // it to be magnified by points.
    const auto pair = Texture(2, 1, [](int x, int) { return x == 0 ? 0xFF000000u : 0xFFFFFFFFu; });
    effect->SetTexture("Sharp", pair);
    effect->SetTexture("Smooth", pair);
    // Over 16 pixels, pixel 6's centre is at u = 6.5 / 16 ≈ 0.406 and pixel 9's at ≈ 0.594, on
    // either side of the texel edge at 0.5. With linear filtering between texel centres 0.25 and
    // 0.75, the weights are 0.3125 (≈ 80) and 0.6875 (≈ 175), inside the bounds checked below.
    const auto target = Device->CreateRenderTarget(16, 1);
    RunPasses(*effect, target);
    const TPicture picture = Device->ReadTarget(*target);
    EXPECT_EQ(picture.At(6, 0).R, 0) << KeepFailedPicture(picture);
    EXPECT_EQ(picture.At(9, 0).R, 255);
    EXPECT_GT(picture.At(6, 0).G, 70);
    EXPECT_LT(picture.At(6, 0).G, 128);
    EXPECT_GT(picture.At(9, 0).G, 128);
    EXPECT_LT(picture.At(9, 0).G, 185);
}

TEST_F(TEffectDevice, APassThatReadsItsOwnTargetReadsWhatThePassBeforeLeft)
{
    // Pass 0 paints the left half white; pass 1 inverts what is there; pass 2 moves it one pixel right.
    auto effect = Effect("uniform sampler2D Target;\n"
                         "vec4 Paint(vec2 uv) { return uv.x < 0.5 ? vec4(1.0) : vec4(0.0, 0.0, 0.0, 1.0); }\n"
                         "vec4 Invert(vec2 uv) { vec4 c = texture(Target, uv); return vec4(1.0 - c.rgb, c.a); }\n"
                         "vec4 Shift(vec2 uv) { return texture(Target, uv - vec2(1.0 / 16.0, 0.0)); }\n"
                         "technique Main { pass A { PixelShader = Paint; } pass B { PixelShader = Invert; } pass C { PixelShader = Shift; } }\n");
    // The target is also the texture bound as Target, so passes B and C sample what the pass
    // before left in it.
    const auto target = Device->CreateRenderTarget(16, 16);
    effect->SetTexture("Target", target);
    RunPasses(*effect, target);
    const TPicture picture = Device->ReadTarget(*target);
    // Pass A makes x < 8 white and B inverts it, so the left is black and the right white. C
    // samples one pixel to the left, moving the edge from 8 to 9: pixel 8 is black and 9 white.
    EXPECT_TRUE(PixelNear(picture, 4, 8, Black)) << KeepFailedPicture(picture);
    EXPECT_TRUE(PixelNear(picture, 8, 8, Black)) << "one pixel further right";
    EXPECT_TRUE(PixelNear(picture, 9, 8, {255, 255, 255, 255}));
    // The texture the caller holds is the one with the result: a sprite showing it sees the last pass.
    RunPasses(*effect, target);
    EXPECT_TRUE(PixelNear(Device->ReadTarget(*target), 9, 8, {255, 255, 255, 255}));
}

TEST_F(TEffectDevice, ACompilerErrorNamesTheTechniquePassAndFiles)
{
    // Broken returns an undeclared name. ParseEffect accepts it, and only compiling on the device
    // fails.
    auto effect = Effect("vec4 Broken(vec2 uv) { return undeclared; }\ntechnique Main { pass First { PixelShader = Broken; } }\n");
    try {
        // CompileEffect must throw an EGfxError whose message names the technique, the pass, the
        // file and the compiler's complaint.
        Device->CompileEffect(*effect);
        FAIL() << "compiled";
    } catch (const EGfxError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("technique \"Main\", pass \"First\""), std::string::npos) << message;
        // The message must name test.fx after file number 0, its place in Files.
        EXPECT_NE(message.find("0 test.fx"), std::string::npos) << message;
        EXPECT_NE(message.find("undeclared"), std::string::npos) << message;
    }
    // The failure is kept. Beginning a pass then returns E_FAIL instead of compiling and throwing
    // again.
    EXPECT_EQ(Device->BeginEffectPass(effect, 0), E_FAIL) << "the same error, not compiled again";
    // The technique has one pass, so index 1 is out of range.
    EXPECT_EQ(Device->BeginEffectPass(effect, 1), E_INVALIDARG);
    // An unknown technique is refused, and the current one stays Main.
    EXPECT_EQ(effect->SetTechnique("Other"), E_INVALIDARG);
    EXPECT_EQ(effect->Technique(), "Main");
}
