// The thermal look: the video inverted, its luminance in green. Dark (cold) parts become bright.
#include "Graphics.fx"

uniform sampler2D VideoTexture;

// The picture is the video's size: each pixel reads its own texel, fetched whole, which the software
// renderer does far faster than a filtered read that gives the same colour.
vec4 FLIRPixel(vec2 uv)
{
    vec4 c = texelFetch(VideoTexture, ivec2(uv * vec2(textureSize(VideoTexture, 0))), 0);
    return vec4(0.0, GetLuminance(Invert(c).rgb), 0.0, c.a);
}

technique FLIR { pass P0 { PixelShader = FLIRPixel; ZEnable = false; } }
