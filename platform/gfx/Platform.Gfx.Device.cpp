/*
 * Carries out Direct3D-style drawing on an OpenGL context: render states, transforms, lights,
 * effect passes and draw calls become GL state, programs and uniforms. All drawing goes into
 * framebuffer objects, the device's own back buffer or a texture target, and Present blits the
 * back buffer to the window. Textures, buffers and effect programs get their GL names at first
 * use, through Realise or CompileTechnique. Each carries the generation of the context its names
 * belong to, so a reset leaves them stale and they are rebuilt on next use. Names in the shared
 * garbage list are deleted once a frame, and applied render states are cached so that only changes
 * are sent.
 */
#include "Platform.Gfx.Device.h"

#include "Platform.Gfx.Effect.h"
#include "Platform.Gfx.Shader.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <utility>
#include <cmath>

namespace {

// Local names for the garbage kinds, equal to the GfxGarbage constants, so EmptyGarbage can switch
// on an item's Kind directly.
enum : std::uint8_t {
    KindTexture = GfxGarbageTexture,
    KindVertexBuffer = GfxGarbageVertexBuffer,
    KindIndexBuffer = GfxGarbageIndexBuffer,
    KindProgram = GfxGarbageProgram
};

GLenum PrimitiveMode(TGfxPrimitive Type)
{
    switch (Type) {
    case TGfxPrimitive::PointList: return GL_POINTS;
    case TGfxPrimitive::LineList: return GL_LINES;
    case TGfxPrimitive::LineStrip: return GL_LINE_STRIP;
    case TGfxPrimitive::TriangleList: return GL_TRIANGLES;
    case TGfxPrimitive::TriangleStrip: return GL_TRIANGLE_STRIP;
    case TGfxPrimitive::TriangleFan: return GL_TRIANGLE_FAN;
    }
    return GL_TRIANGLES;
}

GLenum BlendFactor(TGfxBlend Blend)
{
    switch (Blend) {
    case TGfxBlend::Zero: return GL_ZERO;
    case TGfxBlend::One: return GL_ONE;
    case TGfxBlend::SrcColor: return GL_SRC_COLOR;
    case TGfxBlend::InvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case TGfxBlend::SrcAlpha: return GL_SRC_ALPHA;
    case TGfxBlend::InvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case TGfxBlend::DestAlpha: return GL_DST_ALPHA;
    case TGfxBlend::InvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case TGfxBlend::DestColor: return GL_DST_COLOR;
    case TGfxBlend::InvDestColor: return GL_ONE_MINUS_DST_COLOR;
    }
    return GL_ONE;
}

GLenum CompareFunction(TGfxCompare Compare)
{
    // GL's eight comparison constants are consecutive from GL_NEVER, so this holds as long as
    // TGfxCompare lists them in the same order, starting at 0.
    return GL_NEVER + static_cast<GLenum>(Compare);   // never, less, equal, lequal, greater, notequal, gequal, always
}

void SetEnabled(GLenum Capability, bool Enabled)
{
    Enabled ? glEnable(Capability) : glDisable(Capability);
}

void Uniform(int Location, const TGfxColorValue& C)
{
    glUniform4f(Location, C.R, C.G, C.B, C.A);
}

void Uniform(int Location, TGfxColor C)
{
    // TGfxColor is 0xAARRGGBB, each byte scaled to 0..1: 0x80FF0000 gives red 1, green 0, blue 0,
    // alpha 128/255 ≈ 0.502.
    glUniform4f(Location, ((C >> 16) & 0xFF) / 255.0f, ((C >> 8) & 0xFF) / 255.0f, (C & 0xFF) / 255.0f, (C >> 24) / 255.0f);
}

TRect Whole(int Width, int Height)
{
    return {0, 0, Width, Height};
}

} // namespace

// Maps the blend states to separate colour and alpha factors. With blending off, a texture target
// still takes straight colour times its alpha (colour SrcAlpha, Zero; alpha One, Zero), so it
// lands premultiplied; otherwise blending stays off.
TGfxBlending GfxBlending(const TGfxRenderStates& States, bool TextureTarget, bool SourcePremultiplied) noexcept
{
    if (!States.AlphaBlendEnable) {
        if (TextureTarget && !SourcePremultiplied)
            return {true, TGfxBlend::SrcAlpha, TGfxBlend::Zero, TGfxBlend::One, TGfxBlend::Zero};
        return {};
    }
    // Only a SrcAlpha source factor is rewritten: for colour it becomes One when the source is
    // premultiplied, for alpha always. SrcAlpha, InvSrcAlpha thus gives the alpha factors One,
    // InvSrcAlpha.
    const bool byAlpha = States.SrcBlend == TGfxBlend::SrcAlpha;
    return {true, byAlpha && SourcePremultiplied ? TGfxBlend::One : States.SrcBlend, States.DestBlend,
            byAlpha ? TGfxBlend::One : States.SrcBlend, States.DestBlend};
}

// Takes a context already current on this thread. FGeneration, a new number from the shared
// garbage list, tags every GL name this device makes.
TGfxDevice::TGfxDevice(std::unique_ptr<TGfxContext> Context, TGfxSize BackBufferSize, std::shared_ptr<TGfxGarbage> Garbage)
    : FContext(std::move(Context)), FBackBufferSize(BackBufferSize), FGarbage(std::move(Garbage)), FGeneration(FGarbage->NextGeneration())
{
    // The size is checked before any GL object exists: 0 × 600 or 20000 × 20000 throws.
    if (BackBufferSize.Width <= 0 || BackBufferSize.Height <= 0 || BackBufferSize.Width > 16384 || BackBufferSize.Height > 16384)
        throw EGfxError("a back buffer of " + std::to_string(BackBufferSize.Width) + " × " + std::to_string(BackBufferSize.Height) + " pixels");
    CreateGLState();
}

// References the device holds are dropped before EmptyGarbage, so whatever they leave in the
// garbage list is deleted in this context; the device's own objects go last.
TGfxDevice::~TGfxDevice()
{
    FTexture.reset();
    FTarget.reset();
    FEffect.reset();
    FSpareTargets.clear();
    EmptyGarbage();
    DestroyGLState();
}

