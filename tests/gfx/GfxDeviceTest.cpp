// The graphics device on Mesa's software renderer, without a window: what it draws is read back and
// checked pixel by pixel against the engine's conventions (row 0 at the top, clockwise front faces,
// pixel centres on whole coordinates).

#include "Platform.Gfx.Device.h"

#include "PictureAssert.h"

#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

// Expected pixels are in the picture's red, green, blue, alpha byte order, unlike TGfxColor, which
// packs alpha in the top byte, then red, green and blue.
constexpr TRGBA Black{0, 0, 0, 255}, Red{255, 0, 0, 255}, Green{0, 255, 0, 255}, Blue{0, 0, 255, 255}, White{255, 255, 255, 255};

// Each test builds its own device, with a 64 by 64 back buffer, on a context that has no window.
std::unique_ptr<TGfxDevice> MakeDevice(int Width = 64, int Height = 64)
{
    // The software renderer, also on a machine with a GPU: the pictures must not depend on a driver.
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // Overwrite 1 replaces any value already in the environment; the variable is set before the
    // context is created.
    return std::make_unique<TGfxDevice>(TGfxContext::CreateSurfaceless(), TGfxSize{Width, Height});
}

// Vertex whose X and Y are screen pixels and Z is depth, with Rhw set to 1 throughout, followed by
// a packed colour. The bytes are passed as they are, so the field order must match ScreenFormat.
struct TScreenVertex {
    float X, Y, Z, Rhw;
    TGfxColor Color;
};
// Vertex formats are bit flags combined with |, telling the device which fields each vertex holds.
constexpr TGfxVertexFormat ScreenFormat = vfScreenPosition | vfDiffuse;

// Screen position followed by texture coordinates running from 0 to 1 across the texture.
struct TTexturedVertex {
    float X, Y, Z, Rhw;
    float U, V;
};
constexpr TGfxVertexFormat TexturedFormat = vfScreenPosition | vfTexture;

// Untransformed position and normal, used with lighting on. The quad built from it spans -1 to 1
// to fill the view, so the device's default transforms must pass these coordinates straight
// through.
struct TLitVertex {
    float X, Y, Z;
    float NX, NY, NZ;
};
constexpr TGfxVertexFormat LitFormat = vfPosition | vfNormal;

template <class T, size_t N>
std::span<const std::uint8_t> Bytes(const T (&Vertices)[N])
{
    // sizeof on the array reference is N × sizeof(T), so the span covers every vertex and nothing
    // more.
    return {reinterpret_cast<const std::uint8_t*>(Vertices), sizeof Vertices};
}

// A square of Size pixels at X, Y of the screen, as two triangles.
void DrawSquare(TGfxDevice& Device, float X, float Y, float Size, TGfxColor Color)
{
    // Two triangles share the diagonal from top right to bottom left, and both are wound clockwise
    // on screen, so the default culling keeps them.
    const TScreenVertex v[] = {{X, Y, 0, 1, Color}, {X + Size, Y, 0, 1, Color}, {X, Y + Size, 0, 1, Color},
                               {X + Size, Y, 0, 1, Color}, {X + Size, Y + Size, 0, 1, Color}, {X, Y + Size, 0, 1, Color}};
    // An ASSERT in a void helper returns only from the helper; the calling test carries on after a
    // failed draw.
    ASSERT_EQ(Device.DrawPrimitiveUP(TGfxPrimitive::TriangleList, ScreenFormat, 2, Bytes(v)), S_OK);
}

TRGBA ToRGBA(TGfxColor C)
{
    // Unpacks a TGfxColor, with alpha in the top byte and then red, green and blue, into the RGBA
    // order of picture pixels.
    return {static_cast<std::uint8_t>(C >> 16), static_cast<std::uint8_t>(C >> 8), static_cast<std::uint8_t>(C),
            static_cast<std::uint8_t>(C >> 24)};
}

