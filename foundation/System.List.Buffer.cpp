#include "System.List.Buffer.h"

#include "System.SysUtils.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <utility>

namespace {

constexpr int64_t MaxBufferSize = std::numeric_limits<int32_t>::max();

[[noreturn]] void RaiseInvalidBufferType()
{
    throw Exception("Invalid Buffer Type");
}

[[noreturn]] void RaiseCannotResize()
{
    throw Exception("Canno't resize unalocated raw buffer");
}

void CheckSize(int64_t Size)
{
    if (Size < 0 || Size > MaxBufferSize)
        throw Exception("Invalid buffer size " + std::to_string(Size));
}

void CheckCount(int32_t Count)   // -1 means "up to the end"
{
    if (Count < -1)
        throw Exception("Invalid buffer count " + std::to_string(Count));
}

void CheckIndex(int32_t Index)
{
    if (Index < 0)
        throw Exception("Invalid buffer index " + std::to_string(Index));
}

// The Count bytes from Index (< Size), cut at Size; in 64 bits, so that Index + Count cannot wrap.
int32_t CountToEnd(int32_t Size, int32_t Index, int32_t Count)
{
    if (Count == -1 || int64_t(Index) + Count > Size)
        return Size - Index;
    return Count;
}

// A zero-filled block: callers never see undefined bytes. Null for no bytes.
uint8_t* AllocateBlock(int32_t Size)
{
    if (Size == 0)
        return nullptr;
    auto* block = static_cast<uint8_t*>(std::calloc(size_t(Size), 1));
    if (!block)
        throw std::bad_alloc();
    return block;
}

bool Overlap(const uint8_t* A, size_t ASize, const uint8_t* B, size_t BSize)
{
    const std::less<const uint8_t*> below;
    return ASize > 0 && BSize > 0 && below(A, B + BSize) && below(B, A + ASize);
}

// A buffer's bytes between AcquireData and ReleaseData, released however the scope is left.
template <class Buffer>
class TAcquiredData {
public:
    explicit TAcquiredData(Buffer& B) : FBuffer(B), FData(B.AcquireData()) {}
    ~TAcquiredData() { FBuffer.ReleaseData(); }
    TAcquiredData(const TAcquiredData&) = delete;
    TAcquiredData& operator=(const TAcquiredData&) = delete;

    auto* Data() const noexcept { return FData; }

private:
    Buffer& FBuffer;
    decltype(std::declval<Buffer&>().AcquireData()) FData;
};

} // namespace

TBuffer::TBuffer(const TBuffer& Other)
{
    Assign(Other, false);
}

TBuffer::TBuffer(TBuffer&& Other) noexcept
{
    Swap(Other);
}

TBuffer& TBuffer::operator=(const TBuffer& Other)
{
    Assign(Other, false);
    return *this;
}

TBuffer& TBuffer::operator=(TBuffer&& Other) noexcept
{
    TBuffer taken(std::move(Other));
    Swap(taken);
    return *this;
}

void TBuffer::Swap(TBuffer& Other) noexcept
{
    std::swap(FMemAllocated, Other.FMemAllocated);
    std::swap(FBufferType, Other.FBufferType);
    std::swap(rData, Other.rData);
    std::swap(FRawBlock, Other.FRawBlock);
    std::swap(dData, Other.dData);
}

// Create and Assign build the new state aside and swap it in: what the buffer owned is released only
// once the new storage exists, and a source that lives in that storage is read before it goes.
void TBuffer::Create(TBufferType BufferType, int32_t BufferSize)
{
    CheckSize(BufferSize);
    TBuffer created;
    created.FMemAllocated = true;
    created.FBufferType = BufferType;
    switch (BufferType) {
    case btRawBuffer:
        created.FRawBlock.reset(AllocateBlock(BufferSize));
        created.rData = {BufferSize, created.FRawBlock.get()};
        break;
    case btDynamicBuffer:
        created.dData = std::make_shared<TDynamicBuffer>(size_t(BufferSize));
        break;
    default:
        RaiseInvalidBufferType();
    }
    Swap(created);
}

