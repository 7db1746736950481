#include "Platform.Gfx.Resources.h"

#include <stdexcept>
#include <string>
#include <utility>

void TGfxGarbage::Retire(const TItem& Item)
{
    const std::lock_guard lock(FLock);
    FItems.push_back(Item);
}

std::vector<TGfxGarbage::TItem> TGfxGarbage::Take()
{
    const std::lock_guard lock(FLock);
    return std::exchange(FItems, {});
}

TGfxResource::~TGfxResource()
{
    if (FGeneration != 0 && FGarbage)
        FGarbage->Retire({FKind, FNames, FGeneration});
}

namespace {

void CheckSize(long long Width, long long Height)
{
    // The largest texture any current driver takes; larger is a caller's mistake, not a picture.
    if (Width <= 0 || Height <= 0 || Width > 16384 || Height > 16384)
        throw std::invalid_argument("a texture of " + std::to_string(Width) + " × " + std::to_string(Height) + " pixels");
}

} // namespace

TGfxTexture::TGfxTexture(std::shared_ptr<TGfxGarbage> Garbage, int Width, int Height, TGfxFormat Format, bool RenderTarget)
    : TGfxResource(std::move(Garbage), 1), FWidth(Width), FHeight(Height), FFormat(Format), FRenderTarget(RenderTarget)
{
    CheckSize(Width, Height);
    if (!RenderTarget)
        FPixels.resize(static_cast<size_t>(Width) * static_cast<size_t>(Height) * 4);
}

TGfxLockedBytes TGfxTexture::Lock()
{
    std::unique_lock lock(FLock);
    return TGfxLockedBytes(std::move(lock), FPixels, FDirty);
}

TGfxLockedBytes TGfxBuffer::Lock()
{
    std::unique_lock lock(FLock);
    return TGfxLockedBytes(std::move(lock), FBytes, FDirty);
}

TGfxVertexBuffer::TGfxVertexBuffer(std::shared_ptr<TGfxGarbage> Garbage, TGfxVertexFormat Format, std::uint32_t VertexCount)
    : TGfxBuffer(std::move(Garbage), 2, static_cast<size_t>(GfxVertexSize(Format)) * VertexCount), FFormat(Format),
      FVertexCount(VertexCount)
{
    if (((Format & vfPosition) != 0) == ((Format & vfScreenPosition) != 0))
        throw std::invalid_argument("a vertex format needs one kind of position");
}

TGfxIndexBuffer::TGfxIndexBuffer(std::shared_ptr<TGfxGarbage> Garbage, std::uint32_t IndexCount, bool Wide)
    : TGfxBuffer(std::move(Garbage), 3, static_cast<size_t>(IndexCount) * (Wide ? 4 : 2)), FIndexCount(IndexCount), FWide(Wide)
{
}
