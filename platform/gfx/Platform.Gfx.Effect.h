#pragma once
// Effects: GLSL fragment code with techniques made of passes, each pass naming the function that colours a
// pixel, and parameters set by name. Any thread reads an effect's source and sets its parameters; the
// render thread compiles its programs on first use (and again after a lost context) and draws with them
// between TGfxDevice::BeginEffectPass and EndEffectPass.
//
// The source format, of our own making:
//
//     #include "Graphics.fx"                  another effect's text, once, resolved by the loader
//     uniform sampler2D SourceTexture;         a texture parameter
//     uniform float Alpha = 1.0;               a parameter with its default
//     vec4 Halo(vec2 uv) { ... }               a pixel function: texture coordinates 0 ... 1 from the top left
//     sampler_state SourceTexture {            how a texture parameter is sampled (optional): MinFilter
//         MagFilter = Linear;                  and MagFilter Point or Linear, Address Clamp or Wrap;
//     }                                        by default linear, point and clamped
//     technique OutLine {
//         pass P0 { PixelShader = Halo; ZEnable = false; }
//     }

#include "Platform.Gfx.Resources.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

class EGfxEffectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TGfxEffectPass {
    std::string Name;
    std::string PixelShader;   // the function's name
    bool ZEnable = false;
};

struct TGfxEffectTechnique {
    std::string Name;
    std::vector<TGfxEffectPass> Passes;
};

struct TGfxEffectSampler {
    std::string Name;   // the sampler2D uniform's
    bool MinLinear = true, MagLinear = false, Wrap = false;
};

// What an effect's text holds once its includes are in and its techniques are taken out.
struct TGfxEffectSource {
    std::string Code;                          // GLSL, techniques blanked out, lines kept
    std::vector<std::string> Files;            // the source numbers of the code's #line directives
    std::vector<TGfxEffectTechnique> Techniques;
    std::vector<TGfxEffectSampler> Samplers;
};

// The largest effect file (and included file) read; an effect is a few kilobytes.
constexpr std::size_t GfxMaxEffectSize = 64 << 10;

// The text of an included file, or nullopt when there is none of that name.
using TGfxEffectIncluder = std::function<std::optional<std::string>(const std::string& FileName)>;

// Reads an effect's text named FileName. Throws EGfxEffectError naming the file and line of what is wrong:
// a missing include (or one without an includer), a technique without passes, a pass without a pixel
// shader, an unknown pass or sampler state, unbalanced braces.
TGfxEffectSource ParseEffect(const std::string& Text, const std::string& FileName, const TGfxEffectIncluder& Includer);

class TGfxEffect {
public:
    using TValue = std::variant<std::array<float, 16>, std::shared_ptr<TGfxTexture>>;

    // The first technique is the current one.
    TGfxEffect(TGfxEffectSource Source, std::shared_ptr<TGfxGarbage> Garbage);
    ~TGfxEffect();
    TGfxEffect(const TGfxEffect&) = delete;
    TGfxEffect& operator=(const TGfxEffect&) = delete;

    const TGfxEffectSource& Source() const noexcept { return FSource; }
    // E_INVALIDARG for a technique the effect lacks; the current one stays.
    HRESULT SetTechnique(const std::string& Name);
    std::string Technique() const;
    // The passes of the current technique.
    std::vector<TGfxEffectPass> Passes() const;

    // Parameters by name; a name the programs do not use is kept and ignored.
    void SetFloat(const std::string& Name, float Value);
    void SetVector(const std::string& Name, const std::array<float, 4>& Value);
    void SetMatrix(const std::string& Name, const std::array<float, 16>& Value);
    void SetTexture(const std::string& Name, std::shared_ptr<TGfxTexture> Texture);
    std::optional<TValue> Parameter(const std::string& Name) const;
    // How the texture parameter Name is sampled: its sampler_state, or the default.
    TGfxEffectSampler SamplerOf(const std::string& Name) const;

    // A compiled pass, as the device keeps it (render thread only).
    struct TUniform {
        std::string Name;
        int Location = -1;
        unsigned Type = 0;   // GL's type of the uniform
    };
    struct TProgram {
        std::uint32_t Name = 0;
        std::vector<TUniform> Uniforms;   // the parameters the program uses, samplers among them
        int World = -1, View = -1, Projection = -1;
    };

private:
    friend class TGfxDevice;
    // The programs of each technique, compiled when it is first used (an effect takes in the techniques
    // of what it includes, which it may never use); render thread only.
    struct TTechniquePrograms {
        std::uint64_t Generation = 0;   // of the context they were compiled (or failed to compile) in
        std::vector<TProgram> Passes;
        std::string Error;              // why they did not compile
    };
    std::vector<TTechniquePrograms> FPrograms;
    // Taken under the lock by the device at each draw.
    std::size_t TechniqueIndex() const;
    std::map<std::string, TValue> ParametersCopy() const;

    const TGfxEffectSource FSource;
    std::shared_ptr<TGfxGarbage> FGarbage;
    mutable std::mutex FLock;
    std::size_t FTechnique = 0;
    std::map<std::string, TValue> FParameters;
};
