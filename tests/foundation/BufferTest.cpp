/*
 * Tests TBuffer and its free functions over both buffer kinds, raw and dynamic. The free functions
 * copy, read, delete and convert byte ranges. Every test builds owned buffers through Make and
 * reads them back through Contents, pairing each AcquireData with a ReleaseData. The tests check
 * range rules: -1 as a count or destination index, clipping at the end, zero-filled gaps, and
 * overlap between source and destination. They also check ownership: a plain copy of a TBuffer
 * refers to the bytes, Assign with true duplicates them, and a dynamic buffer's array is shared
 * with every holder. Bad sizes, indexes, counts or kinds throw an Exception whose message is
 * checked, and the buffer is left unchanged.
 */
#include "System.List.Buffer.h"

#include "System.SysUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <limits>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The largest int32_t, used to check that index plus count is computed without wrapping.
constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();
// Each table-driven test runs once per kind, so raw and dynamic buffers must behave alike.
constexpr TBufferType BothKinds[] = {btRawBuffer, btDynamicBuffer};

// An owned buffer of the given kind holding Values.
TBuffer Make(TBufferType Kind, const Bytes& Values)
{
    TBuffer b;
    // Create allocates Values.size() bytes; the copy below fills them.
    b.Create(Kind, int32_t(Values.size()));
    // AcquireData gives direct access to the block; ReleaseData must follow before the buffer is
    // used again.
    uint8_t* data = b.AcquireData();
    std::copy(Values.begin(), Values.end(), data);
    b.ReleaseData();
    return b;
}

Bytes Contents(const TBuffer& B)
{
    const uint8_t* data = B.AcquireData();
    // GetBufferSize bounds the copy, so Contents shows the logical size, not the size of the block
    // behind it.
    Bytes bytes(data, data + GetBufferSize(B));
    B.ReleaseData();
    return bytes;
}

// The message of the Exception that Call raises; "none" when it raises nothing.
std::string ErrorOf(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "none";
}

// Names the kind in failure messages so that a failing combination can be identified.
const char* KindName(TBufferType Kind)
{
    return Kind == btRawBuffer ? "raw" : "dynamic";
}

} // namespace

// In a case, count -1 means up to the end of the source, and destIndex -1 means the end of the
// destination. reverse writes the range back to front. For example, {3, 1, 1, true} takes 2, 3, 4,
// reverses it to 4, 3, 2 and writes it from index 1, so the destination grows from 2 to 4 bytes.
TEST(CopyBuffer, PlacesTheRangeAndGrowsTheDestinationOnlyAsFarAsNeeded)
{
    // Source 01 02 03 04 into destination AA BB.
    struct Case {
        // count and sourceIndex are clipped to the source, so a Count or SourceIndex past its end
        // gives fewer or no bytes instead of an error.
        int32_t count, sourceIndex, destIndex;
        bool reverse;
        Bytes dest;
    } cases[] = {
        {-1, 0, -1, false, {0xAA, 0xBB, 1, 2, 3, 4}},   // append: grows by exactly Count
        {2, 1, -1, false, {0xAA, 0xBB, 2, 3}},
        {-1, 0, 0, true, {4, 3, 2, 1}},
        {3, 1, 1, true, {0xAA, 4, 3, 2}},
        {1, 3, 0, false, {4, 0xBB}},                    // fits: no growth
        {2, 0, 4, false, {0xAA, 0xBB, 0, 0, 1, 2}},     // the gap is zero
        {9, 2, 0, false, {3, 4}},                       // a Count past the end stops there
        {MaxInt, 2, 0, false, {3, 4}},                  // SourceIndex + Count does not wrap
        {0, 0, 0, false, {0xAA, 0xBB}},
        {-1, 4, 0, false, {0xAA, 0xBB}},                // SourceIndex at the end: nothing
        {-1, MaxInt, -1, false, {0xAA, 0xBB}},
    };
    // All 4 pairings of source and destination kinds run every case.
    for (TBufferType from : BothKinds)
        for (TBufferType to : BothKinds)
            for (const Case& c : cases) {
                const TBuffer source = Make(from, {1, 2, 3, 4});
                TBuffer dest = Make(to, {0xAA, 0xBB});
                CopyBuffer(source, dest, c.count, c.sourceIndex, c.destIndex, c.reverse);
                EXPECT_EQ(Contents(dest), c.dest) << KindName(from) << " to " << KindName(to) << ", count "
                                                  << c.count << " from " << c.sourceIndex << " to "
                                                  << c.destIndex << (c.reverse ? " reversed" : "");
                // CopyBuffer only reads its source, whatever the kinds.
                EXPECT_EQ(Contents(source), Bytes({1, 2, 3, 4}));
            }
}