// Builds everything the device owns in the current context, then resets the cached applied state,
// target, viewport and scissor; Reset calls it again for each new context.
void TGfxDevice::CreateGLState()
{
    FRenderer = FContext->Renderer();
    FHasGLState = true;
    FCurrentProgram = 0;
    Program(0);   // a driver that cannot compile the program fails here, not at the first draw
    glGenVertexArrays(1, &FVertexArray);
    glBindVertexArray(FVertexArray);
    glGenSamplers(static_cast<GLsizei>(FEffectSamplers.size()), FEffectSamplers.data());
    // Sampler i takes linear minification from bit 1, linear magnification from bit 2 and repeat
    // wrapping from bit 4, else nearest and clamp: sampler 5 is linear min, nearest mag,
    // repeating.
    for (std::size_t i = 0; i < FEffectSamplers.size(); ++i) {
        glSamplerParameteri(FEffectSamplers[i], GL_TEXTURE_MIN_FILTER, (i & 1) ? GL_LINEAR : GL_NEAREST);
        glSamplerParameteri(FEffectSamplers[i], GL_TEXTURE_MAG_FILTER, (i & 2) ? GL_LINEAR : GL_NEAREST);
        glSamplerParameteri(FEffectSamplers[i], GL_TEXTURE_WRAP_S, (i & 4) ? GL_REPEAT : GL_CLAMP_TO_EDGE);
        glSamplerParameteri(FEffectSamplers[i], GL_TEXTURE_WRAP_T, (i & 4) ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    }
    glGenBuffers(1, &FStreamBuffer);
    glGenBuffers(1, &FUploadBuffer);
    // The back buffer: colour and depth with stencil, of the creation size.
    glGenTextures(1, &FBackColor);
    glBindTexture(GL_TEXTURE_2D, FBackColor);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FBackBufferSize.Width, FBackBufferSize.Height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glGenRenderbuffers(1, &FBackDepth);
    glBindRenderbuffer(GL_RENDERBUFFER, FBackDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, FBackBufferSize.Width, FBackBufferSize.Height);
    glGenFramebuffers(1, &FBackBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, FBackBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FBackColor, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FBackDepth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        throw EGfxError("the driver cannot render into a back buffer of " + std::to_string(FBackBufferSize.Width) + " × " +
                        std::to_string(FBackBufferSize.Height));
    // Direct3D's conventions: clip space y up to row 0 at the top, depth 0 to 1, clockwise front faces.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glFrontFace(GL_CW);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Forgetting the applied states makes the next ApplyStates send every state, since a new
    // context starts from GL's defaults.
    FApplied.reset();
    FTarget.reset();
    FViewport = FScissor = Whole(FBackBufferSize.Width, FBackBufferSize.Height);
}

// Deletes the device's own objects in the current context; FHasGLState makes a second call do
// nothing, since Reset and the destructor may both call it.
void TGfxDevice::DestroyGLState() noexcept
{
    if (!FHasGLState)
        return;
    FHasGLState = false;
    for (auto& program : FPrograms)
        program.reset();
    glDeleteFramebuffers(1, &FBackBuffer);
    glDeleteRenderbuffers(1, &FBackDepth);
    glDeleteTextures(1, &FBackColor);
    glDeleteBuffers(1, &FStreamBuffer);
    glDeleteBuffers(1, &FUploadBuffer);
    glDeleteVertexArrays(1, &FVertexArray);
    glDeleteSamplers(static_cast<GLsizei>(FEffectSamplers.size()), FEffectSamplers.data());
}

// ---- Resources ----

std::shared_ptr<TGfxTexture> TGfxDevice::CreateTexture(int Width, int Height, TGfxFormat Format) const
{
    // No GL call here: Realise gives the texture its names when a draw, blit or read first uses
    // it.
    return std::make_shared<TGfxTexture>(FGarbage, Width, Height, Format, false);
}

std::shared_ptr<TGfxTexture> TGfxDevice::CreateRenderTarget(int Width, int Height) const
{
    return std::make_shared<TGfxTexture>(FGarbage, Width, Height, TGfxFormat::A8R8G8B8, true);
}

std::shared_ptr<TGfxTexture> TGfxDevice::CreateStreamedTexture(int Width, int Height, TGfxFormat Format) const
{
    return std::make_shared<TGfxTexture>(FGarbage, Width, Height, Format, TGfxTexture::TStreamed{});
}

std::shared_ptr<TGfxVertexBuffer> TGfxDevice::CreateVertexBuffer(TGfxVertexFormat Format, std::uint32_t VertexCount) const
{
    return std::make_shared<TGfxVertexBuffer>(FGarbage, Format, VertexCount);
}

std::shared_ptr<TGfxIndexBuffer> TGfxDevice::CreateIndexBuffer(std::uint32_t IndexCount, bool Wide) const
{
    return std::make_shared<TGfxIndexBuffer>(FGarbage, IndexCount, Wide);
}

// Deletes the names queued since the last call. An item of another generation belonged to a
// context that is gone; deleting its number here would hit an unrelated object of this context, so
// it is only dropped.
void TGfxDevice::EmptyGarbage()
{
    for (const TGfxGarbage::TItem& item : FGarbage->Take()) {
        if (item.Generation != FGeneration)
            continue;   // died with its context
        switch (item.Kind) {
        // A texture item holds the texture, then a render target's framebuffer and depth-stencil
        // renderbuffer, which are 0 for a plain texture.
        case KindTexture:
            glDeleteTextures(1, &item.Names[0]);
            if (item.Names[1])
                glDeleteFramebuffers(1, &item.Names[1]);
            if (item.Names[2])
                glDeleteRenderbuffers(1, &item.Names[2]);
            break;
        case KindVertexBuffer:
        case KindIndexBuffer: glDeleteBuffers(1, &item.Names[0]); break;
        case KindProgram: glDeleteProgram(item.Names[0]); break;
        }
    }
}

// Brings the texture's GL side up to date under its lock. One of another generation, new or left
// from a lost context, gets fresh names and is filled from its bytes, or left undefined without
// any; a current one re-uploads only when dirty and holding bytes.
void TGfxDevice::Realise(TGfxTexture& Texture)
{
    const std::lock_guard lock(Texture.FLock);
    const bool fresh = Texture.FGeneration != FGeneration;
    if (fresh) {
        Texture.FNames = {};
        glGenTextures(1, &Texture.FNames[0]);
        glBindTexture(GL_TEXTURE_2D, Texture.FNames[0]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Texture.Width(), Texture.Height(), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     Texture.FBytes.empty() ? nullptr : Texture.FBytes.data());
        if (Texture.Format() == TGfxFormat::X8R8G8B8)
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
        if (Texture.RenderTarget()) {
            glGenRenderbuffers(1, &Texture.FNames[2]);
            glBindRenderbuffer(GL_RENDERBUFFER, Texture.FNames[2]);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, Texture.Width(), Texture.Height());
            glGenFramebuffers(1, &Texture.FNames[1]);
            glBindFramebuffer(GL_FRAMEBUFFER, Texture.FNames[1]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Texture.FNames[0], 0);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, Texture.FNames[2]);
            // Making the framebuffer bound it, so the device's current target is bound again.
            BindTarget(FTarget.get());
        }
        Texture.FGeneration = FGeneration;
        Texture.FDirty = false;
    } else if (Texture.FDirty && !Texture.FBytes.empty()) {
        glBindTexture(GL_TEXTURE_2D, Texture.FNames[0]);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, Texture.Width(), Texture.Height(), GL_BGRA, GL_UNSIGNED_BYTE, Texture.FBytes.data());
        Texture.FDirty = false;
    }
}

