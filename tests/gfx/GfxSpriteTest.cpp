// Sprites and text on Mesa's software renderer: rectangles land on exact pixels with their texels, runs of
// one texture take one draw call, and text sits where its format puts it, in faces found on this machine.

#include "Platform.Gfx.Device.h"
#include "Platform.Gfx.Font.h"
#include "Platform.Gfx.Sprite.h"
#include "Platform.Gfx.TextLayout.h"

#include "PictureAssert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Opaque black, the colour the Draw helper clears to.
constexpr TRGBA Black{0, 0, 0, 255};

// A device of the size each test asks for, on the software renderer.
std::unique_ptr<TGfxDevice> MakeDevice(int Width, int Height)
{
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    return std::make_unique<TGfxDevice>(TGfxContext::CreateSurfaceless(), TGfxSize{Width, Height});
}

// A texture whose texel (x, y) is (R, G, B) = (x * 40, y * 40, 200), opaque.
std::shared_ptr<TGfxTexture> Gradient(TGfxDevice& Device, int Width, int Height)
{
    // Four bytes per texel, rows packed, as the offset in the loop assumes.
    auto texture = Device.CreateTexture(Width, Height, TGfxFormat::A8R8G8B8);
    TGfxLockedBytes bytes = texture->Lock();
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            std::uint8_t* p = &bytes.Bytes()[static_cast<size_t>(y * Width + x) * 4];
            // Bytes go in as blue, green, red, alpha: p[0] = 200, p[1] = y × 40, p[2] = x × 40.
            // Texel (x, y) then reads as (x × 40, y × 40, 200), which fits a byte only while x and
            // y stay at 6 or below.
            p[0] = 200, p[1] = static_cast<std::uint8_t>(y * 40), p[2] = static_cast<std::uint8_t>(x * 40), p[3] = 255;
        }
    return texture;
}

// Clears the back buffer to opaque black and the depth to 1, runs Body between Begin and End, and
// reads back the result. Begin and End must each return S_OK.
TPicture Draw(TGfxDevice& Device, const std::function<void(TGfxSprite&)>& Body, TGfxSpriteFlags Flags = gsAlphaBlend)
{
    Device.Clear({}, gcTarget | gcZBuffer, 0xFF000000, 1, 0);
    TGfxSprite sprite;
    EXPECT_EQ(sprite.Begin(Device, Flags), S_OK);
    Body(sprite);
    EXPECT_EQ(sprite.End(), S_OK);
    return Device.ReadBackBuffer();
}

// The smallest rectangle holding every pixel brighter than Threshold in any channel.
TRect Ink(const TPicture& Picture, int Threshold = 100)
{
    // Starts inverted, with Left and Top at the far edges and Right and Bottom at 0, so the first
    // inked pixel sets all four sides. With no ink the rectangle stays inverted and its width is
    // negative.
    TRect r{Picture.Width, Picture.Height, 0, 0};
    for (int y = 0; y < Picture.Height; ++y)
        for (int x = 0; x < Picture.Width; ++x) {
            const TRGBA c = Picture.At(x, y);
            if (std::max({c.R, c.G, c.B}) > Threshold)
                r = {std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1), std::max(r.Bottom, y + 1)};
        }
    return r;
}

} // namespace

TEST(GfxSprite, ARectangleCopiesItsTexelsToWholePixelsAtPositionLessCenter)
{
    auto device = MakeDevice(64, 48);
    auto texture = Gradient(*device, 4, 3);
    const TPicture picture = Draw(*device, [&](TGfxSprite& s) {
        // Centre (2, 1) at position (20, 30) puts the top-left texel at (18, 29). The 4 × 3 texels
        // cover x 18..21 and y 29..31, and the pixels just past each side, 17, 22, 28 and 32, stay
        // black.
        EXPECT_EQ(s.Draw(texture, nullptr, {2, 1, 0}, {20, 30, 0}, 0xFFFFFFFF), S_OK);
    });
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_TRUE(PixelNear(picture, 18 + x, 29 + y, {static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 40), 200, 255}, 1));
    EXPECT_TRUE(PixelNear(picture, 17, 29, Black));
    EXPECT_TRUE(PixelNear(picture, 22, 29, Black));
    EXPECT_TRUE(PixelNear(picture, 18, 28, Black));
    EXPECT_TRUE(PixelNear(picture, 18, 32, Black));
}

