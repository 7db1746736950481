// The outline that keeps the HUD readable over any video: the HUD layer's blurred alpha becomes a dark halo
// around every symbol, and the symbols themselves take the user's transparency.
#include "Graphics.fx"

uniform sampler2D SourceTexture;   // the HUD layer
uniform sampler2D TargetTexture;   // what the previous pass drew
uniform float Alpha = 1.0;
uniform vec4 OutlineColor = vec4(0.0);

// Both are read at their own size, where minification never applies: point sampling gives the same
// pixels and spares the software renderer a level-of-detail computation at every tap (three times faster).
// The halo may be blurred at a fraction of the layer's size (technique Halo, then OutLineOverHalo): it is
// then read enlarged, smoothly.
sampler_state SourceTexture { MinFilter = Point; }
sampler_state TargetTexture { MinFilter = Point; MagFilter = Linear; }

float BlurAlpha(sampler2D Texture, vec2 uv, vec2 Step)
{
    ivec2 size = textureSize(Texture, 0);
    vec2 at = uv * vec2(size);
    vec2 step = Step * vec2(size);
    ivec2 last = size - 1;
    float a = 0.199471 * texelFetch(Texture, clamp(ivec2(at), ivec2(0), last), 0).a;
    a += 0.176033 * (texelFetch(Texture, clamp(ivec2(at - step), ivec2(0), last), 0).a + texelFetch(Texture, clamp(ivec2(at + step), ivec2(0), last), 0).a);
    a += 0.120985 * (texelFetch(Texture, clamp(ivec2(at - 2.0 * step), ivec2(0), last), 0).a + texelFetch(Texture, clamp(ivec2(at + 2.0 * step), ivec2(0), last), 0).a);
    a += 0.064759 * (texelFetch(Texture, clamp(ivec2(at - 3.0 * step), ivec2(0), last), 0).a + texelFetch(Texture, clamp(ivec2(at + 3.0 * step), ivec2(0), last), 0).a);
    a += 0.026995 * (texelFetch(Texture, clamp(ivec2(at - 4.0 * step), ivec2(0), last), 0).a + texelFetch(Texture, clamp(ivec2(at + 4.0 * step), ivec2(0), last), 0).a);
    a += 0.008764 * (texelFetch(Texture, clamp(ivec2(at - 5.0 * step), ivec2(0), last), 0).a + texelFetch(Texture, clamp(ivec2(at + 5.0 * step), ivec2(0), last), 0).a);
    a += 0.002216 * (texelFetch(Texture, clamp(ivec2(at - 6.0 * step), ivec2(0), last), 0).a + texelFetch(Texture, clamp(ivec2(at + 6.0 * step), ivec2(0), last), 0).a);
    return a;
}
vec4 BlurSourceAcross(vec2 uv) { return vec4(0.0, 0.0, 0.0, BlurAlpha(SourceTexture, uv, vec2(1.0 / PixelSize, 0.0))); }
vec4 BlurTargetDown(vec2 uv) { return vec4(0.0, 0.0, 0.0, BlurAlpha(TargetTexture, uv, vec2(0.0, 1.0 / PixelSize))); }

// The layer and the result are premultiplied, as every render target is.
vec4 Outline(vec2 uv)
{
    vec4 s = texelFetch(SourceTexture, ivec2(uv * vec2(textureSize(SourceTexture, 0))), 0);
    if (s.a == 0.0) {
        float a = min(2.0 * texture(TargetTexture, uv).a, 1.0);
        return vec4(OutlineColor.rgb * a, a);
    }
    return s * Alpha;
}

technique OutLine
{
    pass P0 { PixelShader = BlurSourceAcross; ZEnable = false; }
    pass P1 { PixelShader = BlurTargetDown; ZEnable = false; }
    pass P2 { PixelShader = Outline; ZEnable = false; }
}

// The same in two views: the two blurs into a smaller target, then the outline over it at full size.
technique Halo
{
    pass P0 { PixelShader = BlurSourceAcross; ZEnable = false; }
    pass P1 { PixelShader = BlurTargetDown; ZEnable = false; }
}
technique OutLineOverHalo { pass P0 { PixelShader = Outline; ZEnable = false; } }
