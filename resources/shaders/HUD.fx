// The outline that keeps the HUD readable over any video: the HUD layer's blurred alpha becomes a dark halo
// around every symbol, and the symbols themselves take the user's transparency.
#include "Graphics.fx"

uniform sampler2D SourceTexture;   // the HUD layer
uniform sampler2D TargetTexture;   // what the previous pass drew
uniform float Alpha = 1.0;
uniform vec4 OutlineColor = vec4(0.0);

// Both are read at the size they are drawn at. Each read is one texel fetched whole, the nearest one, as
// point sampling would give, which the software renderer does in half the time of a sampled read.
sampler_state SourceTexture { MinFilter = Point; }
sampler_state TargetTexture { MinFilter = Point; }

vec4 Texel(sampler2D Texture, vec2 At)
{
    return texelFetch(Texture, clamp(ivec2(At), ivec2(0), textureSize(Texture, 0) - 1), 0);
}

// The blur of Blur in Graphics.fx, of the alpha alone: the halo's strength is all the passes after use.
float BlurAlpha(sampler2D Texture, vec2 uv, vec2 Step)
{
    vec2 size = vec2(textureSize(Texture, 0));
    vec2 at = uv * size, step = Step * size;
    return 0.002216 * (Texel(Texture, at - 6.0 * step).a + Texel(Texture, at + 6.0 * step).a) +
           0.008764 * (Texel(Texture, at - 5.0 * step).a + Texel(Texture, at + 5.0 * step).a) +
           0.026995 * (Texel(Texture, at - 4.0 * step).a + Texel(Texture, at + 4.0 * step).a) +
           0.064759 * (Texel(Texture, at - 3.0 * step).a + Texel(Texture, at + 3.0 * step).a) +
           0.120985 * (Texel(Texture, at - 2.0 * step).a + Texel(Texture, at + 2.0 * step).a) +
           0.176033 * (Texel(Texture, at - step).a + Texel(Texture, at + step).a) +
           0.199471 * Texel(Texture, at).a;
}

vec4 BlurSourceAcross(vec2 uv) { return vec4(0.0, 0.0, 0.0, BlurAlpha(SourceTexture, uv, vec2(1.0 / PixelSize, 0.0))); }
vec4 BlurTargetDown(vec2 uv) { return vec4(0.0, 0.0, 0.0, BlurAlpha(TargetTexture, uv, vec2(0.0, 1.0 / PixelSize))); }

// The layer and the result are premultiplied, as every render target is.
vec4 Outline(vec2 uv)
{
    vec4 s = Texel(SourceTexture, uv * vec2(textureSize(SourceTexture, 0)));
    if (s.a == 0.0) {
        float a = min(2.0 * Texel(TargetTexture, uv * vec2(textureSize(TargetTexture, 0))).a, 1.0);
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