void TGfxDevice::Realise(TGfxCopiedResource& Buffer, unsigned Target)
{
    const std::lock_guard lock(Buffer.FLock);
    // As with textures: a buffer of another generation gets a new name and is marked dirty, so its
    // bytes go up below.
    if (Buffer.FGeneration != FGeneration) {
        Buffer.FNames = {};
        glGenBuffers(1, &Buffer.FNames[0]);
        Buffer.FGeneration = FGeneration;
        Buffer.FDirty = true;
    }
    glBindBuffer(Target, Buffer.FNames[0]);
    if (Buffer.FDirty) {
        glBufferData(Target, static_cast<GLsizeiptr>(Buffer.FBytes.size()), Buffer.FBytes.data(), GL_STATIC_DRAW);
        Buffer.FDirty = false;
    }
}

// ---- Lost contexts ----

HRESULT TGfxDevice::DeviceState() noexcept
{
    // After a loss the first query answers DEVICELOST and every later one DEVICENOTRESET, until
    // Reset clears both flags.
    if (FLost)
        return std::exchange(FLossReported, true) ? GFXERR_DEVICENOTRESET : GFXERR_DEVICELOST;
    // Only a robust context can report a GPU reset; a plain one is never found lost here.
    if (FContext->Robust() && glGetGraphicsResetStatus() != GL_NO_ERROR) {
        FLost = FLossReported = true;
        return GFXERR_DEVICELOST;
    }
    return S_OK;
}

// Moves the device to a new context: its objects are deleted in the old one, the generation
// advances, and they are rebuilt in the new one.
void TGfxDevice::Reset(std::unique_ptr<TGfxContext> Context)
{
    // The new context was made current when it was made: the old objects go in their own context.
    try {
        // The old context is made current so the deletions reach it; if it cannot be, the catch
        // below only forgets the names.
        FContext->MakeCurrent();
        // After a loss the queued names died with the context; they stay in the list, and
        // EmptyGarbage later drops them as an older generation.
        if (!FLost)
            EmptyGarbage();
        DestroyGLState();
    } catch (const EGfxError&) {
        for (auto& program : FPrograms)
            if (program) {
                program->Abandon();   // its context is gone, and the objects with it
                program.reset();
            }
        FHasGLState = false;
    }
    FContext = std::move(Context);
    // Every texture, buffer and effect program now carries an older generation, so Realise and
    // CompileTechnique rebuild each one at its next use.
    FGeneration = FGarbage->NextGeneration();
    FLost = FLossReported = false;
    FContext->MakeCurrent();
    CreateGLState();
}

// ---- State ----

void TGfxDevice::SetTransform(TGfxTransform Kind, const TGfxMatrix& Matrix) noexcept
{
    // ApplyUniforms and ApplyEffectUniforms read slots 0, 1 and 2 as world, view and projection.
    FTransforms[static_cast<int>(Kind)] = Matrix;
}

void TGfxDevice::SetLight(int Index, const TGfxLight& Light)
{
    if (Index < 0 || Index >= GfxMaxLights)
        throw std::out_of_range("light " + std::to_string(Index));
    FLights[static_cast<size_t>(Index)] = Light;
}

void TGfxDevice::LightEnable(int Index, bool Enable)
{
    if (Index < 0 || Index >= GfxMaxLights)
        throw std::out_of_range("light " + std::to_string(Index));
    FLightEnabled[static_cast<size_t>(Index)] = Enable;
}

// A texture not made as a render target is refused and the old target kept; nullptr returns
// drawing to the back buffer. The viewport becomes the whole new surface; the scissor stays.
HRESULT TGfxDevice::SetRenderTarget(std::shared_ptr<TGfxTexture> Target)
{
    if (Target && !Target->RenderTarget())
        return E_INVALIDARG;
    FTarget = std::move(Target);
    if (FTarget)
        Realise(*FTarget);
    BindTarget(FTarget.get());
    FViewport = FTarget ? Whole(FTarget->Width(), FTarget->Height()) : Whole(FBackBufferSize.Width, FBackBufferSize.Height);
    return S_OK;
}

void TGfxDevice::BindTarget(TGfxTexture* Target)
{
    glBindFramebuffer(GL_FRAMEBUFFER, Target ? Target->FNames[1] : FBackBuffer);
}