TEST(GfxSprite, TintSourceRectangleAndTransformation)
{
    auto device = MakeDevice(64, 48);
    auto texture = Gradient(*device, 4, 3);
    // Left, top, right, bottom with right and bottom exclusive: texels 1..2 in each direction, a 2
    // × 2 piece.
    const TRect source{1, 1, 3, 3};
    const TPicture picture = Draw(*device, [&](TGfxSprite& s) {
        s.Draw(texture, &source, {0, 0, 0}, {5, 5, 0}, 0xFF80FFFF);   // red halved
        TGfxMatrix moved;
        // M[12] moves x by 30 pixels, as the check at (35, 5) shows.
        moved.M[12] = 30;   // 30 pixels right
        s.SetTransform(moved);
        s.Draw(texture, &source, {0, 0, 0}, {5, 5, 0}, 0xFFFFFFFF);
    });
    // Texel (1, 1) has red 40, and the tint halves it to 20.
    EXPECT_TRUE(PixelNear(picture, 5, 5, {20, 40, 200, 255}, 1)) << "texel (1, 1), red halved";
    EXPECT_TRUE(PixelNear(picture, 6, 6, {40, 80, 200, 255}, 1)) << "texel (2, 2)";
    EXPECT_TRUE(PixelNear(picture, 7, 5, Black)) << "two texels wide";
    // At 5 + 30 = 35, texel (1, 1) is drawn untinted, with red 40.
    EXPECT_TRUE(PixelNear(picture, 35, 5, {40, 40, 200, 255}, 1)) << "moved by the transformation";
    // Right = 5 lies past the 4-texel-wide texture, so Draw refuses it.
    TRect outside{2, 2, 5, 3};
    TGfxSprite s;
    s.Begin(*device, 0);
    EXPECT_EQ(s.Draw(texture, &outside, {}, {}, 0xFFFFFFFF), E_INVALIDARG);
    s.End();
}

TEST(GfxSprite, EachRunOfOneTextureIsOneDrawCall)
{
    auto device = MakeDevice(64, 48);
    auto a = Gradient(*device, 4, 4), b = Gradient(*device, 4, 4);
    // Counts are taken as differences from here, since creating the device and textures may
    // already have drawn.
    const std::uint64_t before = device->DrawCalls();
    TGfxSprite sprite;
    sprite.Begin(*device, 0);
    // 100 draws of a in a row make one run. b starts a second run and a again a third, giving 3
    // calls.
    for (int i = 0; i < 100; ++i)
        sprite.Draw(a, nullptr, {}, {static_cast<float>(i % 10), 0, 0}, 0xFFFFFFFF);
    sprite.Draw(b, nullptr, {}, {}, 0xFFFFFFFF);
    sprite.Draw(a, nullptr, {}, {}, 0xFFFFFFFF);
    sprite.End();
    EXPECT_EQ(device->DrawCalls() - before, 3u) << "a × 100, b, a";
    // With gsSortTexture, a, b, a is drawn as two runs, one per texture: 3 + 2 = 5 in all.
    sprite.Begin(*device, gsSortTexture);
    sprite.Draw(a, nullptr, {}, {}, 0xFFFFFFFF);
    sprite.Draw(b, nullptr, {}, {}, 0xFFFFFFFF);
    sprite.Draw(a, nullptr, {}, {}, 0xFFFFFFFF);
    sprite.End();
    EXPECT_EQ(device->DrawCalls() - before, 5u) << "sorted by texture: two runs";
    EXPECT_EQ(sprite.Draw(a, nullptr, {}, {}, 0xFFFFFFFF), E_UNEXPECTED) << "outside Begin and End";
}

