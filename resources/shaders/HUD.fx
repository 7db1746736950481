// The outline that keeps the HUD readable over any video: the HUD layer's blurred alpha becomes a dark halo
// around every symbol, and the symbols themselves take the user's transparency.
#include "Graphics.fx"

uniform sampler2D SourceTexture;   // the HUD layer
uniform sampler2D TargetTexture;   // what the previous pass drew
uniform float Alpha = 1.0;
uniform vec4 OutlineColor = vec4(0.0);

// Both are read at their own size, where minification never applies: point sampling gives the same
// pixels and spares the software renderer a level-of-detail computation at every tap (three times faster).
sampler_state SourceTexture { MinFilter = Point; }
sampler_state TargetTexture { MinFilter = Point; }

vec4 BlurSourceAcross(vec2 uv) { return Blur(SourceTexture, uv, vec2(1.0 / PixelSize, 0.0)); }
vec4 BlurTargetDown(vec2 uv) { return Blur(TargetTexture, uv, vec2(0.0, 1.0 / PixelSize)); }

// The layer and the result are premultiplied, as every render target is.
vec4 Outline(vec2 uv)
{
    vec4 s = texture(SourceTexture, uv);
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
