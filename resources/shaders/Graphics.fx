// Helpers every effect may include, and four techniques of their own over the texture "Sampler":
// VBlur, HBlur, Invert and GrayScale.

uniform sampler2D Sampler;

// The blur's taps are k / PixelSize apart in texture coordinates (-6 <= k <= 6): a fixed share of the
// picture, so width / 800 pixels apart (0.9 at 720, 2.4 at 1920) and a halo that widens with the picture,
// unless the owner sets PixelSize to the width.
uniform float PixelSize = 800.0;

// Colours are premultiplied by their alpha, as render targets hold them; an opaque one gives 1 - colour.
vec4 Invert(vec4 Color)
{
    return vec4(Color.a - Color.rgb, Color.a);
}

float GetLuminance(vec3 Color)
{
    return (max(Color.r, max(Color.g, Color.b)) + min(Color.r, min(Color.g, Color.b))) / 2.0;
}

vec4 GrayScale(vec4 Color)
{
    float l = GetLuminance(Color.rgb);
    return vec4(l, l, l, Color.a);
}

// The 13 taps of Texture along Step (one texel of PixelSize along u or v): a Gaussian of standard
// deviation 2, written out tap by tap, as the software renderer runs a loop over a constant array slowly.
vec4 Blur(sampler2D Texture, vec2 uv, vec2 Step)
{
    return 0.002216 * (texture(Texture, uv - 6.0 * Step) + texture(Texture, uv + 6.0 * Step)) +
           0.008764 * (texture(Texture, uv - 5.0 * Step) + texture(Texture, uv + 5.0 * Step)) +
           0.026995 * (texture(Texture, uv - 4.0 * Step) + texture(Texture, uv + 4.0 * Step)) +
           0.064759 * (texture(Texture, uv - 3.0 * Step) + texture(Texture, uv + 3.0 * Step)) +
           0.120985 * (texture(Texture, uv - 2.0 * Step) + texture(Texture, uv + 2.0 * Step)) +
           0.176033 * (texture(Texture, uv - Step) + texture(Texture, uv + Step)) +
           0.199471 * texture(Texture, uv);
}

vec4 VBlurPixel(vec2 uv) { return Blur(Sampler, uv, vec2(0.0, 1.0 / PixelSize)); }
vec4 HBlurPixel(vec2 uv) { return Blur(Sampler, uv, vec2(1.0 / PixelSize, 0.0)); }
vec4 InvertPixel(vec2 uv) { return Invert(texture(Sampler, uv)); }
vec4 GrayScalePixel(vec2 uv) { return GrayScale(texture(Sampler, uv)); }

technique VBlur { pass P0 { PixelShader = VBlurPixel; ZEnable = false; } }
technique HBlur { pass P0 { PixelShader = HBlurPixel; ZEnable = false; } }
technique Invert { pass P0 { PixelShader = InvertPixel; ZEnable = false; } }
technique GrayScale { pass P0 { PixelShader = GrayScalePixel; ZEnable = false; } }