TEST(GfxSprite, EndGivesTheDeviceItsStatesBack)
{
    auto device = MakeDevice(16, 16);
    device->RenderStates().ZEnable = true;
    device->RenderStates().Lighting = true;
    // Copies taken before Begin are compared with the states after End.
    const TGfxRenderStates states = device->RenderStates();
    const TGfxSamplerState sampler = device->Sampler();
    TGfxSprite sprite;
    sprite.Begin(*device, gsAlphaBlend);
    // Begin with gsAlphaBlend turns depth testing off.
    EXPECT_FALSE(device->RenderStates().ZEnable);
    EXPECT_EQ(sprite.Begin(*device, 0), E_UNEXPECTED) << "already begun";
    sprite.End();
    EXPECT_EQ(device->RenderStates(), states);
    EXPECT_EQ(device->Sampler(), sampler);
}

TEST(GfxSprite, ATranslucentLayerKeepsItsAlphaThroughTexturesOnItsWayToTheScreen)
{
    // Green at alpha 192 drawn into a transparent texture, that texture into another, the second over grey:
    // the screen shows green at 192 / 255 over the grey, however many textures it passed through, and a
    // tint's alpha scales it once more. Blending alpha like colour would give 192^2, then 192^4.
    auto device = MakeDevice(16, 16);
    // A 1 × 1 texture with every byte 0xFF, so the tint alone gives the colour.
    auto white = device->CreateTexture(1, 1, TGfxFormat::A8R8G8B8);
    std::ranges::fill(white->Lock().Bytes(), std::uint8_t{0xFF});
    // A plain blend of Source over Grey, rounded. For Alpha = 192 / 255 ≈ 0.753, green gives 0.753
    // × 255 + 0.247 × 128 ≈ 224, and red and blue give 0.247 × 128 ≈ 32.
    const auto mix = [](double Alpha, int Source, int Grey) { return static_cast<std::uint8_t>(std::lround(Alpha * Source + (1 - Alpha) * Grey)); };
    const double a = 192.0 / 255;
    const struct {
        TGfxSpriteFlags FirstFlags;   // the green's own drawing, blended or written as it is
        TGfxColor LastTint;
        double Alpha;
    } cases[] = {{gsAlphaBlend, 0xFFFFFFFF, a}, {0, 0xFFFFFFFF, a}, {gsAlphaBlend, 0x80FFFFFF, a * 128 / 255}};
    for (const auto& c : cases) {
        // Names the case in any failure inside the loop.
        SCOPED_TRACE(testing::Message() << "flags " << c.FirstFlags << ", tint " << std::hex << c.LastTint);
        // New targets for each case, so nothing from an earlier case shows through.
        auto first = device->CreateRenderTarget(8, 8);
        auto second = device->CreateRenderTarget(8, 8);
        // Sets the target (nullptr is the back buffer), clears only colour to Background, and
        // draws one quad of Texture with Tint as its colour.
        const auto drawOn = [&](std::shared_ptr<TGfxTexture> Target, TGfxColor Background, TGfxSpriteFlags Flags,
                                const std::shared_ptr<TGfxTexture>& Texture, TGfxColor Tint) {
            ASSERT_EQ(device->SetRenderTarget(std::move(Target)), S_OK);
            device->Clear({}, gcTarget, Background, 1, 0);
            TGfxSprite sprite;
            sprite.Begin(*device, Flags);
            sprite.DrawQuad(Texture, {0, 0, 8, 8, 0, 0, 1, 1, 0, Tint});
            sprite.End();
        };
        // The first layer: a transparent clear, then the white texture tinted green at alpha 192,
        // with the case's flags.
        drawOn(first, 0, c.FirstFlags, white, 0xC000FF00);
        // The second layer copies the first, blended, into another transparent target.
        drawOn(second, 0, gsAlphaBlend, first, 0xFFFFFFFF);
        // A texture holds premultiplied colour: green 192 at alpha 192.
        EXPECT_TRUE(PixelNear(device->ReadTarget(*second), 4, 4, {0, 192, 0, 192}, 1)) << KeepFailedPicture(device->ReadTarget(*second));
        // The back buffer is cleared to grey 128, the Grey argument of mix.
        drawOn(nullptr, 0xFF808080, gsAlphaBlend, second, c.LastTint);
        const TPicture screen = device->ReadBackBuffer();
        // Green over grey at the case's alpha. Alpha must be 255, since the back buffer's grey was
        // opaque.
        EXPECT_TRUE(PixelNear(screen, 4, 4, {mix(c.Alpha, 0, 128), mix(c.Alpha, 255, 128), mix(c.Alpha, 0, 128), 255}, 1)) << KeepFailedPicture(screen);
    }
}

