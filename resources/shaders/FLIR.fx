// The thermal look: the video inverted, its luminance in green. Dark (cold) parts become bright.
#include "Graphics.fx"

uniform sampler2D VideoTexture;

vec4 FLIRPixel(vec2 uv)
{
    vec4 c = texture(VideoTexture, uv);
    return vec4(0.0, GetLuminance(Invert(c).rgb), 0.0, c.a);
}

technique FLIR { pass P0 { PixelShader = FLIRPixel; ZEnable = false; } }