// A Width × Height texture whose four quadrants are red, green, blue and white (clockwise from top left).
std::shared_ptr<TGfxTexture> FourColours(TGfxDevice& Device, int Width, int Height)
{
    // An A8R8G8B8 texel is four bytes. Each packed colour is copied with memcpy in the machine's
    // byte order, which on a little-endian machine puts blue first, as the BGRX frames below spell
    // out.
    auto texture = Device.CreateTexture(Width, Height, TGfxFormat::A8R8G8B8);
    const TGfxLockedBytes lock = texture->Lock();
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            // Integer halves split the texture; with a width of 2, each quadrant is a single
            // texel.
            const bool right = x >= Width / 2, bottom = y >= Height / 2;
            const TGfxColor c = !bottom ? (right ? 0xFF00FF00u : 0xFFFF0000u) : (right ? 0xFFFFFFFFu : 0xFF0000FFu);
            // Rows are taken as tightly packed: texel x, y starts at byte (y × Width + x) × 4.
            std::memcpy(&lock.Bytes()[static_cast<size_t>(y * Width + x) * 4], &c, 4);
        }
    return texture;
}

} // namespace

TEST(GfxDevice, ASurfacelessContextIsTheSoftwareRendererAndClearsWhatItIsAsked)
{
    const auto device = MakeDevice();
    // The renderer string must name the software renderer, which shows that the environment
    // variable set in MakeDevice took effect.
    EXPECT_NE(device->Renderer().find("llvmpipe"), std::string::npos) << device->Renderer();
    EXPECT_TRUE(device->Context().Robust());
    EXPECT_EQ(device->DeviceState(), S_OK);

    // An empty rectangle list clears the whole target: here to opaque black with depth 1.
    ASSERT_EQ(device->Clear({}, gcTarget | gcZBuffer, 0xFF000000, 1, 0), S_OK);
    // Scissored clears: each rectangle, right and bottom edges excluded.
    const TRect rects[] = {{0, 0, 10, 5}, {30, 40, 64, 64}};
    ASSERT_EQ(device->Clear(rects, gcTarget, 0xFFFF0000, 1, 0), S_OK);
    const TPicture picture = device->ReadBackBuffer();
    // Pixels 9,4, 10,4 and 9,5 bracket the first rectangle's exclusive right and bottom edges at
    // 10 and 5; the second rectangle reaches the buffer's last pixel, 63,63.
    EXPECT_TRUE(PixelNear(picture, 0, 0, Red));
    EXPECT_TRUE(PixelNear(picture, 9, 4, Red));
    EXPECT_TRUE(PixelNear(picture, 10, 4, Black));
    EXPECT_TRUE(PixelNear(picture, 9, 5, Black));
    EXPECT_TRUE(PixelNear(picture, 30, 40, Red));
    EXPECT_TRUE(PixelNear(picture, 63, 63, Red));
    EXPECT_TRUE(PixelNear(picture, 29, 63, Black));
    // Nothing asked: nothing done.
    EXPECT_EQ(device->Clear({}, 0, 0, 1, 0), E_INVALIDARG);
}

