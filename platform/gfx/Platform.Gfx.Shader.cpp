/*
 * Builds the GLSL programs that imitate the fixed pipeline. Each feature set becomes a variant
 * whose source starts with constant flags, and that source is compiled and linked by
 * GfxLinkProgram. The constructor then looks up every uniform location once, so the device can set
 * them without name lookups. The shaders, programs and locations belong to the current GL context.
 * After a lost context, Abandon must come before destruction so that no dead name is deleted.
 */
#include "Platform.Gfx.Shader.h"

#include "Platform.Gfx.Context.h"

#include <epoxy/gl.h>

#include <string>

namespace {

// Screen-position vertices are mapped from target pixels to clip space, with w = 1 / aPosition.w.
// All other vertices go through world, view and projection and are lit per vertex in eye space.
// Light type 3 is directional, with no range and no attenuation. Every other type is cut off
// beyond range and scaled by 1 / (a0 + a1·d + a2·d²): with a0 = 1, a2 = 0.01 and d = 10, that
// gives 0.5. Type 2 also drops points outside the outer cone and fades them between the cones.
// Specular light uses the Blinn half-vector, with the viewer at the eye origin. The final shift is
// 1 / size in NDC, which is half a pixel, since NDC spans 2.
const char* const VertexSource = R"(
layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aDiffuse;
layout(location = 3) in vec2 aTexCoord;

uniform mat4 uWorld, uView, uProjection;
uniform vec2 uViewportOrigin, uViewportSize;
uniform bool uVertexDiffuse;
uniform vec4 uAmbient, uMatDiffuse, uMatAmbient, uMatSpecular, uMatEmissive;
uniform float uMatPower;
uniform int uLightCount;
uniform int uLightType[8];
uniform vec4 uLightDiffuse[8], uLightSpecular[8], uLightAmbient[8];
uniform vec3 uLightPosition[8], uLightDirection[8];   // world space
uniform vec4 uLightAttenuation[8];                    // a0, a1, a2, range
uniform vec3 uLightSpot[8];                           // falloff, cos(theta / 2), cos(phi / 2)

out vec4 vDiffuse;
out vec3 vSpecular;
out vec2 vTexCoord;
out float vEyeDepth;

void Light(vec3 P, vec3 N, vec4 MatDiffuse, inout vec3 Diffuse, inout vec3 Specular)
{
    for (int i = 0; i < uLightCount; ++i) {
        vec3 L;
        float attenuation = 1.0;
        if (uLightType[i] == 3) {
            L = -normalize(mat3(uView) * uLightDirection[i]);
        } else {
            vec3 toLight = (uView * vec4(uLightPosition[i], 1.0)).xyz - P;
            float d = length(toLight);
            if (d > uLightAttenuation[i].w)
                continue;
            L = toLight / max(d, 1e-6);
            attenuation = 1.0 / max(uLightAttenuation[i].x + uLightAttenuation[i].y * d + uLightAttenuation[i].z * d * d, 1e-6);
            if (uLightType[i] == 2) {
                float rho = dot(-L, normalize(mat3(uView) * uLightDirection[i]));
                float inner = uLightSpot[i].y, outer = uLightSpot[i].z;
                if (rho <= outer)
                    continue;
                if (rho < inner)
                    attenuation *= pow((rho - outer) / max(inner - outer, 1e-6), uLightSpot[i].x);
            }
        }
        float NdotL = max(dot(N, L), 0.0);
        Diffuse += attenuation * (uLightAmbient[i].rgb * uMatAmbient.rgb + uLightDiffuse[i].rgb * MatDiffuse.rgb * NdotL);
        if (NdotL > 0.0 && uMatPower > 0.0) {
            vec3 H = normalize(normalize(-P) + L);
            Specular += attenuation * uLightSpecular[i].rgb * uMatSpecular.rgb * pow(max(dot(N, H), 0.0), uMatPower);
        }
    }
}

void main()
{
    vTexCoord = aTexCoord;
    if (cScreenPosition) {
        // Pixels of the target, with 1/w: the viewport maps them back to the same pixels.
        float w = aPosition.w != 0.0 ? 1.0 / aPosition.w : 1.0;
        vec2 ndc = (aPosition.xy - uViewportOrigin) / uViewportSize * 2.0 - 1.0;
        gl_Position = vec4(ndc.x * w, -ndc.y * w, aPosition.z * w, w);
        vDiffuse = aDiffuse;
        vSpecular = vec3(0.0);
        vEyeDepth = aPosition.z;
    } else {
        vec4 eye = uView * (uWorld * vec4(aPosition.xyz, 1.0));
        gl_Position = uProjection * eye;
        vEyeDepth = eye.z;
        if (cLighting) {
            // A vertex without a normal gets ambient light only, as it always did, not a division by zero.
            vec3 n = mat3(uView) * (mat3(uWorld) * aNormal);
            vec3 N = dot(n, n) > 0.0 ? normalize(n) : vec3(0.0);
            vec4 matDiffuse = uVertexDiffuse ? aDiffuse : uMatDiffuse;
            vec3 diffuse = uMatEmissive.rgb + uAmbient.rgb * uMatAmbient.rgb;
            vec3 specular = vec3(0.0);
            Light(eye.xyz, N, matDiffuse, diffuse, specular);
            vDiffuse = vec4(clamp(diffuse, 0.0, 1.0), matDiffuse.a);
            vSpecular = clamp(specular, 0.0, 1.0);
        } else {
            vDiffuse = aDiffuse;
            vSpecular = vec3(0.0);
        }
    }
    // Pixel centres on whole coordinates, as the engine's positions were made for: half a pixel right
    // and down.
    gl_Position.xy += vec2(1.0 / uViewportSize.x, -1.0 / uViewportSize.y) * gl_Position.w;
}
)";