void TBuffer::Assign(const TBuffer& Buffer, bool Duplicate)
{
    if (Duplicate) {
        switch (Buffer.FBufferType) {
        case btRawBuffer:
            Assign(Buffer.rData.Data, Buffer.rData.Size, true);
            return;
        case btDynamicBuffer:
            Assign(Buffer.dData, true);
            return;
        default:
            RaiseInvalidBufferType();
        }
    }
    // Referring to its own block would free it under the reference.
    if (FRawBlock && Buffer.FBufferType == btRawBuffer && Buffer.rData.Data == FRawBlock.get())
        return;
    TBuffer reference;
    reference.FBufferType = Buffer.FBufferType;
    reference.rData = Buffer.rData;
    reference.dData = Buffer.dData;
    Swap(reference);
}

void TBuffer::Assign(const void* Data, int32_t Size, bool Duplicate)
{
    CheckSize(Size);
    if (!Data && Size > 0)
        throw Exception("Invalid buffer data: no address for " + std::to_string(Size) + " bytes");
    TBuffer assigned;
    if (Duplicate) {
        assigned.FMemAllocated = true;
        assigned.FRawBlock.reset(AllocateBlock(Size));
        if (Size > 0)
            std::memcpy(assigned.FRawBlock.get(), Data, size_t(Size));
        assigned.rData = {Size, assigned.FRawBlock.get()};
    } else {
        // Not owned: the bytes belong to the caller, who decides whether they may be written.
        assigned.rData = {Size, static_cast<uint8_t*>(const_cast<void*>(Data))};
    }
    Swap(assigned);
}

void TBuffer::Assign(PDynamicBuffer Data, bool Duplicate)
{
    TBuffer assigned;
    assigned.FMemAllocated = Duplicate;
    assigned.FBufferType = btDynamicBuffer;
    assigned.dData = Data ? std::move(Data) : std::make_shared<TDynamicBuffer>();
    Swap(assigned);
}

void TBuffer::Destroy()
{
    if (FBufferType != btRawBuffer && FBufferType != btDynamicBuffer)
        RaiseInvalidBufferType();
    FRawBlock.reset();
    rData = {};
    dData.reset();
    FMemAllocated = false;
}

uint8_t* TBuffer::AcquireData()
{
    switch (FBufferType) {
    case btRawBuffer:
        return rData.Data;
    case btDynamicBuffer:
        return dData ? dData->data() : nullptr;
    default:
        RaiseInvalidBufferType();
    }
}

const uint8_t* TBuffer::AcquireData() const
{
    return const_cast<TBuffer*>(this)->AcquireData();
}

void TBuffer::ReleaseData() const noexcept
{
    // Raw and dynamic storage are not locked while acquired: nothing to undo.
}

int32_t GetBufferSize(const TBuffer& Buffer)
{
    switch (Buffer.FBufferType) {
    case btRawBuffer:
        return Buffer.rData.Size;
    case btDynamicBuffer:
        if (!Buffer.dData)
            return 0;
        // A shared array may have been grown by its other holders beyond what an int32_t counts.
        if (Buffer.dData->size() > size_t(MaxBufferSize))
            throw Exception("Invalid buffer size " + std::to_string(Buffer.dData->size()));
        return int32_t(Buffer.dData->size());
    default:
        RaiseInvalidBufferType();
    }
}

void SetBufferSize(TBuffer& Buffer, int32_t NewSize)
{
    CheckSize(NewSize);
    const int32_t oldSize = GetBufferSize(Buffer);
    if (oldSize == NewSize)
        return;
    if (Buffer.FBufferType == btDynamicBuffer) {
        if (!Buffer.dData) {
            // A destroyed dynamic buffer takes a new array of its own.
            Buffer.dData = std::make_shared<TDynamicBuffer>(size_t(NewSize));
            Buffer.FMemAllocated = true;
        } else {
            Buffer.dData->resize(size_t(NewSize));   // new bytes are zero; on failure nothing changes
        }
        return;
    }
    if (!Buffer.FMemAllocated)
        RaiseCannotResize();
    if (NewSize == 0) {
        Buffer.FRawBlock.reset();
        Buffer.rData = {};
        return;
    }
    auto* block = static_cast<uint8_t*>(std::realloc(Buffer.FRawBlock.get(), size_t(NewSize)));
    if (!block) {
        // The old block is untouched; when shrinking it is still big enough, so shrinking never fails.
        if (NewSize > oldSize)
            throw std::bad_alloc();
        Buffer.rData.Size = NewSize;
        return;
    }
    (void)Buffer.FRawBlock.release();   // realloc has already freed or kept it
    Buffer.FRawBlock.reset(block);
    if (NewSize > oldSize)
        std::memset(block + oldSize, 0, size_t(NewSize - oldSize));
    Buffer.rData = {NewSize, block};
}