TEST(GfxDevice, ClockwiseTrianglesAreFrontFacesAndRowZeroIsTheTop)
{
    const auto device = MakeDevice();
    // With lighting off, the vertex colours are drawn as they are given.
    device->RenderStates().Lighting = false;
    ASSERT_EQ(device->Clear({}, gcTarget | gcZBuffer, 0xFF000000, 1, 0), S_OK);
    // Clockwise on the screen (y down): right, then down-left. The default culling drops the other winding.
    const TScreenVertex clockwise[] = {{-0.5f, -0.5f, 0, 1, 0xFFFF0000}, {63.5f, -0.5f, 0, 1, 0xFFFF0000}, {-0.5f, 31.5f, 0, 1, 0xFFFF0000}};
    // Green, at depth 0.5 and wound the other way, covers the part of rows 32 to 63 above the line
    // from (0, 32) to (64, 64), so 62,40 is inside it and 1,40 is not.
    const TScreenVertex counter[] = {{0, 32, 0.5f, 1, 0xFF00FF00}, {64, 64, 0.5f, 1, 0xFF00FF00}, {64, 32, 0.5f, 1, 0xFF00FF00}};
    ASSERT_EQ(device->DrawPrimitiveUP(TGfxPrimitive::TriangleList, ScreenFormat, 1, Bytes(clockwise)), S_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(TGfxPrimitive::TriangleList, ScreenFormat, 1, Bytes(counter)), S_OK);
    TPicture picture = device->ReadBackBuffer();
    EXPECT_TRUE(PixelNear(picture, 1, 0, Red));     // the first row is the top of the picture
    EXPECT_TRUE(PixelNear(picture, 1, 30, Red));
    EXPECT_TRUE(PixelNear(picture, 1, 40, Black));
    EXPECT_TRUE(PixelNear(picture, 62, 40, Black)); // culled
    EXPECT_TRUE(PixelNear(picture, 62, 62, Black));

    // Culling off: both windings show; culling clockwise: only the other.
    device->RenderStates().CullMode = TGfxCull::None;
    ASSERT_EQ(device->DrawPrimitiveUP(TGfxPrimitive::TriangleList, ScreenFormat, 1, Bytes(counter)), S_OK);
    EXPECT_TRUE(PixelNear(device->ReadBackBuffer(), 62, 40, Green));
    // The buffer is cleared again so it can be seen that red is missing under clockwise culling.
    ASSERT_EQ(device->Clear({}, gcTarget | gcZBuffer, 0xFF000000, 1, 0), S_OK);
    device->RenderStates().CullMode = TGfxCull::Clockwise;
    ASSERT_EQ(device->DrawPrimitiveUP(TGfxPrimitive::TriangleList, ScreenFormat, 1, Bytes(clockwise)), S_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(TGfxPrimitive::TriangleList, ScreenFormat, 1, Bytes(counter)), S_OK);
    picture = device->ReadBackBuffer();
    // Red, wound clockwise, is now dropped while green is kept: the cull mode names the winding it
    // removes.
    EXPECT_TRUE(PixelNear(picture, 1, 0, Black));
    EXPECT_TRUE(PixelNear(picture, 62, 40, Green));
}

TEST(GfxDevice, PixelCentresLieOnWholeCoordinates)
{
    // A square from 10 to 20 covers pixels 10 to 19, whose centres are 10 to 19.
    const auto device = MakeDevice();
    device->RenderStates().Lighting = false;
    ASSERT_EQ(device->Clear({}, gcTarget, 0xFF000000, 1, 0), S_OK);
    // From 9.5 with a size of 10, the edges lie at 9.5 and 19.5, so exactly the centres 10 to 19
    // fall inside on each axis; the checks probe one pixel beyond each side.
    DrawSquare(*device, 9.5f, 9.5f, 10, 0xFFFFFFFF);
    const TPicture picture = device->ReadBackBuffer();
    EXPECT_TRUE(PixelNear(picture, 10, 10, White));
    EXPECT_TRUE(PixelNear(picture, 19, 19, White));
    EXPECT_TRUE(PixelNear(picture, 9, 10, Black));
    EXPECT_TRUE(PixelNear(picture, 20, 19, Black));
    EXPECT_TRUE(PixelNear(picture, 10, 9, Black));
    EXPECT_TRUE(PixelNear(picture, 19, 20, Black));
}

TEST(GfxDevice, ADirectionalLightShadesAFaceByTheCosineOfItsAngle)
{
    struct TCase {
        float AngleDegrees;
        TGfxColor Ambient;
        int Expected;   // of 255, on every channel
    };
    // The expected value is 255 × cos(angle), clamped at 0, plus the ambient term. At 60°, cos is
    // 0.5, giving 128, and an ambient of 0x20 adds 32 to reach 160. At 90° and beyond the result
    // is 0, so a light from behind adds nothing.
    const TCase cases[] = {{0, 0, 255}, {60, 0, 128}, {60, 0xFF202020, 160}, {90, 0, 0}, {120, 0, 0}};
    const auto device = MakeDevice();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.AngleDegrees);
        // A square facing the eye (which looks along +z), filling the view; the light travels along +z
        // turned by the angle.
        const TLitVertex quad[] = {{-1, 1, 0.5f, 0, 0, -1}, {1, 1, 0.5f, 0, 0, -1}, {-1, -1, 0.5f, 0, 0, -1},
                                   {1, 1, 0.5f, 0, 0, -1}, {1, -1, 0.5f, 0, 0, -1}, {-1, -1, 0.5f, 0, 0, -1}};
        const float a = c.AngleDegrees * 3.14159265f / 180;
        TGfxLight light;
        light.Type = TGfxLightType::Directional;
        // At angle 0 the light travels along +z, away from the eye, and meets the face, whose
        // normal is -z, head on; the angle tilts it about the y axis.
        light.Direction = {std::sin(a), 0, std::cos(a)};
        // The light, material and states are set again on each pass, so every case starts from its
        // own settings.
        device->SetLight(0, light);
        device->LightEnable(0, true);
        device->SetMaterial({});
        device->RenderStates().Lighting = true;
        device->RenderStates().Ambient = c.Ambient;
        ASSERT_EQ(device->Clear({}, gcTarget | gcZBuffer, 0xFF000000, 1, 0), S_OK);
        ASSERT_EQ(device->DrawPrimitiveUP(TGfxPrimitive::TriangleList, LitFormat, 2, Bytes(quad)), S_OK);
        const auto v = static_cast<std::uint8_t>(c.Expected);
        // A tolerance of 2 per channel absorbs the rounding of the shading, for example 127.5
        // against 128.
        EXPECT_TRUE(PixelNear(device->ReadBackBuffer(), 32, 32, {v, v, v, 255}, 2));
    }
}

