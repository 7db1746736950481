#pragma once
// What the render engine hands the graphics device: colours, matrices, vertex layouts, render states,
// lights and materials, and the device's status codes. The conventions are the engine's own: row vectors
// (v × M), a left-handed space, depth from 0 to 1, row 0 of every picture at the top, clockwise front faces.

#include "System.HResult.h"

#include <array>
#include <cstdint>

// 0xAARRGGBB, as the engine's colours are written; in memory (little-endian) B, G, R, A.
using TGfxColor = std::uint32_t;

constexpr TGfxColor GfxColorARGB(unsigned A, unsigned R, unsigned G, unsigned B) noexcept
{
    return (A & 0xFF) << 24 | (R & 0xFF) << 16 | (G & 0xFF) << 8 | (B & 0xFF);
}

// A colour of lights and materials, each channel usually 0 to 1.
struct TGfxColorValue {
    float R = 0, G = 0, B = 0, A = 0;
    friend bool operator==(const TGfxColorValue&, const TGfxColorValue&) = default;
};

struct TGfxVector3 {
    float X = 0, Y = 0, Z = 0;
    friend bool operator==(const TGfxVector3&, const TGfxVector3&) = default;
};

// Row-major, for row vectors: M[0..3] is the first row. The same bytes as a column-major matrix for column
// vectors, which is how the shader reads them.
struct TGfxMatrix {
    std::array<float, 16> M{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    friend bool operator==(const TGfxMatrix&, const TGfxMatrix&) = default;
};

enum class TGfxTransform : std::uint8_t { World, View, Projection };

// What a vertex holds, in this order: a position (model space, or already on the screen as x, y in pixels,
// z and 1/w), a normal, a diffuse colour (TGfxColor), and one pair of texture coordinates.
enum TGfxVertexField : std::uint32_t {
    vfPosition = 1,
    vfScreenPosition = 2,   // x, y, z, rhw: not transformed, not lit
    vfNormal = 4,
    vfDiffuse = 8,
    vfTexture = 16,
};
using TGfxVertexFormat = std::uint32_t;   // a set of TGfxVertexField

// Bytes of one vertex of Format.
constexpr std::uint32_t GfxVertexSize(TGfxVertexFormat Format) noexcept
{
    return ((Format & vfPosition) ? 12u : 0u) + ((Format & vfScreenPosition) ? 16u : 0u) +
           ((Format & vfNormal) ? 12u : 0u) + ((Format & vfDiffuse) ? 4u : 0u) + ((Format & vfTexture) ? 8u : 0u);
}

enum class TGfxPrimitive : std::uint8_t { PointList, LineList, LineStrip, TriangleList, TriangleStrip, TriangleFan };

constexpr bool GfxValidPrimitive(TGfxPrimitive Type) noexcept
{
    return static_cast<unsigned>(Type) <= static_cast<unsigned>(TGfxPrimitive::TriangleFan);
}

// Vertices that Count primitives of Type take; in 64 bits, so that no count wraps round to a small one.
constexpr std::uint64_t GfxVertexCount(TGfxPrimitive Type, std::uint32_t Count) noexcept
{
    const std::uint64_t n = Count;
    switch (Type) {
    case TGfxPrimitive::PointList: return n;
    case TGfxPrimitive::LineList: return n * 2;
    case TGfxPrimitive::LineStrip: return n + 1;
    case TGfxPrimitive::TriangleList: return n * 3;
    case TGfxPrimitive::TriangleStrip:
    case TGfxPrimitive::TriangleFan: return n + 2;
    }
    return 0;
}

enum class TGfxCull : std::uint8_t { None, Clockwise, CounterClockwise };   // which winding is culled
enum class TGfxFill : std::uint8_t { Point, Wireframe, Solid };
enum class TGfxBlend : std::uint8_t { Zero, One, SrcColor, InvSrcColor, SrcAlpha, InvSrcAlpha, DestAlpha, InvDestAlpha, DestColor, InvDestColor };
enum class TGfxCompare : std::uint8_t { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
enum class TGfxFilter : std::uint8_t { None, Point, Linear };

// The render states the engine uses, with the defaults a new device starts with.
struct TGfxRenderStates {
    bool ZEnable = true;
    bool ZWriteEnable = true;
    TGfxCompare ZFunc = TGfxCompare::LessEqual;
    bool AlphaBlendEnable = false;
    TGfxBlend SrcBlend = TGfxBlend::One;
    TGfxBlend DestBlend = TGfxBlend::Zero;
    bool AlphaTestEnable = false;
    TGfxCompare AlphaFunc = TGfxCompare::Always;
    std::uint8_t AlphaRef = 0;
    TGfxCull CullMode = TGfxCull::CounterClockwise;
    TGfxFill FillMode = TGfxFill::Solid;
    bool Lighting = true;
    TGfxColor Ambient = 0;
    bool SpecularEnable = false;
    bool FogEnable = false;   // linear fog by distance from the eye
    TGfxColor FogColor = 0;
    float FogStart = 0, FogEnd = 1;
    bool ScissorTestEnable = false;
    // The colours drawn are already scaled by their alpha, as what was rendered into a texture is.
    bool SourcePremultiplied = false;
    friend bool operator==(const TGfxRenderStates&, const TGfxRenderStates&) = default;
};

// What OpenGL blends with, worked out from the render states and the target (GfxBlending in the device).
struct TGfxBlending {
    bool Enable = false;
    TGfxBlend SrcColor = TGfxBlend::One, DestColor = TGfxBlend::Zero;
    TGfxBlend SrcAlpha = TGfxBlend::One, DestAlpha = TGfxBlend::Zero;
    friend bool operator==(const TGfxBlending&, const TGfxBlending&) = default;
};


// Sampler 0; stage 0 always modulates the texture by the vertex colour.
struct TGfxSamplerState {
    TGfxFilter MinFilter = TGfxFilter::Point, MagFilter = TGfxFilter::Point, MipFilter = TGfxFilter::None;
    bool Clamp = false;   // else wrap
    friend bool operator==(const TGfxSamplerState&, const TGfxSamplerState&) = default;
};

enum class TGfxLightType : std::uint8_t { Point = 1, Spot = 2, Directional = 3 };

struct TGfxLight {
    TGfxLightType Type = TGfxLightType::Directional;
    TGfxColorValue Diffuse{1, 1, 1, 1}, Specular{}, Ambient{};
    TGfxVector3 Position{}, Direction{0, 0, 1};   // world space
    float Range = 1000;
    float Falloff = 1, Attenuation0 = 1, Attenuation1 = 0, Attenuation2 = 0;
    float Theta = 0, Phi = 0;   // spot cones, radians
};

struct TGfxMaterial {
    TGfxColorValue Diffuse{1, 1, 1, 1}, Ambient{1, 1, 1, 1}, Specular{}, Emissive{};
    float Power = 0;
};

constexpr int GfxMaxLights = 8;

// Texture formats: 32 bits a pixel, B, G, R, A in memory; X ignores the fourth byte (video frames).
enum class TGfxFormat : std::uint8_t { A8R8G8B8, X8R8G8B8 };

enum TGfxClearFlag : std::uint32_t { gcTarget = 1, gcZBuffer = 2, gcStencil = 4 };

// The device's states, with the codes the render thread has always logged.
constexpr HRESULT GFX_S_PRESENT_MODE_CHANGED = 0x08760877;
constexpr HRESULT GFX_S_PRESENT_OCCLUDED = 0x08760878;
constexpr HRESULT GFXERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
constexpr HRESULT GFXERR_DRIVERINTERNALERROR = static_cast<HRESULT>(0x88760827u);
constexpr HRESULT GFXERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
constexpr HRESULT GFXERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
constexpr HRESULT GFXERR_DEVICEREMOVED = static_cast<HRESULT>(0x88760870u);
constexpr HRESULT GFXERR_DEVICEHUNG = static_cast<HRESULT>(0x88760874u);
