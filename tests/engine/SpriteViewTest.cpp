// Sprites, fonts and render-to-texture views through a running render thread off screen: what a frame
// shows is read back and checked pixel by pixel.

#include "DrawingSceneFixture.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Opaque colours used as the expected pixels in PixelNear checks.
constexpr TRGBA Black{0, 0, 0, 255}, Red{255, 0, 0, 255}, Green{0, 255, 0, 255}, Blue{0, 0, 255, 255};

// Finds the bounding box of pixels inside Within that have any channel above 100. Right and bottom
// are exclusive. The box starts inverted (left at Within.Right, top at Within.Bottom), so the
// first lit pixel sets it. If no pixel is lit, it stays inverted and its width is negative.
TRect Ink(const TPicture& Picture, const TRect& Within)
{
    TRect r{Within.Right, Within.Bottom, Within.Left, Within.Top};
    for (int y = Within.Top; y < Within.Bottom; ++y)
        for (int x = Within.Left; x < Within.Right; ++x) {
            const TRGBA c = Picture.At(x, y);
            if (std::max({c.R, c.G, c.B}) > 100)
                r = {std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1), std::max(r.Bottom, y + 1)};
        }
    return r;
}

} // namespace

TEST(SpriteView, ABitmapLandsAtPositionLessCenterWithItsTint)
{
    TDrawingScene s;
    TSpriteObject& sprite = s.Sprite(*s.View);
    // A white bitmap with a red tint draws red, so the tint multiplies the texture colour.
    auto& element = s.Bitmap(sprite, s.Solid("white", 10, 10, 0xFFFFFFFF), {60, 40});
    element.SetCenter({5, 5});
    element.SetColor(0xFFFF0000);
    EXPECT_EQ(element.Size(), (TSize{10, 10}));
    const TPicture picture = s.Frame();
    // The top-left corner is the position less the centre: (60 − 5, 40 − 5) = (55, 35). Ten pixels
    // wide, the bitmap covers 55 to 64.
    EXPECT_TRUE(PixelNear(picture, 55, 35, Red));
    EXPECT_TRUE(PixelNear(picture, 64, 44, Red));
    EXPECT_TRUE(PixelNear(picture, 54, 35, Black));
    EXPECT_TRUE(PixelNear(picture, 65, 44, Black));
    EXPECT_TRUE(PixelNear(picture, 55, 45, Black));
    // Area, like Ink, has exclusive right and bottom: 55 + 10 = 65.
    EXPECT_EQ(element.Area(), (TRect{55, 35, 65, 45}));
}

TEST(SpriteView, AFrameSheetShowsTheFrameAskedForAndNothingOutsideItsGrid)
{
    TDrawingScene s;
    // 7 × 2 frames of 10 × 10; frame (column, row) is (20 + 30 column, 50 + 100 row, 255).
    TTexture* sheet = s.Painted("sheet", 70, 20, [](int x, int y) {
        return GfxColorARGB(255, 20 + 30 * (x / 10), 50 + 100 * (y / 10), 255);
    });
    TSpriteObject& sprite = s.Sprite(*s.View);
    auto& frame = sprite.NewElement<TBitmapFrameSpriteElement>();
    frame.SetTextureData(sheet);
    // Counts below one are refused.
    EXPECT_EQ(frame.SetRowCount(0), E_INVALIDARG);
    EXPECT_EQ(frame.SetLineCount(-1), E_INVALIDARG);
    EXPECT_EQ(frame.SetRowCount(7), S_OK);
    EXPECT_EQ(frame.SetLineCount(2), S_OK);
    // Seven columns and two lines cut the 70 × 20 sheet into frames of 70 / 7 = 10 by 20 / 2 = 10.
    EXPECT_EQ(frame.FrameWidth(), 10);
    EXPECT_EQ(frame.FrameHeight(), 10);
    frame.SetPosition({10, 10});
    frame.SetFrameIndex({5, 1});
    TPicture picture = s.Frame();
    // Frame (5, 1) is painted 20 + 30·5 = 170 red and 50 + 100·1 = 150 green.
    EXPECT_TRUE(PixelNear(picture, 10, 10, {170, 150, 255, 255}));
    EXPECT_TRUE(PixelNear(picture, 19, 19, {170, 150, 255, 255}));
    EXPECT_TRUE(PixelNear(picture, 20, 15, Black)) << "one frame wide";
    frame.SetFrameIndex({7, 0});
    picture = s.Frame();
    // The grid's columns are 0 to 6, so column 7 lies past it.
    EXPECT_TRUE(PixelNear(picture, 12, 12, Black)) << "a column past the grid draws nothing";
}