// The fragment's colour is the interpolated colour times the texture, with specular added and
// clamped. The alpha test comes before fog. uAlphaFunc values 0 to 6 pick a comparison, and any
// other value passes. Fog is linear in the absolute eye depth: with start 10, end 50 and depth 30,
// f = 20 / 40 = 0.5, halfway between the fog colour and the colour.
const char* const FragmentSource = R"(
in vec4 vDiffuse;
in vec3 vSpecular;
in vec2 vTexCoord;
in float vEyeDepth;

uniform sampler2D uTexture;
uniform int uAlphaFunc;   // never, less, equal, less or equal, greater, not equal, greater or equal, always
uniform float uAlphaRef;
uniform vec4 uFogColor;
uniform float uFogStart, uFogEnd;

out vec4 oColor;

bool Passes(float a)
{
    if (uAlphaFunc == 0) return false;
    if (uAlphaFunc == 1) return a < uAlphaRef;
    if (uAlphaFunc == 2) return a == uAlphaRef;
    if (uAlphaFunc == 3) return a <= uAlphaRef;
    if (uAlphaFunc == 4) return a > uAlphaRef;
    if (uAlphaFunc == 5) return a != uAlphaRef;
    if (uAlphaFunc == 6) return a >= uAlphaRef;
    return true;
}

void main()
{
    vec4 c = vDiffuse;
    if (cTextured)
        c *= texture(uTexture, vTexCoord);
    if (cSpecular)
        c.rgb = min(c.rgb + vSpecular, 1.0);
    if (cAlphaTest && !Passes(c.a))
        discard;
    if (cFog) {
        float f = clamp((uFogEnd - abs(vEyeDepth)) / max(uFogEnd - uFogStart, 1e-6), 0.0, 1.0);
        c.rgb = mix(uFogColor.rgb, c.rgb, f);
    }
    oColor = c;
}
)";

// On failure, the shader is deleted and the exception carries up to 2047 characters of log, along
// with the stage. Any Kind other than vertex is named "fragment".
std::uint32_t Compile(GLenum Kind, const char* Source)
{
    const GLuint shader = glCreateShader(Kind);
    glShaderSource(shader, 1, &Source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        glDeleteShader(shader);
        throw EGfxError(std::string(Kind == GL_VERTEX_SHADER ? "vertex" : "fragment") + " shader: " + log);
    }
    return shader;
}

} // namespace