// Shrinking keeps the old 0xFF bytes in the block, but the gap between the old end 2 and the
// destination index 6 must still read 0, 0, 0, 0.
TEST(CopyBuffer, ZeroFillsTheGapEvenWhereOldBytesLay)
{
    for (TBufferType kind : BothKinds) {
        TBuffer dest = Make(kind, Bytes(8, 0xFF));
        SetBufferSize(dest, 2);   // the block keeps its old bytes behind the new end
        CopyBuffer(Make(btRawBuffer, {1}), dest, -1, 0, 6);
        // The result is 7 bytes: the 2 kept, 4 zeros, then the copied 1.
        EXPECT_EQ(Contents(dest), Bytes({0xFF, 0xFF, 0, 0, 0, 0, 1})) << KindName(kind);
    }
}

// The source and destination are the same buffer here, or share its block, so the copy must take
// the bytes it needs before writing or reallocating.
TEST(CopyBuffer, ReadsItsSourceBeforeOverwritingOrMovingIt)
{
    for (TBufferType kind : BothKinds) {
        TBuffer b = Make(kind, {1, 2, 3, 4});
        // A reversed copy of a buffer onto itself at index 0 must not read bytes it has already
        // overwritten.
        CopyBuffer(b, b, -1, 0, 0, true);
        EXPECT_EQ(Contents(b), Bytes({4, 3, 2, 1})) << KindName(kind);
        // The view still points at the block that growing b replaces.
        const TBuffer view = b;
        // Appending all 4 bytes makes b grow to 8 while the view still holds the old block.
        CopyBuffer(view, b, -1, 0, -1);
        EXPECT_EQ(Contents(b), Bytes({4, 3, 2, 1, 4, 3, 2, 1})) << KindName(kind);
    }
}

