/*
 * Implements the queue that carries GL names from any thread to the render thread, and the
 * destructor that hands a realised resource's names to it. The constructors size each resource's
 * CPU copy from its dimensions or format before the device ever sees the resource.
 */
#include "Platform.Gfx.Resources.h"

#include <stdexcept>
#include <string>
#include <utility>

void TGfxGarbage::Retire(const TItem& Item)
{
    // Retire may run on any thread while the render thread calls Take.
    const std::lock_guard lock(FLock);
    FItems.push_back(Item);
}

std::vector<TGfxGarbage::TItem> TGfxGarbage::Take()
{
    const std::lock_guard lock(FLock);
    // Hands over the whole list and leaves an empty one under the lock. A Retire that comes after
    // this waits for the next Take.
    return std::exchange(FItems, {});
}

TGfxResource::~TGfxResource()
{
    // Generation 0 means the resource was never realised and has no names to delete. Kind tells
    // the device how to delete the names.
    if (FGeneration != 0 && FGarbage)
        FGarbage->Retire({FKind, FNames, FGeneration});
}

namespace {

// Bytes of a texture's copy; a size no driver takes is a caller's mistake, not a picture.
std::size_t PixelBytes(int Width, int Height, bool RenderTarget)
{
    // Runs inside the base-class initializer, so a bad size throws before any bytes are allocated.
    if (Width <= 0 || Height <= 0 || Width > 16384 || Height > 16384)
        throw std::invalid_argument("a texture of " + std::to_string(Width) + " × " + std::to_string(Height) + " pixels");
    // A render target gets no copy. The largest texture allowed, 16384 × 16384, takes 1073741824
    // bytes.
    return RenderTarget ? 0 : static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height) * 4;
}

} // namespace

TGfxLockedBytes TGfxCopiedResource::Lock()
{
    std::unique_lock lock(FLock);
    // The lock moves into the TGfxLockedBytes and stays held until it is destroyed, and that
    // destruction marks the bytes dirty.
    return TGfxLockedBytes(std::move(lock), FBytes, FDirty);
}

TGfxTexture::TGfxTexture(std::shared_ptr<TGfxGarbage> Garbage, int Width, int Height, TGfxFormat Format, bool RenderTarget)
    : TGfxCopiedResource(std::move(Garbage), 1, PixelBytes(Width, Height, RenderTarget)), FWidth(Width), FHeight(Height),
      FFormat(Format), FRenderTarget(RenderTarget)
{
}

TGfxTexture::TGfxTexture(std::shared_ptr<TGfxGarbage> Garbage, int Width, int Height, TGfxFormat Format, TStreamed)
    : TGfxCopiedResource(std::move(Garbage), 1, PixelBytes(Width, Height, true)), FWidth(Width), FHeight(Height),
      FFormat(Format), FRenderTarget(false), FStreamed(true)
{
}

TGfxVertexBuffer::TGfxVertexBuffer(std::shared_ptr<TGfxGarbage> Garbage, TGfxVertexFormat Format, std::uint32_t VertexCount)
    : TGfxCopiedResource(std::move(Garbage), 2, static_cast<size_t>(GfxVertexSize(Format)) * VertexCount), FFormat(Format),
      FVertexCount(VertexCount)
{
    // Exactly one of vfPosition and vfScreenPosition must be set; both or neither throws. The
    // bytes have already been allocated when this check runs.
    if (((Format & vfPosition) != 0) == ((Format & vfScreenPosition) != 0))
        throw std::invalid_argument("a vertex format needs one kind of position");
}

TGfxIndexBuffer::TGfxIndexBuffer(std::shared_ptr<TGfxGarbage> Garbage, std::uint32_t IndexCount, bool Wide)
    : TGfxCopiedResource(std::move(Garbage), 3, static_cast<size_t>(IndexCount) * (Wide ? 4 : 2)), FIndexCount(IndexCount), FWide(Wide)
{
}