TEST(SpriteView, TheSmallestZIsOnTopInEverySpriteAndPickedFirst)
{
    TDrawingScene s;
    TTexture* blue = s.Solid("blue", 20, 20, 0xFF0000FF);
    TTexture* green = s.Solid("green", 20, 20, 0xFF00FF00);
    TTexture* red = s.Solid("red", 20, 20, 0xFFFF0000);
    TSpriteObject& opaque = s.Sprite(*s.View);
    // Back covers 10 to 29 at Z 5. Front covers 20 to 39 at Z 1, so they overlap from 20 to 29.
    auto& back = s.Bitmap(opaque, blue, {10, 10}, 5);
    auto& front = s.Bitmap(opaque, green, {20, 20}, 1);
    TSpriteObject& transparent = s.Sprite(*s.View);
    transparent.SetDrawOptions({sTransparent});
    // Moves the whole sprite 80 to the right, so first covers 90 to 109 on screen and the blue
    // bitmap covers 100 to 119.
    transparent.SetPosition({80, 0});
    auto& first = s.Bitmap(transparent, red, {10, 10}, 0);
    s.Bitmap(transparent, blue, {20, 20}, 0);   // equal Z, later: drawn first, so under the first
    const TPicture picture = s.Frame();
    EXPECT_TRUE(PixelNear(picture, 25, 25, Green)) << "Z 1 over Z 5 in an opaque sprite";
    EXPECT_TRUE(PixelNear(picture, 12, 12, Blue));
    EXPECT_TRUE(PixelNear(picture, 105, 25, Red)) << "of equal Z the earlier one ends on top";
    // GetFirstElement takes coordinates local to the sprite. For the shifted transparent sprite,
    // (25, 25) is inside both bitmaps although on screen it lies left of them.
    EXPECT_EQ(opaque.GetFirstElement({25, 25}), &front);
    EXPECT_EQ(opaque.GetFirstElement({12, 12}), &back);
    // At x 30, back (10 to 29) has ended and only front is there.
    EXPECT_EQ(opaque.GetFirstElement({30, 25}), &front);
    // Front spans 20 to 39, so x 40 is past its exclusive right edge.
    EXPECT_EQ(opaque.GetFirstElement({40, 25}), nullptr) << "right edge";
    EXPECT_EQ(transparent.GetFirstElement({25, 25}), &first);
    back.SetZ(0);
    EXPECT_EQ(opaque.GetFirstElement({25, 25}), &back) << "re-sorted by its new Z";
}

