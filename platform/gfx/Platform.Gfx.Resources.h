#pragma once
// Device resources as CPU-side descriptions: any thread makes them and fills them; the render thread
// realises them in OpenGL on first use, uploads what changed, and realises them again after the context
// was lost. The last owner may let go on any thread: the GL names then go to the device's garbage, which
// the render thread empties.

#include "Platform.Gfx.Types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

// What a GL name of the garbage is, and so how the device deletes it.
enum : std::uint8_t { GfxGarbageTexture = 1, GfxGarbageVertexBuffer = 2, GfxGarbageIndexBuffer = 3, GfxGarbageProgram = 4 };

// GL names whose owner is gone, waiting for the render thread. Shared by a device and what it made.
class TGfxGarbage {
public:
    struct TItem {
        std::uint8_t Kind = 0;
        std::array<std::uint32_t, 3> Names{};
        std::uint64_t Generation = 0;
    };
    void Retire(const TItem& Item);
    std::vector<TItem> Take();
    // Numbers the contexts of every device that shares this garbage, so that a resource realised by a
    // device that is gone is never taken for realised by the next one.
    std::uint64_t NextGeneration() noexcept { return ++FLastGeneration; }

private:
    std::mutex FLock;
    std::vector<TItem> FItems;
    std::atomic<std::uint64_t> FLastGeneration{0};
};

// The GL side of a resource; only the device reads and writes it, on the render thread.
class TGfxResource {
public:
    virtual ~TGfxResource();
    TGfxResource(const TGfxResource&) = delete;
    TGfxResource& operator=(const TGfxResource&) = delete;

protected:
    TGfxResource(std::shared_ptr<TGfxGarbage> Garbage, std::uint8_t Kind) : FGarbage(std::move(Garbage)), FKind(Kind) {}

private:
    friend class TGfxDevice;
    std::shared_ptr<TGfxGarbage> FGarbage;
    std::uint8_t FKind;
    std::array<std::uint32_t, 3> FNames{};
    std::uint64_t FGeneration = 0;   // of the context the names belong to; 0: not realised
};

// Bytes of a resource held under its lock while a writer fills them; the device uploads them when the
// lock is let go.
class TGfxLockedBytes {
public:
    TGfxLockedBytes(std::unique_lock<std::mutex> Lock, std::span<std::uint8_t> Bytes, bool& Dirty)
        : FLock(std::move(Lock)), FBytes(Bytes), FDirty(Dirty) {}
    ~TGfxLockedBytes() { FDirty = true; }
    TGfxLockedBytes(TGfxLockedBytes&&) = default;
    std::span<std::uint8_t> Bytes() const noexcept { return FBytes; }

private:
    std::unique_lock<std::mutex> FLock;
    std::span<std::uint8_t> FBytes;
    bool& FDirty;
};

// A resource with a CPU copy, filled under its lock and uploaded by the device when it changed.
class TGfxCopiedResource : public TGfxResource {
public:
    TGfxLockedBytes Lock();

protected:
    TGfxCopiedResource(std::shared_ptr<TGfxGarbage> Garbage, std::uint8_t Kind, std::size_t Size)
        : TGfxResource(std::move(Garbage), Kind), FBytes(Size) {}

private:
    friend class TGfxDevice;
    std::mutex FLock;
    std::vector<std::uint8_t> FBytes;
    bool FDirty = true;
};

// A 2-D texture, 32 bits a pixel, row 0 at the top. A render target has no CPU copy: what is drawn into
// it lives in OpenGL, and its depth and stencil buffer with it.
class TGfxTexture : public TGfxCopiedResource {
public:
    TGfxTexture(std::shared_ptr<TGfxGarbage> Garbage, int Width, int Height, TGfxFormat Format, bool RenderTarget);
    // A streamed texture: no CPU copy, its pixels given by TGfxDevice::UpdateStreamedTexture (video frames,
    // which come again after a lost context).
    struct TStreamed {};
    TGfxTexture(std::shared_ptr<TGfxGarbage> Garbage, int Width, int Height, TGfxFormat Format, TStreamed);

    int Width() const noexcept { return FWidth; }
    int Height() const noexcept { return FHeight; }
    TGfxFormat Format() const noexcept { return FFormat; }
    bool RenderTarget() const noexcept { return FRenderTarget; }
    bool Streamed() const noexcept { return FStreamed; }
    int Pitch() const noexcept { return FWidth * 4; }
    // Lock(): the pixels, B, G, R, A in memory; empty for a render target.

private:
    int FWidth, FHeight;
    TGfxFormat FFormat;
    bool FRenderTarget;
    bool FStreamed = false;
};

class TGfxVertexBuffer : public TGfxCopiedResource {
public:
    TGfxVertexBuffer(std::shared_ptr<TGfxGarbage> Garbage, TGfxVertexFormat Format, std::uint32_t VertexCount);

    TGfxVertexFormat Format() const noexcept { return FFormat; }
    std::uint32_t VertexCount() const noexcept { return FVertexCount; }

private:
    TGfxVertexFormat FFormat;
    std::uint32_t FVertexCount;
};

class TGfxIndexBuffer : public TGfxCopiedResource {
public:
    TGfxIndexBuffer(std::shared_ptr<TGfxGarbage> Garbage, std::uint32_t IndexCount, bool Wide);

    std::uint32_t IndexCount() const noexcept { return FIndexCount; }
    bool Wide() const noexcept { return FWide; }   // 32-bit indices, else 16-bit

private:
    std::uint32_t FIndexCount;
    bool FWide;
};
