#include "Platform.Gfx.Device.h"

#include "Platform.Gfx.Shader.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <utility>
#include <cmath>

namespace {

enum : std::uint8_t { KindTexture = 1, KindVertexBuffer = 2, KindIndexBuffer = 3 };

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
    glUniform4f(Location, ((C >> 16) & 0xFF) / 255.0f, ((C >> 8) & 0xFF) / 255.0f, (C & 0xFF) / 255.0f, (C >> 24) / 255.0f);
}

TRect Whole(int Width, int Height)
{
    return {0, 0, Width, Height};
}

} // namespace

TGfxDevice::TGfxDevice(std::unique_ptr<TGfxContext> Context, TGfxSize BackBufferSize, std::shared_ptr<TGfxGarbage> Garbage)
    : FContext(std::move(Context)), FBackBufferSize(BackBufferSize), FGarbage(std::move(Garbage)), FGeneration(FGarbage->NextGeneration())
{
    if (BackBufferSize.Width <= 0 || BackBufferSize.Height <= 0 || BackBufferSize.Width > 16384 || BackBufferSize.Height > 16384)
        throw EGfxError("a back buffer of " + std::to_string(BackBufferSize.Width) + " × " + std::to_string(BackBufferSize.Height) + " pixels");
    CreateGLState();
}

TGfxDevice::~TGfxDevice()
{
    FTexture.reset();
    FTarget.reset();
    EmptyGarbage();
    DestroyGLState();
}

void TGfxDevice::CreateGLState()
{
    FRenderer = FContext->Renderer();
    FProgram = std::make_unique<TGfxFixedProgram>();
    glGenVertexArrays(1, &FVertexArray);
    glBindVertexArray(FVertexArray);
    glGenBuffers(1, &FStreamBuffer);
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
    FApplied.reset();
    FTarget.reset();
    FViewport = FScissor = Whole(FBackBufferSize.Width, FBackBufferSize.Height);
}

void TGfxDevice::DestroyGLState() noexcept
{
    if (!FProgram)
        return;
    FProgram.reset();
    glDeleteFramebuffers(1, &FBackBuffer);
    glDeleteRenderbuffers(1, &FBackDepth);
    glDeleteTextures(1, &FBackColor);
    glDeleteBuffers(1, &FStreamBuffer);
    glDeleteVertexArrays(1, &FVertexArray);
}

// ---- Resources ----

std::shared_ptr<TGfxTexture> TGfxDevice::CreateTexture(int Width, int Height, TGfxFormat Format) const
{
    return std::make_shared<TGfxTexture>(FGarbage, Width, Height, Format, false);
}

std::shared_ptr<TGfxTexture> TGfxDevice::CreateRenderTarget(int Width, int Height) const
{
    return std::make_shared<TGfxTexture>(FGarbage, Width, Height, TGfxFormat::A8R8G8B8, true);
}

std::shared_ptr<TGfxVertexBuffer> TGfxDevice::CreateVertexBuffer(TGfxVertexFormat Format, std::uint32_t VertexCount) const
{
    return std::make_shared<TGfxVertexBuffer>(FGarbage, Format, VertexCount);
}

std::shared_ptr<TGfxIndexBuffer> TGfxDevice::CreateIndexBuffer(std::uint32_t IndexCount, bool Wide) const
{
    return std::make_shared<TGfxIndexBuffer>(FGarbage, IndexCount, Wide);
}