std::uint32_t GfxLinkProgram(const char* Vertex, const char* Fragment)
{
    const GLuint vertex = Compile(GL_VERTEX_SHADER, Vertex);
    GLuint fragment = 0;
    // If the fragment stage fails, the vertex shader compiled above is deleted before the
    // exception goes on.
    try {
        fragment = Compile(GL_FRAGMENT_SHADER, Fragment);
    } catch (...) {
        glDeleteShader(vertex);
        throw;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Deleting the shaders after the link is allowed. GL keeps them while they are attached, and
    // they go when the program goes.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        // A program that failed to link is deleted, so no name is returned or leaked.
        glDeleteProgram(program);
        throw EGfxError(std::string("shader program: ") + log);
    }
    return program;
}

namespace {

// The features a variant has, as constants: the compiler drops what a variant does not use, which the
// software renderer would otherwise pay for at every pixel.
std::string Variant(std::uint32_t Features, const char* Body)
{
    // Each feature becomes a GLSL const bool placed before the body. The #version line has to come
    // first.
    const auto flag = [Features](const char* Name, std::uint32_t Bit) {
        return std::string("const bool ") + Name + " = " + ((Features & Bit) ? "true" : "false") + ";\n";
    };
    // For example, Features 6 gives cLighting and cTextured true and every other flag false.
    return std::string("#version 330 core\n") + flag("cScreenPosition", gpScreenPosition) + flag("cLighting", gpLighting) +
           flag("cTextured", gpTextured) + flag("cSpecular", gpSpecular) + flag("cAlphaTest", gpAlphaTest) + flag("cFog", gpFog) + Body;
}

} // namespace

// Both temporaries live until the end of the full expression, so their c_str pointers stay valid
// through GfxLinkProgram.
TGfxFixedProgram::TGfxFixedProgram(std::uint32_t Features)
    : FProgram(GfxLinkProgram(Variant(Features, VertexSource).c_str(), Variant(Features, FragmentSource).c_str()))
{
    // A uniform that the compiler dropped as unused in this variant gets location -1, and GL
    // ignores glUniform calls at -1.
    const auto at = [this](const char* Name) { return glGetUniformLocation(FProgram, Name); };
    // The order must follow the member order of TGfxFixedUniforms. The eight {} stand for the
    // eight per-light arrays, which the loop below fills.
    FUniforms = {at("uWorld"), at("uView"), at("uProjection"), at("uViewportOrigin"), at("uViewportSize"),
                 at("uVertexDiffuse"), at("uAmbient"), at("uMatDiffuse"), at("uMatAmbient"), at("uMatSpecular"),
                 at("uMatEmissive"), at("uMatPower"),
                 at("uLightCount"), {}, {}, {}, {}, {}, {}, {}, {},
                 at("uTexture"), at("uAlphaFunc"), at("uAlphaRef"), at("uFogColor"), at("uFogStart"), at("uFogEnd")};
    for (std::size_t i = 0; i < 8; ++i) {
        // Builds names such as "uLightType[3]", one lookup per element.
        const auto element = [&](const char* Name) { return at((std::string(Name) + "[" + std::to_string(i) + "]").c_str()); };
        FUniforms.LightType[i] = element("uLightType");
        FUniforms.LightDiffuse[i] = element("uLightDiffuse");
        FUniforms.LightSpecular[i] = element("uLightSpecular");
        FUniforms.LightAmbient[i] = element("uLightAmbient");
        FUniforms.LightPosition[i] = element("uLightPosition");
        FUniforms.LightDirection[i] = element("uLightDirection");
        FUniforms.LightAttenuation[i] = element("uLightAttenuation");
        FUniforms.LightSpot[i] = element("uLightSpot");
    }
}

TGfxFixedProgram::~TGfxFixedProgram()
{
    // FProgram is 0 after Abandon, so nothing is deleted in a context that is gone.
    if (FProgram)
        glDeleteProgram(FProgram);
}