TEST(GfxDevice, AStretchBlitPutsEachQuadrantWhereItBelongs)
{
    const auto device = MakeDevice();
    // Point filtering stretches each of the four texels into a solid 16 by 16 block.
    const auto texture = FourColours(*device, 2, 2);
    ASSERT_EQ(device->Clear({}, gcTarget, 0xFF000000, 1, 0), S_OK);
    const TRect into{0, 0, 32, 32};   // the top left quarter of the back buffer
    // A null surface means the back buffer and a null rectangle means the whole surface, so the
    // whole texture fills the rectangle into.
    ASSERT_EQ(device->StretchRect(texture.get(), nullptr, nullptr, &into, TGfxFilter::Point), S_OK);
    TPicture picture = device->ReadBackBuffer();
    // The probes stay clear of the block edges; 40,40 lies outside into and stays black.
    EXPECT_TRUE(PixelNear(picture, 2, 2, Red));
    EXPECT_TRUE(PixelNear(picture, 29, 2, Green));
    EXPECT_TRUE(PixelNear(picture, 2, 29, Blue));
    EXPECT_TRUE(PixelNear(picture, 29, 29, White));
    EXPECT_TRUE(PixelNear(picture, 40, 40, Black));

    // Between render targets, and back into the back buffer whole.
    const auto target = device->CreateRenderTarget(16, 16);
    // The back buffer's top-left quarter shrinks into the 16 by 16 target, which is then stretched
    // over the whole back buffer, so each colour fills a full quadrant.
    ASSERT_EQ(device->StretchRect(nullptr, &into, target.get(), nullptr, TGfxFilter::Point), S_OK);
    ASSERT_EQ(device->StretchRect(target.get(), nullptr, nullptr, nullptr, TGfxFilter::Point), S_OK);
    picture = device->ReadBackBuffer();
    EXPECT_TRUE(PixelNear(picture, 5, 5, Red));
    EXPECT_TRUE(PixelNear(picture, 60, 5, Green));
    EXPECT_TRUE(PixelNear(picture, 5, 60, Blue));
    EXPECT_TRUE(PixelNear(picture, 60, 60, White));
    // A texture is no destination; rectangles lie inside their surfaces the right way round; a surface is
    // not copied onto itself.
    const TRect outside{-100, 0, 5000, 10}, turned{10, 10, 0, 0};
    // The rectangle outside starts left of its surface and ends beyond it, and turned has its
    // right and bottom before its left and top; the last call uses the back buffer as both source
    // and destination.
    EXPECT_EQ(device->StretchRect(nullptr, nullptr, texture.get(), nullptr, TGfxFilter::Point), E_INVALIDARG);
    EXPECT_EQ(device->StretchRect(texture.get(), &outside, nullptr, nullptr, TGfxFilter::Point), E_INVALIDARG);
    EXPECT_EQ(device->StretchRect(texture.get(), nullptr, nullptr, &turned, TGfxFilter::Point), E_INVALIDARG);
    EXPECT_EQ(device->StretchRect(nullptr, nullptr, nullptr, &into, TGfxFilter::Point), E_INVALIDARG);

    // A video frame's fourth byte is whatever the decoder left: copied into a target, the frame is opaque.
    const auto frame = device->CreateTexture(2, 2, TGfxFormat::X8R8G8B8);
    {
        const TGfxLockedBytes lock = frame->Lock();
        for (std::size_t i = 0; i < lock.Bytes().size(); i += 4) {
            // Blue, green, red, unused: green with a zero fourth byte.
            const std::uint8_t bgrx[] = {0x00, 0xFF, 0x00, 0x00};
            std::memcpy(&lock.Bytes()[i], bgrx, 4);
        }
    }
    ASSERT_EQ(device->StretchRect(frame.get(), nullptr, target.get(), nullptr, TGfxFilter::Point), S_OK);
    EXPECT_TRUE(PixelNear(device->ReadTarget(*target), 8, 8, Green));
}