// Sends only the states that differ from those last sent; with FApplied empty, after
// CreateGLState, a clear, a blit or Present, it sends them all.
void TGfxDevice::ApplyStates()
{
    const TGfxRenderStates& s = FStates;
    const bool all = !FApplied;
    const TGfxRenderStates& a = all ? s : *FApplied;
    if (all || s.ZEnable != a.ZEnable)
        SetEnabled(GL_DEPTH_TEST, s.ZEnable);
    if (all || s.ZWriteEnable != a.ZWriteEnable)
        glDepthMask(s.ZWriteEnable ? GL_TRUE : GL_FALSE);
    if (all || s.ZFunc != a.ZFunc)
        glDepthFunc(CompareFunction(s.ZFunc));
    // An effect's pass gives premultiplied colour: it reads render targets and writes one.
    const TGfxBlending blending = GfxBlending(s, FTarget != nullptr, s.SourcePremultiplied || FEffect);
    if (all || blending.Enable != FAppliedBlending.Enable)
        SetEnabled(GL_BLEND, blending.Enable);
    // Blending is compared against its own cached result, since it depends on the target and the
    // effect as well as on the states.
    if (all || blending != FAppliedBlending)
        glBlendFuncSeparate(BlendFactor(blending.SrcColor), BlendFactor(blending.DestColor), BlendFactor(blending.SrcAlpha),
                            BlendFactor(blending.DestAlpha));
    FAppliedBlending = blending;
    if (all || s.CullMode != a.CullMode) {
        SetEnabled(GL_CULL_FACE, s.CullMode != TGfxCull::None);
        // Front faces are clockwise: culling the clockwise ones culls the front.
        glCullFace(s.CullMode == TGfxCull::Clockwise ? GL_FRONT : GL_BACK);
    }
    if (all || s.FillMode != a.FillMode)
        glPolygonMode(GL_FRONT_AND_BACK, s.FillMode == TGfxFill::Point ? GL_POINT : s.FillMode == TGfxFill::Wireframe ? GL_LINE : GL_FILL);
    // Sent on every draw, so the GL scissor always follows FScissor and Clear's own use of the
    // scissor does not linger.
    SetEnabled(GL_SCISSOR_TEST, s.ScissorTestEnable);
    if (s.ScissorTestEnable)
        glScissor(FScissor.Left, FScissor.Top, std::max(FScissor.Width(), 0), std::max(FScissor.Height(), 0));
    FApplied = s;
}

// One program per feature set, made on first use and kept; making it compiles, so the first draw
// with a new mix of features pays for that.
TGfxFixedProgram& TGfxDevice::Program(std::uint32_t Features)
{
    std::unique_ptr<TGfxFixedProgram>& program = FPrograms[Features % GfxProgramVariants];
    if (!program)
        program = std::make_unique<TGfxFixedProgram>(Features);
    return *program;
}

void TGfxDevice::ApplyUniforms(TGfxVertexFormat Format)
{
    // Only vfPosition vertices are lit; screen-space ones never are. Texturing needs both a set
    // texture and coordinates in the format.
    const bool lit = FStates.Lighting && (Format & vfPosition) != 0;
    const bool textured = FTexture && (Format & vfTexture) != 0;
    const auto when = [](bool Condition, TGfxProgramFeature Feature) { return Condition ? std::uint32_t{Feature} : 0u; };
    // vfPosition | vfTexture with lighting on and a texture set selects gpLighting | gpTextured,
    // plus gpSpecular when specular is on.
    const std::uint32_t features = when((Format & vfScreenPosition) != 0, gpScreenPosition) | when(lit, gpLighting) |
                                   when(textured, gpTextured) | when(lit && FStates.SpecularEnable, gpSpecular) |
                                   when(FStates.AlphaTestEnable, gpAlphaTest) | when(FStates.FogEnable, gpFog);
    TGfxFixedProgram& program = Program(features);
    const TGfxFixedUniforms& u = program.Uniforms();
    // FCurrentProgram is shared with ApplyEffectUniforms, so a switch between fixed and effect
    // programs is also caught.
    if (FCurrentProgram != program.Name()) {
        glUseProgram(program.Name());
        FCurrentProgram = program.Name();
    }
    glUniformMatrix4fv(u.World, 1, GL_FALSE, FTransforms[0].M.data());
    glUniformMatrix4fv(u.View, 1, GL_FALSE, FTransforms[1].M.data());
    glUniformMatrix4fv(u.Projection, 1, GL_FALSE, FTransforms[2].M.data());
    glUniform2f(u.ViewportOrigin, static_cast<float>(FViewport.Left), static_cast<float>(FViewport.Top));
    glUniform2f(u.ViewportSize, static_cast<float>(std::max(FViewport.Width(), 1)), static_cast<float>(std::max(FViewport.Height(), 1)));
    if (lit) {
        glUniform1i(u.VertexDiffuse, (Format & vfDiffuse) != 0);
        Uniform(u.Ambient, FStates.Ambient);
        Uniform(u.MatDiffuse, FMaterial.Diffuse);
        Uniform(u.MatAmbient, FMaterial.Ambient);
        Uniform(u.MatSpecular, FMaterial.Specular);
        Uniform(u.MatEmissive, FMaterial.Emissive);
        glUniform1f(u.MatPower, FMaterial.Power);
        // Enabled lights are packed to the front: with lights 0 and 3 enabled they fill slots 0
        // and 1, and LightCount is 2.
        int count = 0;
        for (size_t i = 0; i < FLights.size(); ++i) {
            if (!FLightEnabled[i])
                continue;
            const TGfxLight& l = FLights[i];
            const auto at = static_cast<std::size_t>(count++);
            glUniform1i(u.LightType[at], static_cast<int>(l.Type));
            Uniform(u.LightDiffuse[at], l.Diffuse);
            Uniform(u.LightSpecular[at], l.Specular);
            Uniform(u.LightAmbient[at], l.Ambient);
            glUniform3f(u.LightPosition[at], l.Position.X, l.Position.Y, l.Position.Z);
            glUniform3f(u.LightDirection[at], l.Direction.X, l.Direction.Y, l.Direction.Z);
            glUniform4f(u.LightAttenuation[at], l.Attenuation0, l.Attenuation1, l.Attenuation2, l.Range);
            // Theta and Phi are full cone angles; the program gets the cosines of the half angles,
            // so a Theta of π/2 sends cos(π/4) ≈ 0.707.
            glUniform3f(u.LightSpot[at], l.Falloff, std::cos(l.Theta / 2), std::cos(l.Phi / 2));
        }
        glUniform1i(u.LightCount, count);
    }
    glUniform1i(u.AlphaFunc, static_cast<int>(FStates.AlphaFunc));
    // AlphaRef runs 0 to 255 and the program compares in 0..1: 128 becomes about 0.502.
    glUniform1f(u.AlphaRef, FStates.AlphaRef / 255.0f);
    if (FStates.FogEnable) {
        Uniform(u.FogColor, FStates.FogColor);
        glUniform1f(u.FogStart, FStates.FogStart);
        glUniform1f(u.FogEnd, FStates.FogEnd);
    }
    if (textured) {
        // Realised at draw time, so bytes changed since the last draw go up first.
        Realise(*FTexture);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, FTexture->FNames[0]);
        glUniform1i(u.Texture, 0);
        const auto filter = [](TGfxFilter F) { return F == TGfxFilter::Linear ? GL_LINEAR : GL_NEAREST; };
        // These parameters of the texture itself apply only while no sampler object is bound to
        // unit 0, which Draw ensures after each effect draw.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(FSampler.MinFilter));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter(FSampler.MagFilter));
        const GLint wrap = FSampler.Clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    }
}

