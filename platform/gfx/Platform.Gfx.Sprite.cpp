/*
 * Batches screen-space textured quads. Begin saves the device's states and sampler and sets up 2-D
 * drawing. Draw and DrawQuad queue items with the current transform. Flush sorts the queue and
 * issues one triangle-list draw per run of consecutive items that share a texture. End flushes and
 * restores what Begin saved. Every call except Begin returns E_UNEXPECTED outside a Begin–End
 * pair.
 */
#include "Platform.Gfx.Sprite.h"

#include "Platform.Gfx.Device.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr TGfxVertexFormat SpriteFormat = vfScreenPosition | vfDiffuse | vfTexture;
constexpr std::size_t SpriteVertexSize = GfxVertexSize(SpriteFormat);

// Copies the float through memcpy, so the bytes need no alignment, then advances the cursor past
// it.
void Put(std::uint8_t*& At, float Value)
{
    std::memcpy(At, &Value, sizeof Value);
    At += sizeof Value;
}

// The tint of a premultiplied texture: its alpha scales the colour too.
TGfxColor Premultiplied(TGfxColor Color)
{
    // For example, 0x80FF0000 has a = 128. Its red becomes (255 × 128 + 127) / 255 = 128, so the
    // tint is 0x80800000.
    const std::uint32_t a = Color >> 24;
    const auto scale = [a](std::uint32_t Channel) { return (Channel * a + 127) / 255; };
    return (a << 24) | (scale((Color >> 16) & 0xFF) << 16) | (scale((Color >> 8) & 0xFF) << 8) | scale(Color & 0xFF);
}

} // namespace

HRESULT TGfxSprite::Begin(TGfxDevice& Device, TGfxSpriteFlags Flags)
{
    // A second Begin is refused, so the states saved by the first one are not overwritten.
    if (FDevice)
        return E_UNEXPECTED;
    FDevice = &Device;
    FFlags = Flags;
    // Copies kept for End. Everything changed below is put back from them.
    FSavedStates = Device.RenderStates();
    FSavedSampler = Device.Sampler();
    TGfxRenderStates& s = Device.RenderStates();
    s.ZEnable = false;
    s.ZWriteEnable = false;
    s.CullMode = TGfxCull::None;
    s.FillMode = TGfxFill::Solid;
    s.Lighting = false;
    s.FogEnable = false;
    s.AlphaBlendEnable = (Flags & gsAlphaBlend) != 0;
    s.SrcBlend = TGfxBlend::SrcAlpha;
    s.DestBlend = TGfxBlend::InvSrcAlpha;
    // No alpha test: sprites write no depth, and blending alone leaves the target alone where a texel is
    // transparent. A discard would only slow the software renderer down.
    s.AlphaTestEnable = false;
    // The whole sampler is replaced here and restored by End.
    Device.Sampler() = {TGfxFilter::Linear, TGfxFilter::Linear, TGfxFilter::None, true};
    return S_OK;
}

HRESULT TGfxSprite::Draw(const std::shared_ptr<TGfxTexture>& Texture, const TRect* Source, TGfxVector3 Center,
                         TGfxVector3 Position, TGfxColor Color)
{
    if (!FDevice)
        return E_UNEXPECTED;
    if (!Texture || Texture->Width() <= 0 || Texture->Height() <= 0)
        return E_INVALIDARG;
    const TRect whole{0, 0, Texture->Width(), Texture->Height()};
    const TRect source = Source ? *Source : whole;
    // The source rectangle has to lie within the texture. Right or Bottom equal to the size is
    // allowed.
    if (source.IsEmpty() || source.Left < 0 || source.Top < 0 || source.Right > whole.Right || source.Bottom > whole.Bottom)
        return E_INVALIDARG;
    // Texture coordinates are pixel edges divided by the size. For example, a source from 16 to 48
    // on a texture 64 wide gives U0 0.25 and U1 0.75.
    const float w = static_cast<float>(whole.Right), h = static_cast<float>(whole.Bottom);
    TGfxSpriteQuad q;
    // Center is subtracted so that the source's Center point lands on Position.
    q.X0 = Position.X - Center.X;
    q.Y0 = Position.Y - Center.Y;
    q.X1 = q.X0 + static_cast<float>(source.Width());
    q.Y1 = q.Y0 + static_cast<float>(source.Height());
    q.U0 = static_cast<float>(source.Left) / w;
    q.V0 = static_cast<float>(source.Top) / h;
    q.U1 = static_cast<float>(source.Right) / w;
    q.V1 = static_cast<float>(source.Bottom) / h;
    q.Z = Position.Z;
    q.Color = Color;
    return DrawQuad(Texture, q);
}