TEST(GfxDevice, WhatIsRenderedIntoATextureIsSampledTheRightWayUp)
{
    const auto device = MakeDevice();
    device->RenderStates().Lighting = false;
    const auto target = device->CreateRenderTarget(32, 32);
    // Setting a render target sizes the viewport to the target, and setting nullptr restores the
    // back buffer with its 64 by 64 viewport.
    ASSERT_EQ(device->SetRenderTarget(target), S_OK);
    EXPECT_EQ(device->Viewport(), (TRect{0, 0, 32, 32}));
    // Opaque blue everywhere, then the red square over the top-left quarter.
    ASSERT_EQ(device->Clear({}, gcTarget | gcZBuffer, 0xFF0000FF, 1, 0), S_OK);
    DrawSquare(*device, 0, 0, 16, 0xFFFF0000);   // red top left
    EXPECT_TRUE(PixelNear(device->ReadTarget(*target), 2, 2, Red));
    EXPECT_TRUE(PixelNear(device->ReadTarget(*target), 20, 20, Blue));

    ASSERT_EQ(device->SetRenderTarget(nullptr), S_OK);
    EXPECT_EQ(device->Viewport(), (TRect{0, 0, 64, 64}));
    ASSERT_EQ(device->Clear({}, gcTarget, 0xFF000000, 1, 0), S_OK);
    device->SetTexture(target);
    // The quad covers the back buffer, with u, v going from 0,0 at the top left to 1,1 at the
    // bottom right, so a target sampled upside down would show blue at 4,4 instead of red.
    const TTexturedVertex quad[] = {{-0.5f, -0.5f, 0, 1, 0, 0}, {63.5f, -0.5f, 0, 1, 1, 0}, {-0.5f, 63.5f, 0, 1, 0, 1},
                                    {63.5f, -0.5f, 0, 1, 1, 0}, {63.5f, 63.5f, 0, 1, 1, 1}, {-0.5f, 63.5f, 0, 1, 0, 1}};
    ASSERT_EQ(device->DrawPrimitiveUP(TGfxPrimitive::TriangleList, TexturedFormat, 2, Bytes(quad)), S_OK);
    const TPicture picture = device->ReadBackBuffer();
    EXPECT_TRUE(PixelNear(picture, 4, 4, Red));
    EXPECT_TRUE(PixelNear(picture, 40, 40, Blue));
    // Only a render target is a target.
    EXPECT_EQ(device->SetRenderTarget(device->CreateTexture(4, 4, TGfxFormat::A8R8G8B8)), E_INVALIDARG);
}