TEST(SpriteView, ATextureViewIsClearedToItsBackgroundAndShownByTheDeviceView)
{
    TDrawingScene s;
    TTexture* target = nullptr;
    // A 32 × 32 render target, registered as the texture named "layer".
    ASSERT_EQ(s.Thread->AddTexture("layer", s.Thread->CreateRenderTarget(32, 32), target), S_OK);
    auto layer = std::make_unique<TRenderingTextureView>(*s.Scenery);
    EXPECT_EQ(layer->CreateRenderSurface(s.Solid("plain", 4, 4, 0xFFFFFFFF)), E_INVALIDARG) << "no render target";
    EXPECT_EQ(layer->CreateRenderSurface(target), S_OK);
    EXPECT_EQ(layer->Area(), (TRect{0, 0, 32, 32}));
    layer->SetBackGroundColor(0xFF0000FF);
    s.Bitmap(s.Sprite(*layer), s.Solid("red", 8, 8, 0xFFFF0000), {4, 4});
    TRenderingTextureView& layerView = *layer;
    // Views are drawn in list order, so the layer must come first for the device view to show this
    // frame's content.
    s.Views.insert(s.Views.begin(), std::move(layer));   // drawn before the device view that shows it
    // The target is shown at (100, 50), which puts its 32 pixels at 100 to 131. Hence the check at
    // (131, 81).
    s.Bitmap(s.Sprite(*s.View), target, {100, 50});
    s.View->SetBackGroundColor(0xFF202020);
    // A texture view never bound, drawn after the device view: its sprite must land nowhere.
    auto unbound = std::make_unique<TRenderingTextureView>(*s.Scenery);
    unbound->SetArea({0, 0, 32, 32});
    s.Bitmap(s.Sprite(*unbound), s.Solid("green", 8, 8, 0xFF00FF00), {0, 0});
    s.Views.push_back(std::move(unbound));
    const TPicture picture = s.Frame();
    EXPECT_TRUE(PixelNear(picture, 100, 50, Blue)) << "the layer's background";
    EXPECT_TRUE(PixelNear(picture, 131, 81, Blue));
    // The layer's red bitmap covers 4 to 11 inside the layer, which is 104 to 111 on screen.
    EXPECT_TRUE(PixelNear(picture, 105, 55, Red)) << "the layer's own sprite";
    // 0xFF202020 gives 32 in each channel.
    EXPECT_TRUE(PixelNear(picture, 99, 50, {32, 32, 32, 255})) << "the device view's background";
    EXPECT_TRUE(PixelNear(picture, 2, 2, {32, 32, 32, 255})) << "a view without its target draws nothing";

    TempFolder folder;
    const std::string layerFile = folder / "layer.png", partFile = folder / "part.png";
    EXPECT_EQ(layerView.TakeRenderTargetScreenShot(layerFile, nullptr), S_OK);
    const TRect part{100, 50, 140, 60};
    // A 40 × 10 part of the back buffer; the file's size shows it.
    EXPECT_EQ(s.View->TakeBackBufferScreenShot(partFile, &part), S_OK);
    int w = 0, h = 0, n = 0;
    ASSERT_TRUE(stbi_info(layerFile.c_str(), &w, &h, &n));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    ASSERT_TRUE(stbi_info(partFile.c_str(), &w, &h, &n));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 10);
    const TRect outside{150, 100, 170, 130};
    // This rectangle is refused with E_INVALIDARG.
    EXPECT_EQ(s.View->TakeBackBufferScreenShot(partFile, &outside), E_INVALIDARG);
    // A null surface takes the target away and returns S_FALSE; later screenshots of the layer
    // then fail.
    EXPECT_EQ(layerView.CreateRenderSurface(nullptr), S_FALSE);
    EXPECT_EQ(layerView.TakeRenderTargetScreenShot(layerFile, nullptr), E_POINTER) << "no target any more";
    const TPicture unboundAgain = s.Frame();
    EXPECT_TRUE(PixelNear(unboundAgain, 2, 2, {32, 32, 32, 255})) << "nor one whose target was taken away";
}

TEST(SpriteView, FontElementsDrawTheirTextAndMakeTheSpriteTransparent)
{
    TDrawingScene s;
    TSpriteObject& sprite = s.Sprite(*s.View);
    auto& text = sprite.NewElement<TFontSpriteElement>();
    // The sprite is opaque until a font is made for one of its elements.
    EXPECT_FALSE(sprite.DrawOptions().Contains(sTransparent));
    ASSERT_EQ(text.CreateFont("Consolas", 16, 400, false, 49), S_OK);
    EXPECT_TRUE(sprite.DrawOptions().Contains(sTransparent)) << "glyphs blend";
    text.SetTextArea({0, 0, 160, 40});
    text.SetText("888");
    text.SetColor(0xFFFF0000);
    auto& missing = sprite.NewElement<TFontSpriteElement>();
    // An unknown face name still succeeds.
    ASSERT_EQ(missing.CreateFont("No Such Face", 16, 400, false, 49), S_OK);
    missing.SetTextArea({0, 60, 160, 100});
    missing.SetFormat(DT_CENTER | DT_VCENTER);
    missing.SetText("888");
    missing.SetColor(0xFFFFFFFF);
    TPicture picture = s.Frame();
    // Only the first element's text area is scanned, so the centred text below does not count.
    const TRect ink = Ink(picture, {0, 0, 160, 40});
    // The middle of the ink box is within one pixel of 80, the middle of 0 to 160.
    EXPECT_NEAR((ink.Left + ink.Right) / 2.0, 80, 1) << "centred; the picture is in " << KeepFailedPicture(picture);
    // The text is red, so at least one of the two sampled ink pixels must have a red part.
    EXPECT_GT(picture.At((ink.Left + ink.Right) / 2, (ink.Top + ink.Bottom) / 2).R + picture.At(ink.Left + 1, ink.Top + 2).R, 0);
    EXPECT_GT(Ink(picture, {0, 60, 160, 100}).Width(), 15) << "a missing face draws in the monospaced one";
    // The measured box is centred on (80, 20), the middle of the 160 × 40 text area.
    EXPECT_EQ(text.MeasureText(), (TRect{68, 12, 92, 28}));
    sprite.Colorize(0xFF00FF00);
    picture = s.Frame();
    const TRect green = Ink(picture, {0, 0, 160, 40});
    bool anyGreen = false;
    // The green check is limited to the first element's ink box, drawn after Colorize.
    for (int x = green.Left; x < green.Right; ++x)
        for (int y = green.Top; y < green.Bottom; ++y)
            anyGreen = anyGreen || (picture.At(x, y).G > 200 && picture.At(x, y).R < 50);
    EXPECT_TRUE(anyGreen) << "Colorize reaches every font element";
}