// Describes the interleaved vertex: position of 3 floats, or 4 for screen positions, then normal,
// diffuse and texture coordinates, each only with its flag. Absent attributes read constants: zero
// normal, white diffuse, zero coordinates. vfPosition | vfDiffuse | vfTexture puts diffuse at 12
// and coordinates at 16.
void TGfxDevice::BindVertexLayout(TGfxVertexFormat Format, std::size_t Offset)
{
    const auto stride = static_cast<GLsizei>(GfxVertexSize(Format));
    const auto at = [&](std::size_t Bytes) { return reinterpret_cast<const void*>(Offset + Bytes); };
    std::size_t offset = 0;
    glEnableVertexAttribArray(GfxPositionAttribute);
    const int positionSize = (Format & vfScreenPosition) ? 4 : 3;
    glVertexAttribPointer(GfxPositionAttribute, positionSize, GL_FLOAT, GL_FALSE, stride, at(offset));
    offset += static_cast<std::size_t>(positionSize) * 4;
    if (Format & vfNormal) {
        glEnableVertexAttribArray(GfxNormalAttribute);
        glVertexAttribPointer(GfxNormalAttribute, 3, GL_FLOAT, GL_FALSE, stride, at(offset));
        offset += 12;
    } else {
        glDisableVertexAttribArray(GfxNormalAttribute);
        glVertexAttrib3f(GfxNormalAttribute, 0, 0, 0);
    }
    if (Format & vfDiffuse) {
        // 0xAARRGGBB in memory is B, G, R, A: read as such.
        glEnableVertexAttribArray(GfxDiffuseAttribute);
        // GL_BGRA as the size has GL reorder the bytes to RGBA; GL_TRUE scales them to 0..1.
        glVertexAttribPointer(GfxDiffuseAttribute, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(offset));
        offset += 4;
    } else {
        glDisableVertexAttribArray(GfxDiffuseAttribute);
        glVertexAttrib4f(GfxDiffuseAttribute, 1, 1, 1, 1);
    }
    if (Format & vfTexture) {
        glEnableVertexAttribArray(GfxTextureAttribute);
        glVertexAttribPointer(GfxTextureAttribute, 2, GL_FLOAT, GL_FALSE, stride, at(offset));
    } else {
        glDisableVertexAttribArray(GfxTextureAttribute);
        glVertexAttrib2f(GfxTextureAttribute, 0, 0);
    }
}

// ---- Drawing ----

HRESULT TGfxDevice::Clear(std::span<const TRect> Rects, std::uint32_t Flags, TGfxColor Color, float Z, std::uint32_t Stencil)
{
    // Builds the GL clear mask from the flags; with none set, E_INVALIDARG and nothing cleared.
    GLbitfield mask = 0;
    if (Flags & gcTarget) {
        mask |= GL_COLOR_BUFFER_BIT;
        // A texture target holds premultiplied colour; the back buffer's alpha is never shown.
        const float alpha = (Color >> 24) / 255.0f;
        // Into a texture target 0x80FF0000 clears to (0.502, 0, 0, 0.502); on the back buffer to
        // (1, 0, 0, 0.502).
        const float scale = FTarget ? alpha : 1.0f;
        glClearColor(((Color >> 16) & 0xFF) / 255.0f * scale, ((Color >> 8) & 0xFF) / 255.0f * scale, (Color & 0xFF) / 255.0f * scale, alpha);
    }
    if (Flags & gcZBuffer) {
        mask |= GL_DEPTH_BUFFER_BIT;
        glClearDepth(Z);
        // glClear leaves depth alone while depth writes are off; the reset of FApplied below
        // restores the state's own mask at the next draw.
        glDepthMask(GL_TRUE);
    }
    if (Flags & gcStencil) {
        mask |= GL_STENCIL_BUFFER_BIT;
        glClearStencil(static_cast<GLint>(Stencil));
    }
    if (!mask)
        return E_INVALIDARG;
    // glClear has no rectangle of its own, so each one is cut out by the scissor.
    glEnable(GL_SCISSOR_TEST);
    const auto clear = [&](const TRect& R) {
        // Only inside the viewport, as the engine's clears always were.
        const TRect r{std::max(R.Left, FViewport.Left), std::max(R.Top, FViewport.Top), std::min(R.Right, FViewport.Right),
                      std::min(R.Bottom, FViewport.Bottom)};
        if (r.IsEmpty())
            return;
        glScissor(r.Left, r.Top, r.Width(), r.Height());
        glClear(mask);
    };
    // No rectangles means the whole viewport; rectangles outside it clear nothing.
    if (Rects.empty())
        clear(FViewport);
    for (const TRect& r : Rects)
        clear(r);
    FApplied.reset();   // the scissor and the depth mask were changed
    return S_OK;
}

// The body every draw call shares: it validates, sets viewport, states and program, then Issue
// binds the vertex data and draws with the GL mode and vertex count.
HRESULT TGfxDevice::Draw(TGfxPrimitive Type, TGfxVertexFormat Format, std::uint32_t Count, const std::function<void(unsigned, int)>& Issue)
{
    // The vertex count must fit the int that GL's draw calls take.
    if (!GfxValidPrimitive(Type) || GfxVertexCount(Type, Count) > static_cast<std::uint64_t>(INT32_MAX))
        return E_INVALIDARG;
    if (Count == 0)
        return S_OK;
    glViewport(FViewport.Left, FViewport.Top, FViewport.Width(), FViewport.Height());
    ApplyStates();
    std::shared_ptr<TGfxTexture> spare;
    // An effect pass replaces the fixed program; it returns a spare target when the pass samples
    // the target being drawn into.
    if (FEffect)
        spare = ApplyEffectUniforms();
    else
        ApplyUniforms(Format);
    Issue(PrimitiveMode(Type), static_cast<int>(GfxVertexCount(Type, Count)));
    ++FDrawCalls;
    // The fixed program's texture reads its own filters: no sampler object may stay bound.
    for (; FEffectUnits > 0; --FEffectUnits)
        glBindSampler(static_cast<GLuint>(FEffectUnits - 1), 0);
    if (spare) {
        // The spare holds what was drawn: it becomes the target, and the old target the spare. The names
        // are the render thread's alone: no lock (another thread may hold a texture's bytes locked).
        std::swap(FTarget->FNames, spare->FNames);
        // The framebuffer now under FTarget holds the drawn image and becomes the draw target
        // again.
        BindTarget(FTarget.get());
    }
    return S_OK;
}

