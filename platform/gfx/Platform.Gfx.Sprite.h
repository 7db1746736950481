#pragma once
// Sprites: textured rectangles in the pixels of the current target, gathered between Begin and End and
// drawn in batches, one draw call for each run of rectangles that share a texture. Positions pass through
// a 2-D transformation (row vectors, the translation in the fourth row), then land on the target with
// pixel centres on whole coordinates, so that a rectangle at a whole position copies its texels exactly.
//
// A sprite holds no OpenGL object of its own: it is made on any thread and drawn on the render thread.

#include "Platform.Gfx.Resources.h"
#include "Platform.Gfx.Types.h"
#include "System.Types.h"

#include <cstdint>
#include <memory>
#include <vector>

class TGfxDevice;

enum TGfxSpriteFlag : std::uint32_t {
    gsAlphaBlend = 1,            // blend by the texels' alpha; else opaque
    gsSortTexture = 2,           // group by texture before drawing, keeping the order within each texture
    gsSortDepthFrontToBack = 4,  // by the positions' z, smallest first
    gsSortDepthBackToFront = 8,  // by the positions' z, largest first
};
using TGfxSpriteFlags = std::uint32_t;

// One rectangle: corners on the target before the transformation, texture coordinates, colour, depth.
struct TGfxSpriteQuad {
    float X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    float U0 = 0, V0 = 0, U1 = 1, V1 = 1;
    float Z = 0;
    TGfxColor Color = 0xFFFFFFFF;
};

class TGfxSprite {
public:
    // E_UNEXPECTED when already begun.
    HRESULT Begin(TGfxDevice& Device, TGfxSpriteFlags Flags);
    // Applies to what is drawn from now on.
    void SetTransform(const TGfxMatrix& Matrix) noexcept { FTransform = Matrix; }
    const TGfxMatrix& Transform() const noexcept { return FTransform; }
    // Source (nullptr: the whole texture) lands with its Center point on Position; Color tints it.
    // E_UNEXPECTED outside Begin and End, E_INVALIDARG for a source outside the texture or turned over.
    HRESULT Draw(const std::shared_ptr<TGfxTexture>& Texture, const TRect* Source, TGfxVector3 Center,
                 TGfxVector3 Position, TGfxColor Color);
    // A rectangle given whole; texture coordinates from 0 to 1.
    HRESULT DrawQuad(const std::shared_ptr<TGfxTexture>& Texture, const TGfxSpriteQuad& Quad);
    // Draws what was gathered, in batches.
    HRESULT Flush();
    // Flushes and gives the device back the states it had at Begin.
    HRESULT End();
    bool Begun() const noexcept { return FDevice != nullptr; }

    // Draw calls made since the sprite was made.
    std::uint64_t Batches() const noexcept { return FBatches; }

private:
    struct TItem {
        std::shared_ptr<TGfxTexture> Texture;
        TGfxSpriteQuad Quad;
        TGfxMatrix Transform;
    };
    void AppendVertices(const TItem& Item);

    TGfxDevice* FDevice = nullptr;
    TGfxSpriteFlags FFlags = 0;
    TGfxMatrix FTransform;
    std::vector<TItem> FItems;
    std::vector<std::uint8_t> FVertices;
    TGfxRenderStates FSavedStates;
    TGfxSamplerState FSavedSampler;
    std::uint64_t FBatches = 0;
};
