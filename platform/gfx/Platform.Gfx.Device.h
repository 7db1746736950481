#pragma once
// The graphics device of the render engine, over OpenGL 3.3 core: only what the engine calls. It draws into
// a back buffer of its creation size (a framebuffer object, so that tests and screenshots read it back),
// which Present stretches to the window's client area; a resize does not recreate it.
//
// Render thread only, apart from making resources (CreateTexture and the others take no GL call) and
// Garbage(): resources realise on first use, and the last owner may let go on any thread.

#include "Platform.Gfx.Context.h"
#include "Platform.Gfx.Picture.h"
#include "Platform.Gfx.Resources.h"
#include "Platform.Gfx.Types.h"
#include "System.Types.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>

class TGfxFixedProgram;

class TGfxDevice {
public:
    // The context must be current on the calling thread, which becomes the device's thread. Resources made
    // for an earlier device of the same owner share its garbage, and are realised again here.
    TGfxDevice(std::unique_ptr<TGfxContext> Context, TGfxSize BackBufferSize,
               std::shared_ptr<TGfxGarbage> Garbage = std::make_shared<TGfxGarbage>());
    ~TGfxDevice();
    TGfxDevice(const TGfxDevice&) = delete;
    TGfxDevice& operator=(const TGfxDevice&) = delete;

    TGfxContext& Context() noexcept { return *FContext; }
    std::string Renderer() const { return FRenderer; }
    TGfxSize BackBufferSize() const noexcept { return FBackBufferSize; }

    // ---- Resources: any thread ----
    std::shared_ptr<TGfxTexture> CreateTexture(int Width, int Height, TGfxFormat Format) const;
    std::shared_ptr<TGfxTexture> CreateRenderTarget(int Width, int Height) const;
    std::shared_ptr<TGfxVertexBuffer> CreateVertexBuffer(TGfxVertexFormat Format, std::uint32_t VertexCount) const;
    std::shared_ptr<TGfxIndexBuffer> CreateIndexBuffer(std::uint32_t IndexCount, bool Wide) const;
    const std::shared_ptr<TGfxGarbage>& Garbage() const noexcept { return FGarbage; }

    // ---- Lost contexts ----
    // S_OK; GFXERR_DEVICELOST once after a reset of the GPU; GFXERR_DEVICENOTRESET until Reset succeeds.
    HRESULT DeviceState() noexcept;
    // A new context in place of a lost one (or of a working one, to take new settings): resources realise
    // again from their CPU copies on their next use. Throws EGfxError.
    void Reset(std::unique_ptr<TGfxContext> Context);
    // What a reset of the GPU does to the context: for tests of the lost-device path.
    void MarkLost() noexcept { FLost = true; }
    // Times the context was made: a resource realised in an older one is realised again.
    std::uint64_t Generation() const noexcept { return FGeneration; }

    // ---- State ----
    void SetTransform(TGfxTransform Kind, const TGfxMatrix& Matrix) noexcept;
    const TGfxMatrix& Transform(TGfxTransform Kind) const noexcept { return FTransforms[static_cast<int>(Kind)]; }
    // Read at each draw; changes cost only what differs from the last draw.
    TGfxRenderStates& RenderStates() noexcept { return FStates; }
    TGfxSamplerState& Sampler() noexcept { return FSampler; }
    void SetLight(int Index, const TGfxLight& Light);
    void LightEnable(int Index, bool Enable);
    void SetMaterial(const TGfxMaterial& Material) noexcept { FMaterial = Material; }
    // Stage 0; nullptr: no texture. The device keeps it alive while it is set.
    void SetTexture(std::shared_ptr<TGfxTexture> Texture) noexcept { FTexture = std::move(Texture); }
    // In pixels of the current target; a new target resets it to the whole target.
    void SetViewport(const TRect& Viewport) noexcept { FViewport = Viewport; }
    const TRect& Viewport() const noexcept { return FViewport; }
    void SetScissorRect(const TRect& Rect) noexcept { FScissor = Rect; }
    // A render target, or nullptr for the back buffer.
    HRESULT SetRenderTarget(std::shared_ptr<TGfxTexture> Target);