HRESULT TGfxDevice::DrawPrimitive(TGfxPrimitive Type, TGfxVertexBuffer& Vertices, std::uint32_t StartVertex, std::uint32_t Count)
{
    // StartVertex plus the vertices that Count primitives need may not pass the buffer's end.
    if (!GfxValidPrimitive(Type) || StartVertex + GfxVertexCount(Type, Count) > Vertices.VertexCount())
        return E_INVALIDARG;
    return Draw(Type, Vertices.Format(), Count, [&](unsigned Mode, int N) {
        Realise(Vertices, GL_ARRAY_BUFFER);
        BindVertexLayout(Vertices.Format(), 0);
        glDrawArrays(Mode, static_cast<GLint>(StartVertex), N);
    });
}

HRESULT TGfxDevice::DrawIndexedPrimitive(TGfxPrimitive Type, TGfxVertexBuffer& Vertices, TGfxIndexBuffer& Indices,
                                         std::int32_t BaseVertex, std::uint32_t StartIndex, std::uint32_t Count)
{
    if (!GfxValidPrimitive(Type) || StartIndex + GfxVertexCount(Type, Count) > Indices.IndexCount())
        return E_INVALIDARG;
    return Draw(Type, Vertices.Format(), Count, [&](unsigned Mode, int N) {
        Realise(Vertices, GL_ARRAY_BUFFER);
        BindVertexLayout(Vertices.Format(), 0);
        Realise(Indices, GL_ELEMENT_ARRAY_BUFFER);
        // The start is a byte offset into the index buffer: StartIndex 6 with 16-bit indices
        // starts 12 bytes in; BaseVertex is added to each index read.
        const std::size_t size = Indices.Wide() ? 4 : 2;
        glDrawElementsBaseVertex(Mode, N, Indices.Wide() ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                 reinterpret_cast<const void*>(StartIndex * size), BaseVertex);
    });
}

HRESULT TGfxDevice::DrawPrimitiveUP(TGfxPrimitive Type, TGfxVertexFormat Format, std::uint32_t Count, std::span<const std::uint8_t> Vertices)
{
    if (((Format & vfPosition) != 0) == ((Format & vfScreenPosition) != 0))
        return E_INVALIDARG;
    if (!GfxValidPrimitive(Type) || GfxVertexCount(Type, Count) * GfxVertexSize(Format) > Vertices.size())
        return E_INVALIDARG;
    return Draw(Type, Format, Count, [&](unsigned Mode, int N) {
        glBindBuffer(GL_ARRAY_BUFFER, FStreamBuffer);
        // A new store each time: the driver need not wait for the draw that still reads the old one.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(Vertices.size()), Vertices.data(), GL_STREAM_DRAW);
        BindVertexLayout(Format, 0);
        glDrawArrays(Mode, 0, N);
    });
}

// Copies a rectangle between textures or the back buffer, nullptr on either side, scaling when
// sizes differ. A null rectangle means the whole surface.
HRESULT TGfxDevice::StretchRect(TGfxTexture* Source, const TRect* SourceRect, TGfxTexture* Dest, const TRect* DestRect, TGfxFilter Filter)
{
    if (Dest && !Dest->RenderTarget())
        return E_INVALIDARG;
    const TRect sourceWhole = Source ? Whole(Source->Width(), Source->Height()) : Whole(FBackBufferSize.Width, FBackBufferSize.Height);
    const TRect destWhole = Dest ? Whole(Dest->Width(), Dest->Height()) : Whole(FBackBufferSize.Width, FBackBufferSize.Height);
    const TRect from = SourceRect ? *SourceRect : sourceWhole;
    const TRect to = DestRect ? *DestRect : destWhole;
    // Rectangles inside their surfaces, not empty, not turned over; a surface is never copied onto itself.
    const auto inside = [](const TRect& R, const TRect& Surface) {
        return !R.IsEmpty() && R.Left >= 0 && R.Top >= 0 && R.Right <= Surface.Right && R.Bottom <= Surface.Bottom;
    };
    if (!inside(from, sourceWhole) || !inside(to, destWhole) || Source == Dest)
        return E_INVALIDARG;
    GLuint read = FBackBuffer, scratch = 0;
    if (Source) {
        Realise(*Source);
        // A render target reads through its own framebuffer; a plain texture gets a temporary one,
        // deleted after the blit.
        if (Source->RenderTarget()) {
            read = Source->FNames[1];
        } else {
            glGenFramebuffers(1, &scratch);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, scratch);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Source->FNames[0], 0);
            read = scratch;
        }
    }
    if (Dest)
        Realise(*Dest);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Dest ? Dest->FNames[1] : FBackBuffer);
    // The scissor test clips blits, so it is turned off; the reset of FApplied below has the next
    // draw set it again.
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(from.Left, from.Top, from.Right, from.Bottom, to.Left, to.Top, to.Right, to.Bottom, GL_COLOR_BUFFER_BIT,
                      Filter == TGfxFilter::Linear ? GL_LINEAR : GL_NEAREST);
    if (Source && Source->Format() == TGfxFormat::X8R8G8B8) {
        // A blit copies the fourth byte a video frame leaves undefined: what lands is opaque, as sampling
        // the same texture gives.
        glEnable(GL_SCISSOR_TEST);
        glScissor(to.Left, to.Top, to.Width(), to.Height());
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    if (scratch)
        glDeleteFramebuffers(1, &scratch);
    BindTarget(FTarget.get());
    FApplied.reset();
    return S_OK;
}

// Reads whatever is bound to GL_READ_FRAMEBUFFER from row 0, which under the clip control of
// CreateGLState is the image's top, as tightly packed RGBA rows.
TPicture TGfxDevice::Read(int Width, int Height)
{
    TPicture picture(Width, Height);
    glReadPixels(0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE, picture.Pixels.data());
    BindTarget(FTarget.get());
    return picture;
}