// ---------------------------------------------------------------------------------------------------
// Fonts

class GfxFont : public ::testing::Test {
protected:
    // Each test gets a new 240 × 64 device.
    void SetUp() override { Device = MakeDevice(240, 64); }
    // Every warning the library gives is added to Warnings, so a test can check how many warnings
    // a run of fonts produced.
    std::shared_ptr<TGfxFont> Font(const std::string& Face, int Height, int Width = 0, int Weight = 400)
    {
        std::string warning;
        auto font = Library.CreateFont({Face, Height, Width, Weight, false, 49}, warning);
        Warnings += warning;
        return font;
    }
    TPicture DrawText(TGfxFont& Font, const std::string& Text, TRect Rect, std::uint32_t Format)
    {
        return Draw(*Device, [&](TGfxSprite& s) { Font.DrawText(&s, Text, Rect, Format, 0xFFFFFFFF); });
    }

    std::unique_ptr<TGfxDevice> Device;
    // The library is given its own TGfxGarbage object rather than the device's.
    TGfxFontLibrary Library{std::make_shared<TGfxGarbage>()};
    std::string Warnings;
};

TEST_F(GfxFont, FaceNamesMapToInstalledFaces)
{
    // The requested name resolves to an installed file, and only the file path is checked.
    const auto consolas = Library.FindFace("Consolas", 400, false);
    ASSERT_TRUE(consolas);
    EXPECT_NE(consolas->Path.find("DejaVuSansMono"), std::string::npos) << consolas->Path;
    const auto lcd = Library.FindFace("lcdmono", 400, false);
    ASSERT_TRUE(lcd);
    EXPECT_NE(lcd->Path.find("DSEG7Classic"), std::string::npos) << lcd->Path;
    // Weight 700 must pick a file with Bold in its path.
    const auto bold = Library.FindFace("Consolas", 700, false);
    ASSERT_TRUE(bold);
    EXPECT_NE(bold->Path.find("Bold"), std::string::npos) << bold->Path;
    // An unknown name gives an empty result here, unlike CreateFont, which falls back.
    EXPECT_FALSE(Library.FindFace("No Such Face", 400, false));
}

TEST_F(GfxFont, CellHeightAndAverageWidthAreTheOnesAskedFor)
{
    // A positive height is the cell height: LineHeight is 16, and with width 0 the advance comes
    // from the face, 8 pixels.
    auto font = Font("Consolas", 16);
    EXPECT_EQ(font->Atlas().LineHeight(), 16);
    EXPECT_GT(font->Atlas().Ascent(), 10);
    EXPECT_LT(font->Atlas().Ascent(), 16);
    // DejaVu Sans Mono's advance is about 0.6 em, and a cell of 16 pixels about 13.7 em pixels.
    EXPECT_EQ(font->Atlas().Glyph(U'8').Advance, 8);
    // Width 10 sets the advance of every glyph, wide 'W' and narrow 'i' alike.
    auto wide = Font("Consolas", 20, 10);
    EXPECT_EQ(wide->Atlas().LineHeight(), 20);
    EXPECT_EQ(wide->Atlas().Glyph(U'W').Advance, 10);
    EXPECT_EQ(wide->Atlas().Glyph(U'i').Advance, 10) << "monospaced";
    // A negative height gives the em size: 0.6 × 20 = 12 pixels of advance.
    auto em = Font("Consolas", -20);
    EXPECT_EQ(em->Atlas().Glyph(U'0').Advance, 12) << "0.6 of a 20-pixel em";
}