    // ---- Drawing ----
    // Each rectangle (all of the viewport when none is given) of the target, depth or stencil.
    HRESULT Clear(std::span<const TRect> Rects, std::uint32_t Flags, TGfxColor Color, float Z, std::uint32_t Stencil);
    HRESULT DrawPrimitive(TGfxPrimitive Type, TGfxVertexBuffer& Vertices, std::uint32_t StartVertex, std::uint32_t Count);
    HRESULT DrawIndexedPrimitive(TGfxPrimitive Type, TGfxVertexBuffer& Vertices, TGfxIndexBuffer& Indices,
                                 std::int32_t BaseVertex, std::uint32_t StartIndex, std::uint32_t Count);
    // Vertices from memory, Count primitives of Format.
    HRESULT DrawPrimitiveUP(TGfxPrimitive Type, TGfxVertexFormat Format, std::uint32_t Count, std::span<const std::uint8_t> Vertices);
    // Copies and scales a rectangle between render targets (nullptr: the back buffer); null rectangles
    // mean the whole surface. Textures that are not targets may be sources.
    HRESULT StretchRect(TGfxTexture* Source, const TRect* SourceRect, TGfxTexture* Dest, const TRect* DestRect, TGfxFilter Filter);
    // What the back buffer (or Target) holds now, row 0 at the top.
    TPicture ReadBackBuffer();
    TPicture ReadTarget(TGfxTexture& Target);
    // The back buffer stretched to the window's client area, then shown. A 0 × 0 client area shows
    // nothing and is no failure. Without a window, the frame is finished and nothing is shown.
    HRESULT Present();
    // 1: presents wait for the vertical blank.
    bool SetSwapInterval(int Interval) noexcept { return FContext->SetSwapInterval(Interval); }

    std::uint64_t DrawCalls() const noexcept { return FDrawCalls; }
    // Waits until the GPU has done everything asked so far: for measurements.
    void Finish();

private:
    void CreateGLState();
    void DestroyGLState() noexcept;
    void EmptyGarbage();
    void Realise(TGfxTexture& Texture);
    void Realise(TGfxCopiedResource& Buffer, unsigned Target);
    void BindTarget(TGfxTexture* Target);
    void ApplyStates();
    void ApplyUniforms(TGfxVertexFormat Format);
    void BindVertexLayout(TGfxVertexFormat Format, std::size_t Offset);
    HRESULT Draw(TGfxPrimitive Type, TGfxVertexFormat Format, std::uint32_t Count, const std::function<void(unsigned, int)>& Issue);
    TPicture Read(int Width, int Height);

    std::unique_ptr<TGfxContext> FContext;
    std::string FRenderer;
    TGfxSize FBackBufferSize;
    std::shared_ptr<TGfxGarbage> FGarbage;
    std::uint64_t FGeneration;
    bool FLost = false;
    bool FLossReported = false;

    // GL objects of the device itself, remade with each context.
    std::unique_ptr<TGfxFixedProgram> FProgram;
    std::uint32_t FBackBuffer = 0, FBackColor = 0, FBackDepth = 0;
    std::uint32_t FVertexArray = 0, FStreamBuffer = 0;

    std::array<TGfxMatrix, 3> FTransforms{};
    TGfxRenderStates FStates;
    std::optional<TGfxRenderStates> FApplied;   // what OpenGL holds; none after a new context
    TGfxSamplerState FSampler;
    std::array<TGfxLight, GfxMaxLights> FLights{};
    std::array<bool, GfxMaxLights> FLightEnabled{};
    TGfxMaterial FMaterial;
    std::shared_ptr<TGfxTexture> FTexture;
    std::shared_ptr<TGfxTexture> FTarget;
    TRect FViewport, FScissor;
    std::uint64_t FDrawCalls = 0;
};
