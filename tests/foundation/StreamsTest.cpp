// Reading through a buffer: the bytes are those of the source wherever the reads fall, the source is read in
// blocks, a source that grows is seen, and reading past the end or writing fails as on any stream.

#include "System.Streams.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// A memory stream that counts the reads it is asked for.
class TCountingStream final : public TStream {
public:
    explicit TCountingStream(std::vector<std::uint8_t> Bytes) : FBytes(std::move(Bytes)) {}
    std::int64_t Size() const override { return FBytes.Size(); }
    void SetSize(std::int64_t Size) override { FBytes.SetSize(Size); }
    std::int64_t Position() const override { return FBytes.Position(); }
    void Seek(std::int64_t Position) override { FBytes.Seek(Position); }
    void Read(std::span<std::uint8_t> Bytes) override
    {
        ++Reads;
        FBytes.Read(Bytes);
    }
    void Write(std::span<const std::uint8_t> Bytes) override { FBytes.Write(Bytes); }
    int Reads = 0;

private:
    TMemoryStream FBytes;
};

std::vector<std::uint8_t> Counting(size_t Count)
{
    std::vector<std::uint8_t> bytes(Count);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

} // namespace

TEST(ReadBufferStream, ReadsTheSourceInBlocksWhereverTheReadsFall)
{
    auto owned = std::make_unique<TCountingStream>(Counting(1000));
    TCountingStream& source = *owned;
    TReadBufferStream stream(std::move(owned), 64);
    std::vector<std::uint8_t> all;
    while (stream.Remaining() > 0) {   // 10 bytes at a time, across block boundaries
        std::vector<std::uint8_t> part(static_cast<size_t>(std::min<std::int64_t>(10, stream.Remaining())));
        stream.Read(part);
        all.insert(all.end(), part.begin(), part.end());
    }
    EXPECT_EQ(all, Counting(1000));
    EXPECT_EQ(source.Reads, 16);   // ceil(1000 / 64)

    stream.Seek(130);   // backwards, and a read longer than the buffer
    std::vector<std::uint8_t> long_(200);
    stream.Read(long_);
    EXPECT_EQ(long_.front(), 130);
    EXPECT_EQ(long_.back(), static_cast<std::uint8_t>(329));
    EXPECT_EQ(stream.Position(), 330);
}

TEST(ReadBufferStream, SeesAGrowingSourceAndFailsAsAStreamDoes)
{
    auto owned = std::make_unique<TCountingStream>(Counting(10));
    TCountingStream& source = *owned;
    TReadBufferStream stream(std::move(owned), 64);
    std::vector<std::uint8_t> bytes(10);
    stream.Read(bytes);
    EXPECT_THROW(stream.ReadU8(), EReadError);
    source.Seek(10);
    source.WriteU8(99);   // the file grows
    EXPECT_EQ(stream.ReadU8(), 99);
    EXPECT_EQ(stream.Size(), 11);
    EXPECT_THROW(stream.WriteU8(1), EWriteError);
    EXPECT_THROW(stream.Seek(-1), EStreamError);
}