TEST(GfxDevice, TexturesModulateTheColourAndAVideoFormatIsOpaque)
{
    const auto device = MakeDevice();
    device->RenderStates().Lighting = false;
    // A BGRX frame whose fourth byte is 0, as video decoders leave it: still opaque.
    const auto frame = device->CreateTexture(1, 1, TGfxFormat::X8R8G8B8);
    {
        const TGfxLockedBytes lock = frame->Lock();
        const std::uint8_t bgrx[] = {0x00, 0xFF, 0xFF, 0x00};   // yellow
        std::memcpy(lock.Bytes().data(), bgrx, 4);
    }
    device->SetTexture(frame);
    // Blending by source alpha: if the zero fourth byte were read as alpha, the triangle would
    // vanish against the black clear.
    device->RenderStates().AlphaBlendEnable = true;
    device->RenderStates().SrcBlend = TGfxBlend::SrcAlpha;
    device->RenderStates().DestBlend = TGfxBlend::InvSrcAlpha;
    struct TVertex {
        float X, Y, Z, Rhw;
        TGfxColor Color;
        float U, V;
    };
    const TGfxColor tint = 0xFF00FFFF;   // cyan: yellow × cyan = green
    // A single triangle over the top-left half; pixel 5,5 lies inside it.
    const TVertex v[] = {{0, 0, 0, 1, tint, 0, 0}, {64, 0, 0, 1, tint, 1, 0}, {0, 64, 0, 1, tint, 0, 1}};
    ASSERT_EQ(device->Clear({}, gcTarget, 0xFF000000, 1, 0), S_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(TGfxPrimitive::TriangleList, vfScreenPosition | vfDiffuse | vfTexture, 1,
                                      {reinterpret_cast<const std::uint8_t*>(v), sizeof v}),
              S_OK);
    // Green proves both the colour multiplication and that the texel counted as opaque.
    EXPECT_TRUE(PixelNear(device->ReadBackBuffer(), 5, 5, Green));

    // A texture written again is uploaded again.
    {
        // Locking and writing the texture again must mark it for another upload; otherwise the
        // next draw would still sample yellow.
        const TGfxLockedBytes lock = frame->Lock();
        const std::uint8_t bgrx[] = {0xFF, 0xFF, 0xFF, 0x00};   // white
        std::memcpy(lock.Bytes().data(), bgrx, 4);
    }
    ASSERT_EQ(device->DrawPrimitiveUP(TGfxPrimitive::TriangleList, vfScreenPosition | vfDiffuse | vfTexture, 1,
                                      {reinterpret_cast<const std::uint8_t*>(v), sizeof v}),
              S_OK);
    // White times the tint is the tint itself.
    EXPECT_TRUE(PixelNear(device->ReadBackBuffer(), 5, 5, ToRGBA(tint)));
}

TEST(GfxDevice, BuffersDrawWhatTheyHoldAndRefuseRangesBeyondIt)
{
    const auto device = MakeDevice();
    device->RenderStates().Lighting = false;
    const auto vertices = device->CreateVertexBuffer(ScreenFormat, 4);
    {
        const TScreenVertex v[] = {{8, 8, 0, 1, 0xFF00FF00}, {24, 8, 0, 1, 0xFF00FF00}, {24, 24, 0, 1, 0xFF00FF00}, {8, 24, 0, 1, 0xFF00FF00}};
        // The lock returned by Lock is a temporary that ends with this statement, after the copy.
        std::memcpy(vertices->Lock().Bytes().data(), v, sizeof v);
    }
    const auto indices = device->CreateIndexBuffer(6, false);
    {
        // Triangles 0-1-2 and 0-2-3 over the corners of the square from 8 to 24, both wound
        // clockwise on screen.
        const std::uint16_t i[] = {0, 1, 2, 0, 2, 3};
        std::memcpy(indices->Lock().Bytes().data(), i, sizeof i);
    }
    ASSERT_EQ(device->Clear({}, gcTarget | gcZBuffer, 0xFF000000, 1, 0), S_OK);
    ASSERT_EQ(device->DrawIndexedPrimitive(TGfxPrimitive::TriangleList, *vertices, *indices, 0, 0, 2), S_OK);
    EXPECT_TRUE(PixelNear(device->ReadBackBuffer(), 16, 16, Green));
    EXPECT_TRUE(PixelNear(device->ReadBackBuffer(), 30, 30, Black));
    // The draw counter is saved so that none of the refused calls below can be shown to count as a
    // draw.
    const std::uint64_t calls = device->DrawCalls();
    // With 3 in place of the second 0, two triangles reach past what the buffers hold.
    EXPECT_EQ(device->DrawIndexedPrimitive(TGfxPrimitive::TriangleList, *vertices, *indices, 0, 3, 2), E_INVALIDARG);
    EXPECT_EQ(device->DrawPrimitive(TGfxPrimitive::TriangleStrip, *vertices, 1, 2), E_INVALIDARG);
    // An empty vertex span cannot hold even one triangle.
    EXPECT_EQ(device->DrawPrimitiveUP(TGfxPrimitive::TriangleList, ScreenFormat, 1, {}), E_INVALIDARG);
    // Counts whose vertices would wrap round in 32 bits, and a kind of primitive that does not exist.
    const TScreenVertex three[] = {{0, 0, 0, 1, 0}, {1, 0, 0, 1, 0}, {0, 1, 0, 1, 0}};
    // 0x55555556 triangles × 3 vertices is 0x100000002, which wraps to 2 in 32 bits and would seem
    // to fit the three vertices given.
    EXPECT_EQ(device->DrawPrimitiveUP(TGfxPrimitive::TriangleList, ScreenFormat, 0x55555556u, Bytes(three)), E_INVALIDARG);
    // A strip of 0xFFFFFFFF triangles needs that count plus 2 vertices, which wraps to 1.
    EXPECT_EQ(device->DrawPrimitiveUP(TGfxPrimitive::TriangleStrip, ScreenFormat, 0xFFFFFFFFu, Bytes(three)), E_INVALIDARG);
    // 0x80000001 lines × 2 vertices wraps to 2.
    EXPECT_EQ(device->DrawPrimitiveUP(TGfxPrimitive::LineList, ScreenFormat, 0x80000001u, Bytes(three)), E_INVALIDARG);
    // 42 is not a primitive kind and must be refused rather than drawn.
    EXPECT_EQ(device->DrawPrimitiveUP(static_cast<TGfxPrimitive>(42), ScreenFormat, 1, Bytes(three)), E_INVALIDARG);
    EXPECT_EQ(device->DrawCalls(), calls);
}