TEST_F(GfxFont, ImpossibleSizesAreRefused)
{
    std::string warning;
    // Heights far too large in either sign, a negative width, and a width of 5000 must each throw.
    for (const auto& [height, width] : {std::pair{100000, 0}, {-100000, 0}, {16, -1}, {16, 5000}})
        EXPECT_THROW(Library.CreateFont({"Consolas", height, width, 400, false, 49}, warning), EGfxFontError) << height << " " << width;
    // MaxFontSize itself is accepted, and an advance over 900 shows the glyphs are rendered at
    // that full size.
    auto largest = Font("Consolas", TGfxFontLibrary::MaxFontSize);
    EXPECT_EQ(largest->Atlas().LineHeight(), TGfxFontLibrary::MaxFontSize);
    EXPECT_GT(largest->Atlas().Glyph(U'W').Advance, 900) << "drawn on a page of its own size";
}

TEST_F(GfxFont, FontsOfOneFaceSizeAndWeightShareAnAtlas)
{
    // b differs from a only in the case of the name and shares its atlas. A new weight (c) or size
    // (d) makes a new atlas.
    auto a = Font("Consolas", 16), b = Font("consolas", 16), c = Font("Consolas", 16, 0, 700), d = Font("Consolas", 18);
    EXPECT_EQ(&a->Atlas(), &b->Atlas());
    EXPECT_NE(&a->Atlas(), &c->Atlas());
    EXPECT_NE(&a->Atlas(), &d->Atlas());
}

TEST_F(GfxFont, CentredTextIsCentredAndRightAlignedTextEndsAtItsBox)
{
    auto font = Font("Consolas", 16);
    const TRect box{40, 10, 200, 50};
    // The ink's middle must be within 1 pixel of the box's middle, 120, across, and within 1.5 of
    // 30 down, looser because a glyph's ink is not centred in its cell.
    const TRect ink = Ink(DrawText(*font, "888", box, DT_CENTER | DT_VCENTER));
    EXPECT_NEAR((ink.Left + ink.Right) / 2.0, (box.Left + box.Right) / 2.0, 1.0) << ink.Left << ".." << ink.Right;
    EXPECT_NEAR((ink.Top + ink.Bottom) / 2.0, (box.Top + box.Bottom) / 2.0, 1.5) << ink.Top << ".." << ink.Bottom;
    // Right-aligned ink must end within 1 pixel of x = 200.
    const TRect right = Ink(DrawText(*font, "-45", box, DT_RIGHT | DT_VCENTER));
    EXPECT_NEAR(right.Right, box.Right, 1) << "the last digit ends at the box";
    const TRect left = Ink(DrawText(*font, "45", box, DT_LEFT | DT_BOTTOM));
    EXPECT_NEAR(left.Left, box.Left, 1);
    // Bottom-aligned ink ends at or above the box bottom, and at most 5 pixels above it.
    EXPECT_LE(left.Bottom, box.Bottom);
    EXPECT_GE(left.Bottom, box.Bottom - 5) << "on the bottom line, not the top";
}

TEST_F(GfxFont, TextOutsideItsBoxIsCutOffUnlessNoClip)
{
    auto font = Font("Consolas", 16);
    const TRect box{40, 10, 60, 50};
    // Eight glyphs of advance 8 make 64 pixels, in a box 20 wide. Clipped, the ink stays within
    // 40..60; with DT_NOCLIP it reaches past 90.
    const TRect clipped = Ink(DrawText(*font, "88888888", box, DT_LEFT | DT_SINGLELINE));
    EXPECT_GE(clipped.Left, box.Left);
    EXPECT_LE(clipped.Right, box.Right);
    const TRect whole = Ink(DrawText(*font, "88888888", box, DT_LEFT | DT_SINGLELINE | DT_NOCLIP));
    EXPECT_GT(whole.Right, box.Right + 30);
}

TEST_F(GfxFont, GlyphsAFaceLacksComeFromAnotherFace)
{
    auto lcd = Font("LCDMono", 30);
    const TPicture star = DrawText(*lcd, "\xE2\x9C\xB6", {0, 0, 240, 64}, DT_CENTER | DT_VCENTER);   // ✶
    // More than 5 pixels of ink means a glyph was drawn for a character this face lacks.
    const TRect ink = Ink(star);
    EXPECT_GT(ink.Width(), 5) << "a star, not a blank; written to " << KeepFailedPicture(star);
    auto consolas = Font("Consolas", 30);
    for (const char* text : {"\xC2\xB0", "\xCE\xB1", "\xE2\x9C\xB6"}) {   // °, α and the HUD's no-fix star
        // Each character must leave more than 3 pixels of ink.
        const TRect glyph = Ink(DrawText(*consolas, text, {0, 0, 240, 64}, DT_CENTER | DT_VCENTER));
        EXPECT_GT(glyph.Width(), 3) << text;
    }
}

