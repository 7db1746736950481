#pragma once
// TBuffer: the bytes the communication layer carries (a client's reception buffer, the payload of a
// queued packet, the bytes of a protocol message), and the routines that copy, cut, convert and read
// byte ranges across its kinds of storage.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// The kind of storage of a buffer. The values are stored, so they keep their meaning. The OLE automation
// byte array (btSafeArray) does not exist on Linux: every operation given it raises
// Exception("Invalid Buffer Type"), as for any other unknown kind.
enum TBufferType : uint8_t { btRawBuffer = 0, btDynamicBuffer = 1, btSafeArray = 2 };

// A reference-counted byte array; its length is the size of the buffers that share it.
using TDynamicBuffer = std::vector<uint8_t>;
using PDynamicBuffer = std::shared_ptr<TDynamicBuffer>;

// A plain memory block: Size bytes from Data.
struct TRawBuffer {
    int32_t Size = 0;
    uint8_t* Data = nullptr;
};

// A buffer owns its storage or only refers to storage that belongs to somebody else. Copying a buffer
// copies the reference, never the bytes: the copy owns nothing, and a copy of a raw buffer does not follow
// a resize of its origin, nor may it outlive it. Dynamic buffers share their array, so a change through
// one, its length included, is seen through the others.
// Sizes, counts and indexes are int32_t; a negative one raises Exception naming it, unless -1 has a
// meaning for that argument. An operation that raises leaves its buffers as they were.
class TBuffer {
public:
    TBuffer() noexcept = default;               // an empty raw buffer that owns nothing
    TBuffer(const TBuffer& Other);              // Assign(Other, false)
    TBuffer(TBuffer&& Other) noexcept;          // takes Other's storage and ownership; Other is left empty
    TBuffer& operator=(const TBuffer& Other);   // Assign(Other, false)
    TBuffer& operator=(TBuffer&& Other) noexcept;
    ~TBuffer() = default;                       // releases the storage the buffer owns

    // New owned storage of BufferSize zero bytes, replacing (and releasing) what the buffer held.
    void Create(TBufferType BufferType, int32_t BufferSize);

    // Without Duplicate the buffer refers to Buffer's storage and owns nothing; a buffer given back a
    // copy of its own block keeps owning it. With Duplicate: raw, an owned copy of Buffer's bytes;
    // dynamic, an owned share of Buffer's array.
    void Assign(const TBuffer& Buffer, bool Duplicate);

    // Raw kind over the Size bytes at Data: referred to without Duplicate (the bytes are also written
    // through the buffer, and must outlive it), copied into an owned block with it.
    void Assign(const void* Data, int32_t Size, bool Duplicate);

    // Dynamic kind sharing Data (a null Data is a new empty array); owned with Duplicate.
    void Assign(PDynamicBuffer Data, bool Duplicate);

    // Releases the storage the buffer owns; it is then empty and owns nothing until created or assigned.
    void Destroy();

    // The address of the first byte; pair each call with ReleaseData. A resize moves the bytes.
    uint8_t* AcquireData();
    const uint8_t* AcquireData() const;
    void ReleaseData() const noexcept;

    bool MemAllocated() const noexcept { return FMemAllocated; }
    TBufferType BufferType() const noexcept { return FBufferType; }

private:
    friend int32_t GetBufferSize(const TBuffer& Buffer);
    friend void SetBufferSize(TBuffer& Buffer, int32_t NewSize);

    struct TFreeBlock {
        void operator()(uint8_t* Block) const noexcept { std::free(Block); }
    };

    void Swap(TBuffer& Other) noexcept;

    bool FMemAllocated = false;
    TBufferType FBufferType = btRawBuffer;
    TRawBuffer rData;                                // btRawBuffer
    std::unique_ptr<uint8_t, TFreeBlock> FRawBlock;  // the block rData points at, while owned and not empty
    PDynamicBuffer dData;                            // btDynamicBuffer
};

// The number of bytes: the raw size, or the dynamic array's length (0 without array).
int32_t GetBufferSize(const TBuffer& Buffer);

// Resizes to NewSize bytes, keeping those in front and zero-filling new ones; nothing when the size is
// already NewSize. A raw buffer that does not own its block raises
// Exception("Canno't resize unalocated raw buffer").
void SetBufferSize(TBuffer& Buffer, int32_t NewSize);

// Copies Count bytes of Source from SourceIndex (-1, or a Count past Source's end: up to the end) into
// Dest at DestIndex (-1: behind Dest's bytes). Dest grows as needed, a gap before DestIndex zero-filled.
// With Reverse the byte order is reversed, turning a little-endian field into a big-endian one and back.
// Nothing when SourceIndex is not below Source's size.
void CopyBuffer(const TBuffer& Source, TBuffer& Dest, int32_t Count, int32_t SourceIndex, int32_t DestIndex,
                bool Reverse = false);

// Cuts Count bytes (-1, or past the end: up to the end) out at Index; the bytes behind move up.
// Nothing when Index is not below the size.
void DeleteBuffer(TBuffer& Buffer, int32_t Index, int32_t Count);

// Copies Count bytes of Source from Index into Data, reversed with Reverse. When Source holds fewer, only
// those are written, at the front of Data.
void ReadBuffer(const TBuffer& Source, int32_t Index, void* Data, int32_t Count, bool Reverse = false);

// The bytes from Index, Count of them (-1, or past the end: up to the end), one char each; empty when
// Index is not below the size.
std::string BufferToString(const TBuffer& Buffer, int32_t Index = 0, int32_t Count = -1);

// Dest becomes an owned buffer of Source's kind and size with its contents: raw bytes are copied, a
// dynamic array is shared.
void CloneBuffer(const TBuffer& Source, TBuffer& Dest);

// Dest becomes an owned buffer of BufferType holding a copy of Source's bytes; CloneBuffer when Source is
// of that kind already.
void ConvertBuffer(const TBuffer& Source, TBufferType BufferType, TBuffer& Dest);