TEST(GfxDevice, AfterANewContextEveryResourceIsMadeAgainFromItsCopy)
{
    const auto device = MakeDevice();
    const auto texture = FourColours(*device, 2, 2);
    // Drawing once makes the texture live in the first context before that context is lost.
    ASSERT_EQ(device->StretchRect(texture.get(), nullptr, nullptr, nullptr, TGfxFilter::Point), S_OK);
    const std::uint64_t generation = device->Generation();

    // After MarkLost, the first DeviceState reports the loss and the next one reports that a Reset
    // is still due.
    device->MarkLost();
    EXPECT_EQ(device->DeviceState(), GFXERR_DEVICELOST);
    EXPECT_EQ(device->DeviceState(), GFXERR_DEVICENOTRESET);
    // Reset takes a fresh context, and the generation must grow with it.
    device->Reset(TGfxContext::CreateSurfaceless());
    EXPECT_GT(device->Generation(), generation);
    EXPECT_EQ(device->DeviceState(), S_OK);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));   // nothing of the old context was deleted in the new
    ASSERT_EQ(device->Clear({}, gcTarget, 0xFF000000, 1, 0), S_OK);
    // The same texture object draws correctly in the new context, so it was rebuilt from the
    // pixels it kept.
    ASSERT_EQ(device->StretchRect(texture.get(), nullptr, nullptr, nullptr, TGfxFilter::Point), S_OK);
    const TPicture picture = device->ReadBackBuffer();
    EXPECT_TRUE(PixelNear(picture, 5, 5, Red));
    EXPECT_TRUE(PixelNear(picture, 60, 60, White));
}

TEST(GfxDevice, AResourceLetGoOnAnotherThreadIsDeletedOnTheDevicesThread)
{
    const auto device = MakeDevice();
    // The texture has already been drawn, so it holds a name in the device's context when it is
    // dropped.
    auto texture = FourColours(*device, 2, 2);
    ASSERT_EQ(device->StretchRect(texture.get(), nullptr, nullptr, nullptr, TGfxFilter::Point), S_OK);
    // Dropped where no context is current: only its name is queued.
    std::thread([owned = std::move(texture)]() mutable { owned.reset(); }).join();
    // Take hands over the queued names, exactly one here, for the device's thread to delete.
    EXPECT_EQ(device->Garbage()->Take().size(), 1u);
}