// ReadBuffer copies bytes starting at an index into a plain array, optionally back to front.
TEST(ReadBuffer, ReversesAFieldAndWritesNoMoreThanTheSourceHolds)
{
    const TBuffer source = Make(btDynamicBuffer, {0x00, 0x12, 0x34, 0x56, 0x78});
    uint8_t field[4] = {};
    // Bytes 1 to 4 are 12 34 56 78; reversed they fill the field as 78 56 34 12.
    ReadBuffer(source, 1, field, 4, true);
    EXPECT_EQ(Bytes(field, field + 4), Bytes({0x78, 0x56, 0x34, 0x12}));

    uint8_t tail[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Only 2 bytes remain from index 3, so the last 2 array bytes keep 0xEE.
    ReadBuffer(source, 3, tail, 4);
    EXPECT_EQ(Bytes(tail, tail + 4), Bytes({0x56, 0x78, 0xEE, 0xEE}));
    // A zero count never touches the destination pointer, so null is accepted.
    ReadBuffer(source, 0, nullptr, 0);
}

// A count of -1 or past the end deletes to the end. An index at or past the end deletes nothing,
// without an error.
TEST(DeleteBuffer, CutsTheRangeAndMovesTheTailUp)
{
    struct Case {
        // For example, {1, 2} removes 2 and 3 from 1 2 3 4 5 and moves 4 and 5 up, leaving 1, 4,
        // 5.
        int32_t index, count;
        Bytes left;
    } cases[] = {
        {1, 2, {1, 4, 5}},     {3, 9, {1, 2, 3}},       {1, -1, {1}},
        {2, MaxInt, {1, 2}},   {0, 5, {}},              {5, 1, {1, 2, 3, 4, 5}},
        {9, -1, {1, 2, 3, 4, 5}}, {0, 0, {1, 2, 3, 4, 5}},
    };
    for (TBufferType kind : BothKinds)
        for (const Case& c : cases) {
            TBuffer b = Make(kind, {1, 2, 3, 4, 5});
            DeleteBuffer(b, c.index, c.count);
            EXPECT_EQ(Contents(b), c.left) << KindName(kind) << " " << c.index << " " << c.count;
        }
}

// Each byte becomes one char, including 0 and 0xFF, so the expected strings that hold a 0 are
// built with an explicit length.
TEST(BufferToString, GivesOneCharPerByteFromIndex)
{
    const TBuffer b = Make(btRawBuffer, {'A', 0, 'B', 0xFF});
    struct Case {
        int32_t index, count;
        std::string text;
    } cases[] = {
        {0, -1, std::string("A\0B\xFF", 4)}, {2, -1, "B\xFF"}, {1, 2, std::string("\0B", 2)},
        {3, MaxInt, "\xFF"}, {1, 0, ""}, {4, -1, ""}, {MaxInt, 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BufferToString(b, c.index, c.count), c.text) << c.index << " " << c.count;
    // A default TBuffer and an empty dynamic buffer both give an empty string.
    EXPECT_EQ(BufferToString(TBuffer()), "");
    EXPECT_EQ(BufferToString(Make(btDynamicBuffer, {})), "");
}

// Assign with false makes b refer to the caller's block without owning it. Writes inside the size
// go straight to that block, and any change of size throws.
TEST(RawBuffer, NotOwningItsBlockAcceptsItsOwnSizeAndRefusesAnyOther)
{
    uint8_t block[3] = {1, 2, 3};
    TBuffer b;
    b.Assign(block, 3, false);
    // Setting the size it already has is not a resize, so no exception is raised.
    SetBufferSize(b, 3);
    const TBuffer source = Make(btRawBuffer, {7, 8});
    // Index 1 plus 2 bytes ends at 3, which is within the size.
    CopyBuffer(source, b, -1, 0, 1);   // fits: written through to the caller's block
    EXPECT_EQ(Bytes(block, block + 3), Bytes({1, 7, 8}));

    // Each call would change the size: growing to 4, shrinking to 0, a copy ending at 4, or a
    // delete to 2 bytes.
    const std::function<void()> resizes[] = {
        [&] { SetBufferSize(b, 4); },
        [&] { SetBufferSize(b, 0); },
        [&] { CopyBuffer(source, b, -1, 0, 2); },
        [&] { DeleteBuffer(b, 0, 1); },
    };
    // After each refusal, size, block pointer and contents must be exactly as before.
    for (const auto& resize : resizes) {
        EXPECT_EQ(ErrorOf(resize), "Canno't resize unalocated raw buffer");
        EXPECT_EQ(GetBufferSize(b), 3);
        EXPECT_EQ(b.AcquireData(), block);
        EXPECT_EQ(Bytes(block, block + 3), Bytes({1, 7, 8}));
    }
}

TEST(TBuffer, ACopyRefersToTheBytesAndItsDestroyLeavesThemToTheOwner)
{
    TBuffer owner = Make(btRawBuffer, {1, 2, 3});
    {
        TBuffer copy;
        // false makes copy refer to owner's block instead of duplicating it.
        copy.Assign(owner, false);
        EXPECT_FALSE(copy.MemAllocated());
        EXPECT_EQ(copy.AcquireData(), owner.AcquireData());
        // Destroy on a non-owner drops its reference and size but leaves the block alone.
        copy.Destroy();
        EXPECT_EQ(GetBufferSize(copy), 0);
        // Copy construction also yields a non-owning reference, so its destruction must not
        // release owner's block.
        const TBuffer scoped = owner;   // released at the end of the scope
    }
    EXPECT_TRUE(owner.MemAllocated());
    EXPECT_EQ(Contents(owner), Bytes({1, 2, 3}));

    TBuffer duplicate;
    // true duplicates the bytes into a block of its own, so writing to it leaves owner unchanged.
    duplicate.Assign(owner, true);
    duplicate.AcquireData()[0] = 9;
    EXPECT_TRUE(duplicate.MemAllocated());
    EXPECT_EQ(Contents(owner), Bytes({1, 2, 3}));

    // A buffer given back a reference to its own block keeps owning it.
    const TBuffer view = owner;
    // Assigning a reference to owner's own block must not drop ownership and then lose or release
    // the block.
    owner = view;
    EXPECT_TRUE(owner.MemAllocated());
    EXPECT_EQ(Contents(owner), Bytes({1, 2, 3}));

    // Moving hands ownership to moved and leaves owner without any.
    const TBuffer moved = std::move(owner);
    EXPECT_TRUE(moved.MemAllocated());
    EXPECT_FALSE(owner.MemAllocated());
    EXPECT_EQ(Contents(moved), Bytes({1, 2, 3}));
}

// Create on a buffer that owns a block must release that block, then allocate a zero-filled one of
// the given kind.
TEST(TBuffer, CreateReleasesWhatTheBufferOwnedAndZeroFills)
{
    // LeakSanitizer reports the blocks that are overwritten without being released.
    TBuffer b = Make(btRawBuffer, Bytes(64, 0xFF));
    // Raw to dynamic and back again checks the release in both directions.
    for (TBufferType kind : {btRawBuffer, btDynamicBuffer, btRawBuffer}) {
        b.Create(kind, 16);
        EXPECT_EQ(b.BufferType(), kind);
        EXPECT_TRUE(b.MemAllocated());
        EXPECT_EQ(Contents(b), Bytes(16, 0)) << KindName(kind);
        // Marks the last byte so that the next Create shows it zero-fills a new block instead of
        // keeping these bytes.
        b.AcquireData()[15] = 0xFF;
    }
    // Assign with true copies the 3 bytes into an owned block.
    b.Assign("abc", 3, true);
    EXPECT_EQ(BufferToString(b), "abc");
}

// A dynamic buffer holds its bytes through a shared pointer. Cloning, converting to the same kind
// and copying all share one array, so a change by any holder shows in all, and destroying one
// holder leaves the rest intact.
TEST(DynamicBuffer, SharesItsBytesWithEveryHolder)
{
    const PDynamicBuffer array = std::make_shared<TDynamicBuffer>(TDynamicBuffer{1, 2, 3});
    TBuffer a;
    // Holds the caller's array.
    a.Assign(array, true);
    TBuffer clone;
    CloneBuffer(a, clone);
    TBuffer sameKind;
    // Converting to the kind the buffer already has shares the array instead of copying it.
    ConvertBuffer(a, btDynamicBuffer, sameKind);
    const TBuffer reference = a;
    EXPECT_TRUE(clone.MemAllocated());
    EXPECT_EQ(clone.BufferType(), btDynamicBuffer);

    (*array)[0] = 9;
    // Resizing through clone grows the shared array, so every holder sees 4 bytes.
    SetBufferSize(clone, 4);
    for (const TBuffer* holder : std::initializer_list<const TBuffer*>{&a, &clone, &sameKind, &reference})
        EXPECT_EQ(Contents(*holder), Bytes({9, 2, 3, 0}));

    // The array is still held by clone, sameKind and reference, so destroying a leaves it alive.
    a.Destroy();
    EXPECT_EQ(Contents(clone), Bytes({9, 2, 3, 0}));
}

// Converting to the other kind always copies, so later writes to the source do not reach the
// result.
TEST(ConvertBuffer, CopiesTheBytesIntoAnOwnedBufferOfTheOtherKind)
{
    for (TBufferType kind : BothKinds) {
        const TBufferType other = kind == btRawBuffer ? btDynamicBuffer : btRawBuffer;
        TBuffer source = Make(kind, {1, 2, 3});
        TBuffer converted;
        ConvertBuffer(source, other, converted);
        source.AcquireData()[0] = 9;
        EXPECT_EQ(converted.BufferType(), other);
        EXPECT_TRUE(converted.MemAllocated());
        EXPECT_EQ(Contents(converted), Bytes({1, 2, 3})) << KindName(kind);

        // The destination may be the source itself; its kind changes and its bytes are kept.
        ConvertBuffer(source, other, source);   // in place
        EXPECT_EQ(source.BufferType(), other);
        EXPECT_EQ(Contents(source), Bytes({9, 2, 3})) << KindName(kind);
    }
}

// Each case throws and must leave b with its kind, ownership and bytes untouched.
TEST(TBuffer, RejectsNegativeValuesAndUnknownKindsAndStaysUnchanged)
{
    TBuffer b = Make(btRawBuffer, {1, 2, 3});
    const TBuffer source = Make(btRawBuffer, {7, 8});
    uint8_t out[4] = {};
    struct Case {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { b.Create(btRawBuffer, -1); }, "Invalid buffer size -1"},
        {[&] { b.Assign(out, -3, true); }, "Invalid buffer size -3"},
        {[&] { SetBufferSize(b, -2); }, "Invalid buffer size -2"},
        {[&] { CopyBuffer(source, b, -5, 0, 0); }, "Invalid buffer count -5"},
        {[&] { CopyBuffer(source, b, -1, -1, 0); }, "Invalid buffer index -1"},
        {[&] { CopyBuffer(source, b, -1, 0, -2); }, "Invalid buffer index -2"},
        {[&] { CopyBuffer(source, b, -1, 0, MaxInt); }, "Invalid buffer size 2147483649"},
        {[&] { DeleteBuffer(b, -1, 1); }, "Invalid buffer index -1"},
        {[&] { DeleteBuffer(b, 0, -2); }, "Invalid buffer count -2"},
        {[&] { ReadBuffer(b, 0, out, -1); }, "Invalid buffer count -1"},
        {[&] { ReadBuffer(b, -6, out, 1); }, "Invalid buffer index -6"},
        {[&] { BufferToString(b, -4, 1); }, "Invalid buffer index -4"},
        {[&] { BufferToString(b, 0, -7); }, "Invalid buffer count -7"},
        {[&] { b.Create(btSafeArray, 4); }, "Invalid Buffer Type"},
        {[&] { b.Create(TBufferType(3), 4); }, "Invalid Buffer Type"},
        {[&] { ConvertBuffer(source, btSafeArray, b); }, "Invalid Buffer Type"},
    };
    // Cases run in order against the same b, so any case that changed b would also break the
    // checks of the cases after it.
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(c.call), c.message);
        // The index MaxInt plus the 2 bytes copied is 2147483649, past int32_t, and the message
        // reports that full value instead of a wrapped one.
        EXPECT_EQ(b.BufferType(), btRawBuffer);
        EXPECT_TRUE(b.MemAllocated());
        EXPECT_EQ(Contents(b), Bytes({1, 2, 3})) << c.message;
    }
}
