#pragma once
// The program that stands for the fixed pipeline: transforms, up to eight lights and a material, stage 0
// modulating the texture by the colour, alpha test and linear fog. One variant is compiled for each set of
// features in use. Render thread only.

#include <array>
#include <cstdint>
#include <string>

struct TGfxFixedUniforms {
    int World, View, Projection, ViewportOrigin, ViewportSize;
    int VertexDiffuse, Ambient, MatDiffuse, MatAmbient, MatSpecular, MatEmissive, MatPower;
    int LightCount;
    // One location per light: the elements of a uniform array need not lie one after the other.
    std::array<int, 8> LightType, LightDiffuse, LightSpecular, LightAmbient, LightPosition, LightDirection, LightAttenuation,
        LightSpot;
    int Texture, AlphaFunc, AlphaRef, FogColor, FogStart, FogEnd;
};

// Attribute locations of the vertex fields.
constexpr unsigned GfxPositionAttribute = 0, GfxNormalAttribute = 1, GfxDiffuseAttribute = 2, GfxTextureAttribute = 3;

// What a variant does.
enum TGfxProgramFeature : std::uint32_t {
    gpScreenPosition = 1,
    gpLighting = 2,
    gpTextured = 4,
    gpSpecular = 8,
    gpAlphaTest = 16,
    gpFog = 32,
};
constexpr std::uint32_t GfxProgramVariants = 64;

class TGfxFixedProgram {
public:
    // Throws EGfxError with the compiler's log.
    explicit TGfxFixedProgram(std::uint32_t Features);
    ~TGfxFixedProgram();
    TGfxFixedProgram(const TGfxFixedProgram&) = delete;
    TGfxFixedProgram& operator=(const TGfxFixedProgram&) = delete;

    std::uint32_t Name() const noexcept { return FProgram; }
    // Its context is gone: nothing is left to delete.
    void Abandon() noexcept { FProgram = 0; }
    const TGfxFixedUniforms& Uniforms() const noexcept { return FUniforms; }

private:
    std::uint32_t FProgram = 0;
    TGfxFixedUniforms FUniforms{};
};

// Compiles and links a program; throws EGfxError with the compiler's log.
std::uint32_t GfxLinkProgram(const char* VertexSource, const char* FragmentSource);