void CopyBuffer(const TBuffer& Source, TBuffer& Dest, int32_t Count, int32_t SourceIndex, int32_t DestIndex,
                bool Reverse)
{
    CheckCount(Count);
    CheckIndex(SourceIndex);
    if (DestIndex != -1)
        CheckIndex(DestIndex);
    const int32_t sourceSize = GetBufferSize(Source);
    if (SourceIndex >= sourceSize)
        return;
    Count = CountToEnd(sourceSize, SourceIndex, Count);
    if (Count == 0)
        return;
    const int32_t destSize = GetBufferSize(Dest);
    if (DestIndex == -1)
        DestIndex = destSize;
    const int64_t destEnd = int64_t(DestIndex) + Count;
    CheckSize(destEnd);

    // Source's bytes are set aside when they lie in Dest's storage and Dest must grow: a non-owning copy
    // of Dest keeps pointing at the block that the resize frees.
    std::vector<uint8_t> staged;
    if (destSize < destEnd) {
        if (&Source != &Dest) {
            TAcquiredData from(Source);
            TAcquiredData to(Dest);
            if (Overlap(from.Data() + SourceIndex, size_t(Count), to.Data(), size_t(destSize)))
                staged.assign(from.Data() + SourceIndex, from.Data() + SourceIndex + Count);
        }
        SetBufferSize(Dest, int32_t(destEnd));
    }

    TAcquiredData from(Source);
    TAcquiredData to(Dest);
    const uint8_t* bytes = staged.empty() ? from.Data() + SourceIndex : staged.data();
    uint8_t* into = to.Data() + DestIndex;
    // Moved first and reversed where it landed: right even when both ranges share bytes.
    std::memmove(into, bytes, size_t(Count));
    if (Reverse)
        std::reverse(into, into + Count);
}

void DeleteBuffer(TBuffer& Buffer, int32_t Index, int32_t Count)
{
    CheckIndex(Index);
    CheckCount(Count);
    if (Count == 0)
        return;
    const int32_t size = GetBufferSize(Buffer);
    if (Index >= size)
        return;
    Count = CountToEnd(size, Index, Count);
    // Refused before any byte moves, so that the buffer stays as it was.
    if (Buffer.BufferType() == btRawBuffer && !Buffer.MemAllocated())
        RaiseCannotResize();
    {
        TAcquiredData bytes(Buffer);
        std::memmove(bytes.Data() + Index, bytes.Data() + Index + Count, size_t(size - Index - Count));
    }
    SetBufferSize(Buffer, size - Count);   // shrinking an owned or dynamic buffer does not fail
}

void ReadBuffer(const TBuffer& Source, int32_t Index, void* Data, int32_t Count, bool Reverse)
{
    CheckIndex(Index);
    if (Count < 0)   // Data's length: -1 has no meaning here
        throw Exception("Invalid buffer count " + std::to_string(Count));
    if (Count == 0)
        return;
    TBuffer into;
    into.Assign(Data, Count, false);
    CopyBuffer(Source, into, Count, Index, 0, Reverse);
}

std::string BufferToString(const TBuffer& Buffer, int32_t Index, int32_t Count)
{
    CheckIndex(Index);
    CheckCount(Count);
    const int32_t size = GetBufferSize(Buffer);
    if (Index >= size)
        return {};
    Count = CountToEnd(size, Index, Count);
    TAcquiredData bytes(Buffer);
    return std::string(reinterpret_cast<const char*>(bytes.Data()) + Index, size_t(Count));
}

void CloneBuffer(const TBuffer& Source, TBuffer& Dest)
{
    Dest.Assign(Source, true);
}

void ConvertBuffer(const TBuffer& Source, TBufferType BufferType, TBuffer& Dest)
{
    if (Source.BufferType() == BufferType) {
        CloneBuffer(Source, Dest);
        return;
    }
    // Built aside: Dest may be Source itself or hold its bytes.
    TBuffer converted;
    converted.Create(BufferType, GetBufferSize(Source));
    CopyBuffer(Source, converted, -1, 0, 0);
    Dest = std::move(converted);
}
