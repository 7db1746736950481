/*
 * Implements the streams declared in the header. The base class builds its little-endian integers
 * from Read and Write alone, so they work on every stream. The memory stream grows its vector as
 * it is written. The file stream keeps its own position and passes it to pread and pwrite; it
 * never uses the descriptor's offset, and it locks the file with flock when it is opened. The
 * buffered reader keeps one window of its source and refills it whenever a read falls outside.
 */
#include "System.Streams.h"

#include "System.Format.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// ---------------------------------------------------------------------------------------------------
// Fields

std::uint8_t TStream::ReadU8()
{
    std::uint8_t b[1];
    Read(b);
    return b[0];
}

std::uint16_t TStream::ReadU16()
{
    std::uint8_t b[2];
    Read(b);
    // Low byte first: bytes 0x34 0x12 give 0x1234.
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint32_t TStream::ReadU32()
{
    std::uint8_t b[4];
    Read(b);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

std::uint64_t TStream::ReadU64()
{
    // The low half is read in its own statement: the operands of | are evaluated in no fixed
    // order, so two ReadU32 calls in one expression could take the halves swapped.
    const std::uint64_t low = ReadU32();
    return low | std::uint64_t{ReadU32()} << 32;
}

void TStream::WriteU8(std::uint8_t Value)
{
    const std::uint8_t b[1] = {Value};
    Write(b);
}

void TStream::WriteU16(std::uint16_t Value)
{
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(Value), static_cast<std::uint8_t>(Value >> 8)};
    Write(b);
}

void TStream::WriteU32(std::uint32_t Value)
{
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint8_t>(Value >> (8 * i));
    Write(b);
}

void TStream::WriteU64(std::uint64_t Value)
{
    WriteU32(static_cast<std::uint32_t>(Value));
    WriteU32(static_cast<std::uint32_t>(Value >> 32));
}

// ---------------------------------------------------------------------------------------------------
// Memory

void TMemoryStream::SetSize(std::int64_t Size)
{
    FBytes.resize(static_cast<size_t>(std::max<std::int64_t>(0, Size)));
    // Shrinking below the position pulls the position back to the new end.
    FPosition = std::min(FPosition, this->Size());
}

void TMemoryStream::Seek(std::int64_t Position)
{
    if (Position < 0)
        throw EStreamError("Invalid stream position");
    // A position past the end is allowed; a Write there resizes the vector, which fills the gap
    // with zero bytes.
    FPosition = Position;
}

void TMemoryStream::Read(std::span<std::uint8_t> Bytes)
{
    // Throws before copying anything, so a short read takes no bytes and leaves the position where
    // it was.
    if (FPosition > Size() || static_cast<std::int64_t>(Bytes.size()) > Size() - FPosition)
        throw EReadError("Stream read error");
    std::copy_n(FBytes.begin() + FPosition, Bytes.size(), Bytes.begin());
    FPosition += static_cast<std::int64_t>(Bytes.size());
}

void TMemoryStream::Write(std::span<const std::uint8_t> Bytes)
{
    const auto end = FPosition + static_cast<std::int64_t>(Bytes.size());
    if (end > Size())
        FBytes.resize(static_cast<size_t>(end));
    std::copy(Bytes.begin(), Bytes.end(), FBytes.begin() + FPosition);
    FPosition = end;
}

// ---------------------------------------------------------------------------------------------------
// Files

namespace {

std::string OpenErrorText(const std::string& FileName, int Error, TFileMode Mode)
{
    // EWOULDBLOCK comes from the non-blocking flock finding the file locked by someone else.
    if (Error == EWOULDBLOCK)
        return Format("File \"%s\" is %s by another program", FileName,
                      Mode == TFileMode::Read ? "being written" : "being read or written");
    const bool creating = Mode == TFileMode::Create || Mode == TFileMode::CreateNew;
    // ELOOP here comes from O_NOFOLLOW refusing a symbolic link as the last part of the path.
    if (creating && Error == ELOOP)
        return Format("Cannot create file \"%s\". It is a symbolic link, which is never written through", FileName);
    return Format(creating ? "Cannot create file \"%s\". %s" : "Cannot open file \"%s\". %s", FileName, SysErrorMessage(Error));
}

} // namespace

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : FFileName(FileName)
{
    // Read replaces these flags rather than adding to them, so only writers open read-write and
    // refuse links.
    int flags = O_RDWR | O_NOFOLLOW;
    switch (Mode) {
    case TFileMode::Read: flags = O_RDONLY; break;
    case TFileMode::Create: flags |= O_CREAT; break;
    case TFileMode::Update: break;
    case TFileMode::CreateNew: flags |= O_CREAT | O_EXCL; break;
    }
    // The mode 0644 matters only when O_CREAT makes a new file, and the process umask still
    // applies.
    FFd = ::open(FileName.c_str(), flags | O_CLOEXEC, 0644);
    if (FFd < 0)
        throw EFOpenError(OpenErrorText(FileName, errno, Mode));
    // Readers share, a writer owns; the lock comes before any change to the file.
    if (::flock(FFd, (Mode == TFileMode::Read ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 ||
        (Mode == TFileMode::Create && ::ftruncate(FFd, 0) != 0)) {
        // errno is saved first because close may change it.
        const int error = errno;
        ::close(FFd);
        throw EFOpenError(OpenErrorText(FileName, error, Mode));
    }
}

TFileStream::~TFileStream()
{
    if (FFd >= 0)
        ::close(FFd);
}

std::int64_t TFileStream::Size() const
{
    // The size is asked of the descriptor each time, so it follows changes made through other
    // handles.
    struct stat st {};
    if (::fstat(FFd, &st) != 0)
        RaiseLastOSError();
    return st.st_size;
}

void TFileStream::SetSize(std::int64_t Size)
{
    if (::ftruncate(FFd, std::max<std::int64_t>(0, Size)) != 0)
        throw EWriteError(Format("Cannot resize \"%s\". %s", FFileName, SysErrorMessage(errno)));
}

void TFileStream::Seek(std::int64_t Position)
{
    if (Position < 0)
        throw EStreamError("Invalid stream position");
    FPosition = Position;
}

void TFileStream::Read(std::span<std::uint8_t> Bytes)
{
    size_t done = 0;
    while (done < Bytes.size()) {
        // pread may return fewer bytes than asked; the loop continues at the offset it reached,
        // retries after a signal (EINTR), and treats end of file (0) or an error as a failed read.
        // FPosition moves only after every byte has arrived.
        const ssize_t n = ::pread(FFd, Bytes.data() + done, Bytes.size() - done, FPosition + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EReadError("Stream read error");
        done += static_cast<size_t>(n);
    }
    FPosition += static_cast<std::int64_t>(done);
}

void TFileStream::Write(std::span<const std::uint8_t> Bytes)
{
    size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::pwrite(FFd, Bytes.data() + done, Bytes.size() - done, FPosition + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EWriteError(Format("Cannot write \"%s\". %s", FFileName, SysErrorMessage(n < 0 ? errno : ENOSPC)));
        done += static_cast<size_t>(n);
    }
    FPosition += static_cast<std::int64_t>(done);
}

void TFileStream::Flush()
{
    // fdatasync pushes the file's data to the disk before it returns.
    if (::fdatasync(FFd) != 0)
        throw EWriteError(Format("Cannot write \"%s\". %s", FFileName, SysErrorMessage(errno)));
}

// ---------------------------------------------------------------------------------------------------

TReadBufferStream::TReadBufferStream(std::unique_ptr<TStream> Source, std::size_t BufferSize)
    : FSource(std::move(Source)), FCapacity(std::max<std::size_t>(BufferSize, 1)), FSize(FSource->Size())
{
}

void TReadBufferStream::SetSize(std::int64_t)
{
    throw EWriteError("Stream write error: the stream is read only");
}

void TReadBufferStream::Write(std::span<const std::uint8_t>)
{
    throw EWriteError("Stream write error: the stream is read only");
}

void TReadBufferStream::Seek(std::int64_t Position)
{
    if (Position < 0)
        throw EStreamError("Invalid stream position");
    FPosition = Position;
}

void TReadBufferStream::Fill(std::int64_t At)
{
    FSize = FSource->Size();
    // The window holds at most FCapacity bytes: with capacity 8192, size 10000 and At 8192, it
    // holds 1808 bytes.
    const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(FCapacity), FSize - At);
    // The buffer is emptied and moved before any throw, so after a failed fill no stale bytes are
    // served; the next read tries to fill again.
    FBuffer.clear();
    FBufferStart = At;
    // At or past the end of the source, the read fails with the same EReadError as the other
    // streams.
    if (count <= 0)
        throw EReadError("Stream read error");
    FBuffer.resize(static_cast<std::size_t>(count));
    FSource->Seek(At);
    FSource->Read(FBuffer);
}

void TReadBufferStream::Read(std::span<std::uint8_t> Bytes)
{
    while (!Bytes.empty()) {
        const std::int64_t offset = FPosition - FBufferStart;
        // A read that crosses the window's end takes what is left, then refills at the new
        // position: with bytes 0..8191 buffered, ten bytes at 8188 copy 4, call Fill(8192), then
        // copy 6.
        if (offset < 0 || offset >= static_cast<std::int64_t>(FBuffer.size())) {
            Fill(FPosition);
            continue;
        }
        const std::size_t count = std::min(Bytes.size(), FBuffer.size() - static_cast<std::size_t>(offset));
        std::copy_n(FBuffer.begin() + offset, count, Bytes.begin());
        Bytes = Bytes.subspan(count);
        FPosition += static_cast<std::int64_t>(count);
    }
}