TPicture TGfxDevice::ReadBackBuffer()
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, FBackBuffer);
    TPicture picture = Read(FBackBufferSize.Width, FBackBufferSize.Height);
    // The back buffer has no alpha of its own to show.
    for (std::size_t i = 3; i < picture.Pixels.size(); i += 4)
        picture.Pixels[i] = 0xFF;
    return picture;
}

TPicture TGfxDevice::ReadTarget(TGfxTexture& Target)
{
    if (!Target.RenderTarget())
        throw std::invalid_argument("only a render target can be read back");
    Realise(Target);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, Target.FNames[1]);
    return Read(Target.Width(), Target.Height());
}

// Ends a frame: queued garbage goes first; without a window the GPU is waited for, with one the
// back buffer is blitted onto the window and swapped.
HRESULT TGfxDevice::Present()
{
    EmptyGarbage();   // once a frame
    if (!FContext->HasWindow()) {
        // Off screen, the frame is done when Present returns: what follows measures real work.
        glFinish();
        return S_OK;
    }
    const TGfxSize client = FContext->ClientSize();
    if (client.Width <= 0 || client.Height <= 0)
        return S_OK;   // minimised: nothing to show, and nothing wrong
    glBindFramebuffer(GL_READ_FRAMEBUFFER, FBackBuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    // The window's row 0 is at its bottom.
    const bool same = client.Width == FBackBufferSize.Width && client.Height == FBackBufferSize.Height;
    // Destination y runs from client.Height down to 0, flipping the image; an 800 × 600 back
    // buffer on a 1600 × 1200 client is scaled twofold, linearly.
    glBlitFramebuffer(0, 0, FBackBufferSize.Width, FBackBufferSize.Height, 0, client.Height, client.Width, 0, GL_COLOR_BUFFER_BIT,
                      same ? GL_NEAREST : GL_LINEAR);
    BindTarget(FTarget.get());
    FApplied.reset();
    // A failed swap, as with a window that is gone, is reported as occluded rather than as an
    // error.
    return FContext->SwapBuffers() ? S_OK : GFX_S_PRESENT_OCCLUDED;
}

void TGfxDevice::Finish()
{
    glFinish();
}

// ---- Streamed textures ----

HRESULT TGfxDevice::UpdateStreamedTexture(TGfxTexture& Texture, std::span<const std::uint8_t> Pixels, int Stride)
{
    // Every row but the last takes a full stride, the last only its pixels: Width 100, Height 2,
    // Stride 512 needs 512 + 400 = 912 bytes.
    const std::size_t needed = static_cast<std::size_t>(Stride) * static_cast<std::size_t>(Texture.Height() - 1) +
                               static_cast<std::size_t>(Texture.Width()) * 4;
    // The stride must cover a row of 4-byte pixels and be whole pixels, since GL_UNPACK_ROW_LENGTH
    // counts pixels.
    if (!Texture.Streamed() || Stride < Texture.Width() * 4 || Stride % 4 != 0 || Pixels.size() < needed)
        return E_INVALIDARG;
    Realise(Texture);
    // A new store each frame: the driver need not wait for a draw that still reads the last one.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, FUploadBuffer);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(needed), Pixels.data(), GL_STREAM_DRAW);
    glBindTexture(GL_TEXTURE_2D, Texture.FNames[0]);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, Stride / 4);
    // With a pixel unpack buffer bound, nullptr is offset 0 into it rather than host memory.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, Texture.Width(), Texture.Height(), GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return S_OK;
}

// ---- Effects ----

namespace {

// Every effect pass draws with this: the vertices through the world, view and projection, the texture
// coordinates handed on to the pixel function.
const char* const EffectVertexSource = R"(#version 330 core
layout(location = 0) in vec4 aPosition;
layout(location = 3) in vec2 aTexCoord;
uniform mat4 uWorld, uView, uProjection;
out vec2 vTexCoord;
void main()
{
    vTexCoord = aTexCoord;
    gl_Position = uProjection * (uView * (uWorld * vec4(aPosition.xyz, 1.0)));
}
)";

// Builds a pass's fragment shader: the effect code, then a main calling the pass's pixel function
// with the texture coordinates. With two effect files, main is source 2.
std::string EffectFragmentSource(const TGfxEffectSource& Source, const std::string& PixelShader)
{
    // main has a source number of its own: a pass naming a function the effect lacks is told as such.
    return "#version 330 core\nin vec2 vTexCoord;\nout vec4 FragColor;\n" + Source.Code + "\n#line 1 " +
           std::to_string(Source.Files.size()) + "\nvoid main() { FragColor = " + PixelShader + "(vTexCoord); }\n";
}

// A linked program and where its uniforms are.
TGfxEffect::TProgram EffectProgram(GLuint Name)
{
    // Finds every active uniform: the three transforms get fields of their own, the rest go to
    // Uniforms with name, location and GL type.
    TGfxEffect::TProgram program;
    program.Name = Name;
    GLint count = 0;
    glGetProgramiv(Name, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[256] = {};
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(Name, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
        std::string uniform = name;
        if (uniform.ends_with("[0]"))
            uniform.resize(uniform.size() - 3);   // an array takes the parameter's first element
        const GLint location = glGetUniformLocation(Name, name);
        if (uniform == "uWorld")
            program.World = location;
        else if (uniform == "uView")
            program.View = location;
        else if (uniform == "uProjection")
            program.Projection = location;
        else
            program.Uniforms.push_back({uniform, location, type});
    }
    return program;
}

bool IsSampler(GLenum Type)
{
    return Type == GL_SAMPLER_2D;
}

} // namespace

void TGfxDevice::CompileEffect(TGfxEffect& Effect)
{
    for (std::size_t technique = 0; technique < Effect.Source().Techniques.size(); ++technique)
        CompileTechnique(Effect, technique);
}