TEST(GfxDevice, PresentWithoutAWindowFinishesTheFrame)
{
    const auto device = MakeDevice();
    // Present succeeds without a window, and a windowless context reports a client size of 0 by 0.
    EXPECT_EQ(device->Present(), S_OK);
    EXPECT_EQ(device->Context().ClientSize(), (TGfxSize{0, 0}));
}

TEST(GfxDevice, AFailedPixelCheckKeepsThePictureItSaw)
{
    // A new picture is expected not to be white at 1,1, so PixelNear fails, saves the picture
    // under QUELM_FAILED_PICTURES with the test's name, and puts the file's path in its message.
    TPicture picture(4, 4);
    const std::string file = std::string(QUELM_FAILED_PICTURES) + "/GfxDevice.AFailedPixelCheckKeepsThePictureItSaw.png";
    // Removed first so that its existence afterwards proves this run wrote it, and removed again
    // at the end so nothing is left behind.
    std::filesystem::remove(file);
    const ::testing::AssertionResult result = PixelNear(picture, 1, 1, White);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find(file), std::string::npos) << result.message();
    EXPECT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove(file);
}

TEST(GfxDevice, APictureThatCannotBeWrittenWholeIsAFailure)
{
    std::string error;
    // Writing to /dev/full fails during the write with "No space left on device", not at open, so
    // SavePng must check its writes; the error text carries the quoted path and the system's
    // message.
    EXPECT_FALSE(SavePng(TPicture(8, 8), "/dev/full", error));
    EXPECT_EQ(error, "cannot write \"/dev/full\": No space left on device");
    // A missing folder makes the file fail to open instead.
    EXPECT_FALSE(SavePng(TPicture(8, 8), "/no/such/folder/x.png", error));
    EXPECT_EQ(error, "cannot write \"/no/such/folder/x.png\": No such file or directory");
}

TEST(GfxDevice, AStreamedTextureTakesFramesOfAnyStrideAndNothingElse)
{
    const auto device = MakeDevice();
    const auto video = device->CreateStreamedTexture(4, 2, TGfxFormat::X8R8G8B8);
    // Rows of 6 pixels' room, as a decoder pads them: the top row red, the bottom row blue, the padding
    // green (which must not show).
    std::vector<std::uint8_t> pixels(6 * 4 * 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) {
            const std::uint8_t bgrx[] = {static_cast<std::uint8_t>(y == 1 && x < 4 ? 0xFF : 0), static_cast<std::uint8_t>(x >= 4 ? 0xFF : 0),
                                         static_cast<std::uint8_t>(y == 0 && x < 4 ? 0xFF : 0), 0};
            std::memcpy(&pixels[static_cast<std::size_t>((y * 6 + x) * 4)], bgrx, 4);
        }
    // A stride of 24 bytes is 6 pixels × 4, so the last 8 bytes of each row are skipped.
    ASSERT_EQ(device->UpdateStreamedTexture(*video, pixels, 24), S_OK);
    ASSERT_EQ(device->Clear({}, gcTarget, 0xFF000000, 1, 0), S_OK);
    ASSERT_EQ(device->StretchRect(video.get(), nullptr, nullptr, nullptr, TGfxFilter::Point), S_OK);
    const TPicture picture = device->ReadBackBuffer();
    // The 4 by 2 texture fills the 64 by 64 buffer, each row taking half its height; x = 60 lies
    // in the last real texel of each row, right beside where the padding would show.
    EXPECT_TRUE(PixelNear(picture, 60, 10, Red)) << KeepFailedPicture(picture);
    EXPECT_TRUE(PixelNear(picture, 60, 50, Blue));
    // A texture with a copy of its own, a stride shorter than a row, or too few bytes: refused.
    const auto still = device->CreateTexture(4, 2, TGfxFormat::X8R8G8B8);
    EXPECT_EQ(device->UpdateStreamedTexture(*still, pixels, 24), E_INVALIDARG);
    // 12 bytes is 3 pixels, shorter than a 4-pixel row.
    EXPECT_EQ(device->UpdateStreamedTexture(*video, pixels, 12), E_INVALIDARG);
    // With a 24-byte stride, 30 bytes hold the first row and only 6 bytes of the second, which
    // needs 16.
    EXPECT_EQ(device->UpdateStreamedTexture(*video, std::span(pixels).first(30), 24), E_INVALIDARG);
}