void TGfxDevice::EmptyGarbage()
{
    for (const TGfxGarbage::TItem& item : FGarbage->Take()) {
        if (item.Generation != FGeneration)
            continue;   // died with its context
        switch (item.Kind) {
        case KindTexture:
            glDeleteTextures(1, &item.Names[0]);
            if (item.Names[1])
                glDeleteFramebuffers(1, &item.Names[1]);
            if (item.Names[2])
                glDeleteRenderbuffers(1, &item.Names[2]);
            break;
        case KindVertexBuffer:
        case KindIndexBuffer: glDeleteBuffers(1, &item.Names[0]); break;
        }
    }
}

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
    if (FLost)
        return std::exchange(FLossReported, true) ? GFXERR_DEVICENOTRESET : GFXERR_DEVICELOST;
    if (FContext->Robust() && glGetGraphicsResetStatus() != GL_NO_ERROR) {
        FLost = FLossReported = true;
        return GFXERR_DEVICELOST;
    }
    return S_OK;
}

void TGfxDevice::Reset(std::unique_ptr<TGfxContext> Context)
{
    // The new context was made current when it was made: the old objects go in their own context.
    try {
        FContext->MakeCurrent();
        if (!FLost)
            EmptyGarbage();
        DestroyGLState();
    } catch (const EGfxError&) {
        if (FProgram)
            FProgram->Abandon();   // its context is gone, and the objects with it
        FProgram.reset();
    }
    FContext = std::move(Context);
    FGeneration = FGarbage->NextGeneration();
    FLost = FLossReported = false;
    FContext->MakeCurrent();
    CreateGLState();
}

// ---- State ----

void TGfxDevice::SetTransform(TGfxTransform Kind, const TGfxMatrix& Matrix) noexcept
{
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
    if (all || s.AlphaBlendEnable != a.AlphaBlendEnable)
        SetEnabled(GL_BLEND, s.AlphaBlendEnable);
    if (all || s.SrcBlend != a.SrcBlend || s.DestBlend != a.DestBlend)
        glBlendFunc(BlendFactor(s.SrcBlend), BlendFactor(s.DestBlend));
    if (all || s.CullMode != a.CullMode) {
        SetEnabled(GL_CULL_FACE, s.CullMode != TGfxCull::None);
        // Front faces are clockwise: culling the clockwise ones culls the front.
        glCullFace(s.CullMode == TGfxCull::Clockwise ? GL_FRONT : GL_BACK);
    }
    if (all || s.FillMode != a.FillMode)
        glPolygonMode(GL_FRONT_AND_BACK, s.FillMode == TGfxFill::Point ? GL_POINT : s.FillMode == TGfxFill::Wireframe ? GL_LINE : GL_FILL);
    SetEnabled(GL_SCISSOR_TEST, s.ScissorTestEnable);
    if (s.ScissorTestEnable)
        glScissor(FScissor.Left, FScissor.Top, std::max(FScissor.Width(), 0), std::max(FScissor.Height(), 0));
    FApplied = s;
}