void TGfxDevice::CompileTechnique(TGfxEffect& Effect, std::size_t Technique)
{
    TGfxEffect::TTechniquePrograms& programs = Effect.FPrograms[Technique];
    // Already tried in this generation: a failure is thrown again from its kept message, so a
    // broken pass is not recompiled every frame.
    if (programs.Generation == FGeneration) {
        if (!programs.Error.empty())
            throw EGfxError(programs.Error);
        return;
    }
    // Programs of an older context died with it.
    programs = {FGeneration, {}, {}};
    const TGfxEffectSource& source = Effect.Source();
    const TGfxEffectTechnique& technique = source.Techniques[Technique];
    std::string files;
    for (std::size_t i = 0; i < source.Files.size(); ++i)
        files += std::to_string(i) + " " + source.Files[i] + ", ";
    // The source numbers for the error message: files a and b give "0 a, 1 b, 2 the pass's main".
    files += std::to_string(source.Files.size()) + " the pass's main";
    for (const TGfxEffectPass& pass : technique.Passes) {
        try {
            programs.Passes.push_back(EffectProgram(GfxLinkProgram(EffectVertexSource, EffectFragmentSource(source, pass.PixelShader).c_str())));
        } catch (const EGfxError& e) {
            // A failed pass deletes the programs linked for earlier passes, leaving Passes empty
            // and Error set for later calls.
            for (const TGfxEffect::TProgram& program : programs.Passes)
                glDeleteProgram(program.Name);
            programs.Passes.clear();
            programs.Error = "technique \"" + technique.Name + "\", pass \"" + pass.Name + "\" (sources: " + files + "): " + e.what();
            throw EGfxError(programs.Error);
        }
    }
}

// Selects a pass for the draws that follow: its program replaces the fixed one until
// EndEffectPass, and its ZEnable overrides the state's.
HRESULT TGfxDevice::BeginEffectPass(std::shared_ptr<TGfxEffect> Effect, std::size_t Pass)
{
    if (!Effect)
        return E_POINTER;
    // The technique of now, kept: another thread may choose another one before the draw.
    const std::size_t technique = Effect->TechniqueIndex();
    const std::vector<TGfxEffectPass>& passes = Effect->Source().Techniques[technique].Passes;
    if (Pass >= passes.size())
        return E_INVALIDARG;
    try {
        CompileTechnique(*Effect, technique);
    } catch (const EGfxError&) {
        return E_FAIL;
    }
    // Only the first pass of a run saves ZEnable, so later passes don't overwrite it with a pass's
    // value.
    if (!FEffect)
        FZEnableBeforeEffect = FStates.ZEnable;
    FStates.ZEnable = passes[Pass].ZEnable;
    FEffect = std::move(Effect);
    FEffectTechnique = technique;
    FEffectPass = Pass;
    return S_OK;
}

void TGfxDevice::EndEffectPass() noexcept
{
    // ZEnable is restored only while a pass is active, so a second call changes nothing.
    if (FEffect)
        FStates.ZEnable = FZEnableBeforeEffect;
    FEffect.reset();
}

// One spare per size, made on first need, kept and reused for the device's life, and realised in
// this context.
std::shared_ptr<TGfxTexture> TGfxDevice::SpareTarget(const TGfxTexture& Target)
{
    const auto it = std::find_if(FSpareTargets.begin(), FSpareTargets.end(), [&](const auto& T) {
        return T->Width() == Target.Width() && T->Height() == Target.Height();
    });
    std::shared_ptr<TGfxTexture> spare = it != FSpareTargets.end() ? *it : FSpareTargets.emplace_back(CreateRenderTarget(Target.Width(), Target.Height()));
    Realise(*spare);
    return spare;
}

// Loads the pass's program with transforms and parameters. Each 2D sampler uniform takes the next
// texture unit, its texture and the sampler object its settings pick. When one samples the current
// target, the draw goes into a same-sized spare, returned for Draw to swap in.
std::shared_ptr<TGfxTexture> TGfxDevice::ApplyEffectUniforms()
{
    const TGfxEffect::TProgram& program = FEffect->FPrograms[FEffectTechnique].Passes[FEffectPass];
    if (FCurrentProgram != program.Name) {
        glUseProgram(program.Name);
        FCurrentProgram = program.Name;
    }
    glUniformMatrix4fv(program.World, 1, GL_FALSE, FTransforms[0].M.data());
    glUniformMatrix4fv(program.View, 1, GL_FALSE, FTransforms[1].M.data());
    glUniformMatrix4fv(program.Projection, 1, GL_FALSE, FTransforms[2].M.data());
    // Held locally for the whole loop, so values set elsewhere during it do not mix.
    const auto parameters = FEffect->ParametersCopy();
    std::shared_ptr<TGfxTexture> spare;
    GLint unit = 0;
    for (const TGfxEffect::TUniform& u : program.Uniforms) {
        const auto it = parameters.find(u.Name);
        if (IsSampler(u.Type)) {
            const auto* texture = it != parameters.end() ? std::get_if<std::shared_ptr<TGfxTexture>>(&it->second) : nullptr;
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            if (texture && *texture) {
                Realise(**texture);
                if (texture->get() == FTarget.get() && !spare)
                    spare = SpareTarget(*FTarget);
                glBindTexture(GL_TEXTURE_2D, (*texture)->FNames[0]);
                // A sampler object per unit: one texture may be sampled two ways by two parameters.
                const TGfxEffectSampler sampler = FEffect->SamplerOf(u.Name);
                glBindSampler(static_cast<GLuint>(unit), FEffectSamplers[(sampler.MinLinear ? 1 : 0) | (sampler.MagLinear ? 2 : 0) | (sampler.Wrap ? 4 : 0)]);
            } else {
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            // The unit advances even without a texture, so units follow the order of the sampler
            // uniforms.
            glUniform1i(u.Location, unit++);
            continue;
        }
        if (it == parameters.end())
            continue;   // the effect's own default
        const auto* v = std::get_if<std::array<float, 16>>(&it->second);
        if (!v)
            continue;
        // Parameters hold 16 floats and each type reads the leading ones: vec3 takes three, a mat4
        // all sixteen; int and bool truncate the first, so 2.9 sends 2.
        switch (u.Type) {
        case GL_FLOAT: glUniform1f(u.Location, (*v)[0]); break;
        case GL_FLOAT_VEC2: glUniform2fv(u.Location, 1, v->data()); break;
        case GL_FLOAT_VEC3: glUniform3fv(u.Location, 1, v->data()); break;
        case GL_FLOAT_VEC4: glUniform4fv(u.Location, 1, v->data()); break;
        case GL_FLOAT_MAT4: glUniformMatrix4fv(u.Location, 1, GL_FALSE, v->data()); break;
        case GL_INT:
        case GL_BOOL: glUniform1i(u.Location, static_cast<GLint>((*v)[0])); break;
        default: break;
        }
    }
    glActiveTexture(GL_TEXTURE0);
    FEffectUnits = unit;
    if (spare)
        BindTarget(spare.get());
    return spare;
}