TEST_F(GfxFont, AMissingFaceFallsBackToTheMonospacedOneWithOneWarning)
{
    // The unknown face falls back and warns, with the face's name in the warning.
    auto font = Font("No Such Face", 16);
    EXPECT_NE(Warnings.find("No Such Face"), std::string::npos);
    const std::string first = Warnings;
    // The same name in other letter case and another size adds no warning.
    Font("no such face", 20);
    EXPECT_EQ(Warnings, first) << "once per face";
    const TRect ink = Ink(DrawText(*font, "888", {0, 0, 240, 64}, DT_CENTER | DT_VCENTER));
    EXPECT_GT(ink.Width(), 15) << "drawn, not blank";
    // An advance of 8 at height 16 matches the monospaced face's.
    EXPECT_EQ(font->Atlas().Glyph(U'8').Advance, 8) << "in the monospaced face";
}

// ---------------------------------------------------------------------------------------------------
// Layout, without drawing

TEST_F(GfxFont, LayoutFollowsTheFormatFlags)
{
    auto font = Font("Consolas", 16);   // advance 8, line 16
    TGfxGlyphAtlas& atlas = font->Atlas();
    const TRect box{0, 0, 100, 100};
    // Worked bounds: "abc" is 24 wide, so centred it runs from (100 − 24) / 2 = 38 to 62, and one
    // line centred down runs from 42 to 58. "ab\nabcd" is 32 × 32 and runs from 34 to 66 both
    // ways. Word break: "aaaa bbbb" is 72 wide, and adding " cccc" would make 112, so three lines,
    // 72 × 48. Tab stops fall every 64 pixels, so "a\tb" ends at 72, and a tab already at 64 goes
    // on to 128, ending at 136.
    struct Case {
        const char* What;
        const char* Text;
        std::uint32_t Format;
        TRect Bounds;
    } cases[] = {
        {"left top", "abc", DT_LEFT, {0, 0, 24, 16}},
        {"centred", "abc", DT_CENTER, {38, 0, 62, 16}},
        {"right", "abc", DT_RIGHT, {76, 0, 100, 16}},
        {"vertical centre, one line", "abc", DT_VCENTER | DT_SINGLELINE, {0, 42, 24, 58}},
        {"vertical centre without single line", "abc", DT_VCENTER, {0, 42, 24, 58}},
        {"bottom without single line", "abc", DT_BOTTOM, {0, 84, 24, 100}},
        {"two lines centred both ways", "ab\nabcd", DT_CENTER | DT_VCENTER, {34, 34, 66, 66}},
        {"word break at the box", "aaaa bbbb cccc dddd eeee", DT_WORDBREAK, {0, 0, 72, 48}},
        {"a word wider than the box stays whole", "aaaaaaaaaaaaaaaa", DT_WORDBREAK, {0, 0, 128, 16}},
        {"single line ignores line feeds", "ab\ncd", DT_SINGLELINE, {0, 0, 40, 16}},
        {"a tab goes on to the next stop", "a\tb", DT_EXPANDTABS, {0, 0, 72, 16}},
        {"a tab at a stop goes a whole stop", "abcdefgh\tb", DT_EXPANDTABS, {0, 0, 136, 16}},
        {"empty", "", DT_LEFT, {0, 0, 0, 16}},
    };
    // Single line counts the line feed as one advance: 5 × 8 = 40. Empty text still has one line's
    // height, 16.
    for (const Case& c : cases) {
        const TTextLayout layout = LayoutText(atlas, c.Text, box, c.Format);
        EXPECT_EQ(layout.Bounds, c.Bounds) << c.What << ": " << layout.Bounds.Left << ", " << layout.Bounds.Top << ", "
                                           << layout.Bounds.Right << ", " << layout.Bounds.Bottom;
    }
    // DT_CALCRECT returns the height, 2 × 16 = 32, and widens the rectangle by "lines", 5 × 8 =
    // 40, to right 50 and bottom 52, drawing nothing.
    TRect measured{10, 20, 10, 20};
    EXPECT_EQ(font->DrawText(nullptr, "two\nlines", measured, DT_CALCRECT, 0), 32);
    EXPECT_EQ(measured, (TRect{10, 20, 50, 52})) << "measured, nothing drawn";
}