void TGfxDevice::ApplyUniforms(TGfxVertexFormat Format)
{
    const TGfxFixedUniforms& u = FProgram->Uniforms();
    glUseProgram(FProgram->Name());
    glUniformMatrix4fv(u.World, 1, GL_FALSE, FTransforms[0].M.data());
    glUniformMatrix4fv(u.View, 1, GL_FALSE, FTransforms[1].M.data());
    glUniformMatrix4fv(u.Projection, 1, GL_FALSE, FTransforms[2].M.data());
    glUniform1i(u.ScreenPosition, (Format & vfScreenPosition) != 0);
    glUniform2f(u.ViewportOrigin, static_cast<float>(FViewport.Left), static_cast<float>(FViewport.Top));
    glUniform2f(u.ViewportSize, static_cast<float>(std::max(FViewport.Width(), 1)), static_cast<float>(std::max(FViewport.Height(), 1)));
    const bool lit = FStates.Lighting && (Format & vfPosition) != 0;
    glUniform1i(u.Lighting, lit);
    if (lit) {
        glUniform1i(u.VertexDiffuse, (Format & vfDiffuse) != 0);
        Uniform(u.Ambient, FStates.Ambient);
        Uniform(u.MatDiffuse, FMaterial.Diffuse);
        Uniform(u.MatAmbient, FMaterial.Ambient);
        Uniform(u.MatSpecular, FMaterial.Specular);
        Uniform(u.MatEmissive, FMaterial.Emissive);
        glUniform1f(u.MatPower, FMaterial.Power);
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
            glUniform3f(u.LightSpot[at], l.Falloff, std::cos(l.Theta / 2), std::cos(l.Phi / 2));
        }
        glUniform1i(u.LightCount, count);
    }
    glUniform1i(u.Specular, lit && FStates.SpecularEnable);
    glUniform1i(u.AlphaTest, FStates.AlphaTestEnable);
    glUniform1i(u.AlphaFunc, static_cast<int>(FStates.AlphaFunc));
    glUniform1f(u.AlphaRef, FStates.AlphaRef / 255.0f);
    glUniform1i(u.Fog, FStates.FogEnable);
    if (FStates.FogEnable) {
        Uniform(u.FogColor, FStates.FogColor);
        glUniform1f(u.FogStart, FStates.FogStart);
        glUniform1f(u.FogEnd, FStates.FogEnd);
    }
    const bool textured = FTexture && (Format & vfTexture) != 0;
    glUniform1i(u.Textured, textured);
    if (textured) {
        Realise(*FTexture);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, FTexture->FNames[0]);
        glUniform1i(u.Texture, 0);
        const auto filter = [](TGfxFilter F) { return F == TGfxFilter::Linear ? GL_LINEAR : GL_NEAREST; };
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(FSampler.MinFilter));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter(FSampler.MagFilter));
        const GLint wrap = FSampler.Clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    }
}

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
    GLbitfield mask = 0;
    if (Flags & gcTarget) {
        mask |= GL_COLOR_BUFFER_BIT;
        glClearColor(((Color >> 16) & 0xFF) / 255.0f, ((Color >> 8) & 0xFF) / 255.0f, (Color & 0xFF) / 255.0f, (Color >> 24) / 255.0f);
    }
    if (Flags & gcZBuffer) {
        mask |= GL_DEPTH_BUFFER_BIT;
        glClearDepth(Z);
        glDepthMask(GL_TRUE);
    }
    if (Flags & gcStencil) {
        mask |= GL_STENCIL_BUFFER_BIT;
        glClearStencil(static_cast<GLint>(Stencil));
    }
    if (!mask)
        return E_INVALIDARG;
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
    if (Rects.empty())
        clear(FViewport);
    for (const TRect& r : Rects)
        clear(r);
    FApplied.reset();   // the scissor and the depth mask were changed
    return S_OK;
}

HRESULT TGfxDevice::Draw(TGfxPrimitive Type, TGfxVertexFormat Format, std::uint32_t Count, const std::function<void(unsigned, int)>& Issue)
{
    if (!GfxValidPrimitive(Type) || GfxVertexCount(Type, Count) > static_cast<std::uint64_t>(INT32_MAX))
        return E_INVALIDARG;
    if (Count == 0)
        return S_OK;
    glViewport(FViewport.Left, FViewport.Top, FViewport.Width(), FViewport.Height());
    ApplyStates();
    ApplyUniforms(Format);
    Issue(PrimitiveMode(Type), static_cast<int>(GfxVertexCount(Type, Count)));
    ++FDrawCalls;
    return S_OK;
}

HRESULT TGfxDevice::DrawPrimitive(TGfxPrimitive Type, TGfxVertexBuffer& Vertices, std::uint32_t StartVertex, std::uint32_t Count)
{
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
    glBlitFramebuffer(0, 0, FBackBufferSize.Width, FBackBufferSize.Height, 0, client.Height, client.Width, 0, GL_COLOR_BUFFER_BIT,
                      same ? GL_NEAREST : GL_LINEAR);
    BindTarget(FTarget.get());
    FApplied.reset();
    return FContext->SwapBuffers() ? S_OK : GFX_S_PRESENT_OCCLUDED;
}

void TGfxDevice::Finish()
{
    glFinish();
}