HRESULT TGfxSprite::DrawQuad(const std::shared_ptr<TGfxTexture>& Texture, const TGfxSpriteQuad& Quad)
{
    if (!FDevice)
        return E_UNEXPECTED;
    if (!Texture)
        return E_INVALIDARG;
    // The transform is taken now, so a later change does not move quads already queued. The
    // shared_ptr keeps the texture alive until Flush.
    FItems.push_back({Texture, Quad, FTransform});
    return S_OK;
}

void TGfxSprite::AppendVertices(const TItem& Item)
{
    const TGfxSpriteQuad& q = Item.Quad;
    const auto& m = Item.Transform.M;
    struct TCorner {
        float X, Y, U, V;
    };
    const TCorner corners[4] = {{q.X0, q.Y0, q.U0, q.V0}, {q.X1, q.Y0, q.U1, q.V0}, {q.X1, q.Y1, q.U1, q.V1}, {q.X0, q.Y1, q.U0, q.V1}};
    // Two clockwise triangles: 0 1 2 and 0 2 3.
    static constexpr int Order[6] = {0, 1, 2, 0, 2, 3};
    // Vertices accumulate across the items of one batch. Flush clears the buffer before each
    // batch.
    const std::size_t at = FVertices.size();
    FVertices.resize(at + 6 * SpriteVertexSize);
    std::uint8_t* p = FVertices.data() + at;
    for (const int i : Order) {
        const TCorner& c = corners[i];
        // Pixel centres on whole coordinates: the rectangle's edges lie half a pixel before them.
        Put(p, c.X * m[0] + c.Y * m[4] + m[12] - 0.5f);
        Put(p, c.X * m[1] + c.Y * m[5] + m[13] - 0.5f);
        Put(p, q.Z);
        Put(p, 1.0f);
        // A render target's pixels are premultiplied, so its tint is premultiplied to match. Flush
        // tells the device about this through SourcePremultiplied.
        const TGfxColor color = Item.Texture->RenderTarget() ? Premultiplied(q.Color) : q.Color;
        std::memcpy(p, &color, sizeof color);
        p += sizeof color;
        Put(p, c.U);
        Put(p, c.V);
    }
}

HRESULT TGfxSprite::Flush()
{
    if (!FDevice)
        return E_UNEXPECTED;
    if (FItems.empty())
        return S_OK;
    // If both depth flags are set, back to front wins. Depth sorting runs first. The texture sort
    // after it is stable, so depth order is kept within each texture.
    if (FFlags & (gsSortDepthFrontToBack | gsSortDepthBackToFront)) {
        const bool backToFront = (FFlags & gsSortDepthBackToFront) != 0;
        std::stable_sort(FItems.begin(), FItems.end(), [backToFront](const TItem& a, const TItem& b) {
            return backToFront ? a.Quad.Z > b.Quad.Z : a.Quad.Z < b.Quad.Z;
        });
    }
    if (FFlags & gsSortTexture)
        std::stable_sort(FItems.begin(), FItems.end(),
                         [](const TItem& a, const TItem& b) { return a.Texture.get() < b.Texture.get(); });
    HRESULT result = S_OK;
    for (std::size_t first = 0; first < FItems.size();) {
        std::size_t last = first;
        FVertices.clear();
        // Only consecutive items are merged: without gsSortTexture, textures that alternate give
        // one batch per item.
        while (last < FItems.size() && FItems[last].Texture == FItems[first].Texture)
            AppendVertices(FItems[last++]);
        FDevice->SetTexture(FItems[first].Texture);
        FDevice->RenderStates().SourcePremultiplied = FItems[first].Texture->RenderTarget();
        // Two triangles for each quad.
        const auto count = static_cast<std::uint32_t>((last - first) * 2);
        // A failed draw is remembered but the remaining batches still draw. The last failure is
        // the one returned.
        if (const HRESULT r = FDevice->DrawPrimitiveUP(TGfxPrimitive::TriangleList, SpriteFormat, count, FVertices);
            Failed(r))
            result = r;
        ++FBatches;
        first = last;
    }
    // The queue is emptied even after a failure, so failed items are not drawn again.
    FItems.clear();
    // Unbinds the texture, so the device does not keep the last one bound after the batches.
    FDevice->SetTexture(nullptr);
    return result;
}

HRESULT TGfxSprite::End()
{
    if (!FDevice)
        return E_UNEXPECTED;
    const HRESULT result = Flush();
    // States are restored even when Flush failed. Clearing FDevice lets Begin run again.
    FDevice->RenderStates() = FSavedStates;
    FDevice->Sampler() = FSavedSampler;
    FDevice = nullptr;
    return result;
}