TEST(SpriteView, ABitmapTakesTheSizeOfATextureLoadedAfterItWasSet)
{
    TDrawingScene s;
    TTexture* late = nullptr;
    // The name is registered with no picture, so a bitmap using it has size 0 × 0 and draws
    // nothing.
    ASSERT_EQ(s.Thread->AddTexture("late", late), S_OK);   // no picture yet, as after a failed load
    TSpriteObject& sprite = s.Sprite(*s.View);
    auto& element = s.Bitmap(sprite, late, {10, 10});
    EXPECT_EQ(element.Size(), (TSize{0, 0}));
    TPicture picture = s.Frame();
    EXPECT_TRUE(PixelNear(picture, 12, 12, Black));
    TTexture* same = nullptr;
    // Adding a texture under a name already taken returns S_FALSE. It fills the existing entry,
    // which keeps its pointer.
    ASSERT_EQ(s.Thread->AddTexture("late", s.Thread->CreateTexture(16, 16, TGfxFormat::A8R8G8B8), same), S_FALSE);
    EXPECT_EQ(same, late);
    s.Frame();
    // The bitmap picks up the texture's size only after a frame has passed.
    EXPECT_EQ(element.Size(), (TSize{16, 16}));
    EXPECT_EQ(element.Area(), (TRect{10, 10, 26, 26}));
    // Releases the hold taken by AddTexture.
    s.Thread->ReleaseTexture(same);
}

TEST(SpriteView, AnotherThreadChangesElementsWhileTheRenderThreadDraws)
{
    TDrawingScene s;
    TSpriteObject& sprite = s.Sprite(*s.View);
    TTexture* red = s.Solid("red", 8, 8, 0xFFFF0000);
    auto& text = sprite.NewElement<TFontSpriteElement>();
    ASSERT_EQ(text.CreateFont("Consolas", 12, 400, false, 49), S_OK);
    text.SetTextArea({0, 0, 160, 20});
    auto& bitmap = s.Bitmap(sprite, red, {10, 40});
    s.Frame();
    EXPECT_TRUE(s.View->HandedOver() && sprite.HandedOver()) << "built before the thread started, changed through it since";
    std::atomic<bool> stop{false};
    // Changes fonts, textures, surface objects, text, colour, Z and elements from this thread
    // while the main thread draws five frames.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            // Each font and texture held by the element alone: the next one set lets go of the last hold.
            ASSERT_EQ(text.CreateFont("Consolas", 10 + i % 3, 400, false, 49), S_OK);
            TTexture* own = nullptr;
            ASSERT_EQ(s.Thread->AddTexture("own " + std::to_string(i), s.Thread->CreateTexture(4, 4, TGfxFormat::A8R8G8B8), own), S_OK);
            bitmap.SetTextureData(own);
            s.Thread->ReleaseTexture(own);
            auto added = std::make_unique<TSpriteObject>(*s.View);
            TSpriteObject& object = *added;
            EXPECT_EQ(s.View->AddSurfaceObject(false, std::move(added)), S_OK);
            EXPECT_EQ(s.View->RemoveSurfaceObject(false, object), S_OK);
            text.SetText("SAT " + std::to_string(i % 20));
            text.SetColor(i % 2 ? 0xFF00FF00 : 0xFFFFFFFF);
            bitmap.SetPosition({10 + i % 50, 40});
            bitmap.SetZ(i % 3);
            // The extra element is added and removed in the same pass, so the count stays steady.
            auto& extra = s.Bitmap(sprite, red, {i % 100, 80}, i % 5);
            sprite.Colorize(0xFFFFFF00);
            EXPECT_EQ(sprite.RemoveElement(extra), S_OK);
        }
    });
    for (int frame = 0; frame < 5; ++frame)
        s.Frame();
    stop = true;
    writer.join();
    // Only the font element and the bitmap are left, because each extra one was removed.
    EXPECT_EQ(sprite.ElementCount(), 2);
}
