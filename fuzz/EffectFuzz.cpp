// Any bytes as an effect's text, its includes answered from a small set of files (one of which is the
// input itself): refused with an EGfxEffectError, never a crash, a hang or a read outside the text; an
// effect that is read has passes that name a pixel function, and its code keeps the input's lines.

#include "Platform.Gfx.Effect.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    const TGfxEffectIncluder includer = [&](const std::string& Name) -> std::optional<std::string> {
        if (Name == "Self.fx")
            return text;
        if (Name == "Graphics.fx")
            return std::string("vec4 G(vec2 uv) { return vec4(uv, 0.0, 1.0); }\ntechnique G { pass P { PixelShader = G; } }\n");
        return std::nullopt;
    };
    try {
        const TGfxEffectSource source = ParseEffect(text, "input.fx", includer);
        if (source.Techniques.empty() || source.Files.empty())
            std::abort();
        for (const TGfxEffectTechnique& technique : source.Techniques) {
            if (technique.Passes.empty())
                std::abort();
            for (const TGfxEffectPass& pass : technique.Passes)
                if (pass.PixelShader.empty())
                    std::abort();
        }
    } catch (const EGfxEffectError&) {
    }
    return 0;
}