TEST_F(GfxFont, TheLongestHudTextsFitTheirBoxesWithoutAnUnwantedBreak)
{
    // The HUD's most crowded texts at 1920 × 1080 (and the GPS lines at 640 × 480), with their fonts and
    // boxes; several are exact fits, n characters of width s in a box n × s wide.
    struct Case {
        const char* What;
        const char* Text;
        int Height, Width, Weight;
        TRect Box;
        std::uint32_t Format;
        int Lines;
    } cases[] = {
        {"altitude tape label", "12345", 58, 29, 400, {0, 0, 145, 58}, DT_VCENTER, 1},
        {"pitch ladder label", "0\xC2\xB0", 56, 28, 400, {0, 0, 56, 56}, DT_RIGHT | DT_VCENTER, 1},
        {"radar altitude", "RALT XXXXXX", 58, 29, 700, {0, 0, 326, 58}, DT_VCENTER, 1},
        {"compass information", "RSSI: V=100% D=100%", 36, 0, 400, {0, 0, 384, 108}, DT_LEFT, 1},
        {"waypoint", "RNG: 12742Km ETA: 59 Min", 36, 0, 400, {0, 0, 566, 108}, DT_BOTTOM, 1},
        {"GPS time at 640 x 480", "31/12/2024-23:59:59", 12, 0, 400, {0, 0, 118, 48}, DT_LEFT, 1},
        {"warning", "FLIGHT COMPUTER OFFLINE", 69, 0, 900, {0, 0, 922, 691}, DT_CENTER | DT_WORDBREAK, 1},
        {"warning that wraps by design", "EMERGENCY STATE / CONNECTION LOST", 69, 0, 900, {0, 0, 922, 691}, DT_CENTER | DT_WORDBREAK, 2},
    };
    // Each case makes its font anew, must fit the box's width, and must take exactly Lines ×
    // LineHeight pixels of height.
    for (const Case& c : cases) {
        auto font = Font("Consolas", c.Height, c.Width, c.Weight);
        const TTextLayout layout = LayoutText(font->Atlas(), c.Text, c.Box, c.Format);
        EXPECT_LE(layout.Bounds.Width(), c.Box.Width()) << c.What;
        EXPECT_EQ(layout.Height, c.Lines * font->Atlas().LineHeight()) << c.What;
        // A break falls between words: each line starts with a letter that began a word.
        for (std::size_t i = 1; i < layout.Glyphs.size(); ++i)
            if (layout.Glyphs[i].Baseline != layout.Glyphs[i - 1].Baseline) {
                EXPECT_EQ(std::string(1, static_cast<char>(layout.Glyphs[i].Character)), "C") << c.What;
            }
    }
}

TEST(GfxText, MalformedUtf8ReadsAsReplacementCharacters)
{
    // Well-formed sequences of two and three bytes decode to their code points.
    EXPECT_EQ(DecodeUtf8("a\xC2\xB0z"), U"a\u00B0z");
    EXPECT_EQ(DecodeUtf8("\xE2\x9C\xB6"), U"\u2736");
    // An invalid lead byte becomes one replacement character, and the byte after it is read on as
    // normal.
    EXPECT_EQ(DecodeUtf8("\xFF" "a"), U"\uFFFDa");
    // Each byte of the cut-short sequence becomes its own replacement character, and the overlong
    // and surrogate forms below are handled the same way.
    EXPECT_EQ(DecodeUtf8("\xE2\x9C"), U"\uFFFD\uFFFD") << "cut short";
    EXPECT_EQ(DecodeUtf8("\xC0\xAF"), U"\uFFFD\uFFFD") << "overlong";
    EXPECT_EQ(DecodeUtf8("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD") << "a surrogate";
}
