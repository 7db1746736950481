#pragma once
// Byte streams with a position: a file (shared by readers, owned by one writer through flock) and a block of
// memory. Stored formats read and write their fields through them, little-endian, one by one.

#include "System.SysUtils.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class EStreamError : public Exception {
public:
    using Exception::Exception;
};
// "Stream read error": fewer bytes than asked for remain.
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
// The file could not be opened or created; the message names it and the reason.
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

class TStream {
public:
    virtual ~TStream() = default;
    virtual std::int64_t Size() const = 0;
    virtual void SetSize(std::int64_t Size) = 0;
    virtual std::int64_t Position() const = 0;
    virtual void Seek(std::int64_t Position) = 0;
    // Exactly Bytes.size() bytes, or EReadError.
    virtual void Read(std::span<std::uint8_t> Bytes) = 0;
    virtual void Write(std::span<const std::uint8_t> Bytes) = 0;
    // Onto the disk, for files: what was written survives a crash of the program or the machine.
    virtual void Flush() {}

    std::uint8_t ReadU8();
    std::uint16_t ReadU16();
    std::uint32_t ReadU32();
    std::uint64_t ReadU64();
    void WriteU8(std::uint8_t Value);
    void WriteU16(std::uint16_t Value);
    void WriteU32(std::uint32_t Value);
    void WriteU64(std::uint64_t Value);
    std::int64_t Remaining() const { return Size() - Position(); }
};

class TMemoryStream final : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<std::uint8_t> Bytes) : FBytes(std::move(Bytes)) {}
    std::int64_t Size() const override { return static_cast<std::int64_t>(FBytes.size()); }
    void SetSize(std::int64_t Size) override;
    std::int64_t Position() const override { return FPosition; }
    void Seek(std::int64_t Position) override;
    void Read(std::span<std::uint8_t> Bytes) override;
    void Write(std::span<const std::uint8_t> Bytes) override;
    const std::vector<std::uint8_t>& Bytes() const noexcept { return FBytes; }

private:
    std::vector<std::uint8_t> FBytes;
    std::int64_t FPosition = 0;
};

// No writer follows a symbolic link: a link planted where a file is to be written would have the writer
// change the link's target, wherever it is.
enum class TFileMode : std::uint8_t {
    Read,        // an existing file, shared with other readers
    Create,      // a new or emptied file, owned by this writer
    Update,      // an existing file, owned by this writer, kept as it is
    CreateNew,   // a file that must not exist yet: an existing one is refused, never replaced
};

class TFileStream final : public TStream {
public:
    // EFOpenError naming the file and the reason: missing, no permission, or in use ("being written" for a
    // reader, "being read or written" for a writer). A writer takes its lock before it empties the file,
    // so that it never wipes a file someone is reading.
    TFileStream(const std::string& FileName, TFileMode Mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Size() const override;
    void SetSize(std::int64_t Size) override;
    std::int64_t Position() const override { return FPosition; }
    void Seek(std::int64_t Position) override;
    void Read(std::span<std::uint8_t> Bytes) override;
    void Write(std::span<const std::uint8_t> Bytes) override;
    void Flush() override;
    const std::string& FileName() const noexcept { return FFileName; }

private:
    std::string FFileName;
    int FFd = -1;
    std::int64_t FPosition = 0;
};

// Reads another stream through a buffer, for readers that take a file apart a few bytes at a time: a
// player reads sample headers of ten bytes, and one system call each would cost more than the sample.
// Read only. Size() is the source's size as of the last refill of the buffer, so that asking it costs
// nothing; a file that grows is seen as soon as a read reaches past what was buffered.
class TReadBufferStream final : public TStream {
public:
    explicit TReadBufferStream(std::unique_ptr<TStream> Source, std::size_t BufferSize = 8 * 1024);

    std::int64_t Size() const override { return FSize; }
    void SetSize(std::int64_t Size) override;
    std::int64_t Position() const override { return FPosition; }
    void Seek(std::int64_t Position) override;
    void Read(std::span<std::uint8_t> Bytes) override;
    void Write(std::span<const std::uint8_t> Bytes) override;
    TStream& Source() const noexcept { return *FSource; }

private:
    void Fill(std::int64_t At);

    std::unique_ptr<TStream> FSource;
    std::vector<std::uint8_t> FBuffer;
    std::size_t FCapacity;
    std::int64_t FBufferStart = 0, FSize = 0, FPosition = 0;
};

