#include "Platform.Media.Riff.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t AVIF_HASINDEX = 0x10;
constexpr std::uint32_t AVIIF_KEYFRAME = 0x10;
// Header lists larger than this are no recording of ours or anybody's: a damaged size.
constexpr std::uint32_t MaxHeaderList = 16u << 20;

// A file opened for the length of one operation.
class TAviFile {
public:
    TAviFile(const std::string& Path, bool Write) : FPath(Path)
    {
        FFd = ::open(Path.c_str(), (Write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (FFd < 0)
            throw EAviError(Path + ": " + std::strerror(errno));
        struct stat info {};
        if (::fstat(FFd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(FFd);
            throw EAviError(Path + ": not a file");
        }
        FSize = static_cast<std::uint64_t>(info.st_size);
    }
    ~TAviFile() { ::close(FFd); }
    TAviFile(const TAviFile&) = delete;
    TAviFile& operator=(const TAviFile&) = delete;

    std::uint64_t Size() const noexcept { return FSize; }
    [[noreturn]] void Fail(const std::string& What) const { throw EAviError(FPath + ": " + What); }

    // Exactly Count bytes at Offset, or false at the end of the file.
    bool Read(std::uint64_t Offset, void* Into, std::size_t Count) const
    {
        auto* bytes = static_cast<std::uint8_t*>(Into);
        while (Count > 0) {
            const ssize_t n = ::pread(FFd, bytes, Count, static_cast<off_t>(Offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                Fail(std::string("cannot be read: ") + std::strerror(errno));
            if (n == 0)
                return false;
            bytes += n;
            Offset += static_cast<std::uint64_t>(n);
            Count -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void Write(std::uint64_t Offset, const void* From, std::size_t Count) const
    {
        const auto* bytes = static_cast<const std::uint8_t*>(From);
        while (Count > 0) {
            const ssize_t n = ::pwrite(FFd, bytes, Count, static_cast<off_t>(Offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail(std::string("cannot be written: ") + std::strerror(errno));
            bytes += n;
            Offset += static_cast<std::uint64_t>(n);
            Count -= static_cast<std::size_t>(n);
        }
    }
    void WriteU32(std::uint64_t Offset, std::uint32_t Value) const
    {
        const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(Value), static_cast<std::uint8_t>(Value >> 8),
                                                static_cast<std::uint8_t>(Value >> 16), static_cast<std::uint8_t>(Value >> 24)};
        Write(Offset, bytes.data(), bytes.size());
    }
    void Truncate(std::uint64_t Size)
    {
        if (::ftruncate(FFd, static_cast<off_t>(Size)) != 0)
            Fail(std::string("cannot be cut: ") + std::strerror(errno));
        FSize = Size;
    }
    void Sync() const
    {
        if (::fsync(FFd) != 0)
            Fail(std::string("cannot be saved: ") + std::strerror(errno));
    }

private:
    std::string FPath;
    int FFd = -1;
    std::uint64_t FSize = 0;
};

std::uint32_t U32(const std::uint8_t* Bytes)
{
    return static_cast<std::uint32_t>(Bytes[0]) | static_cast<std::uint32_t>(Bytes[1]) << 8 |
           static_cast<std::uint32_t>(Bytes[2]) << 16 | static_cast<std::uint32_t>(Bytes[3]) << 24;
}

std::string FourCC(const std::uint8_t* Bytes)
{
    return std::string(reinterpret_cast<const char*>(Bytes), 4);
}

struct TChunk {
    std::uint64_t Offset = 0;   // of its header
    std::string ID;
    std::uint32_t Size = 0;     // of its data
    std::string ListType;       // for RIFF and LIST
    std::uint64_t Data() const noexcept { return Offset + 8; }
    std::uint64_t End() const noexcept { return Offset + 8 + Size + (Size & 1); }
};

std::optional<TChunk> ReadChunk(const TAviFile& File, std::uint64_t Offset)
{
    std::uint8_t header[12];
    if (Offset + 8 > File.Size() || !File.Read(Offset, header, 8))
        return std::nullopt;
    TChunk chunk{Offset, FourCC(header), U32(header + 4), {}};
    if ((chunk.ID == "RIFF" || chunk.ID == "LIST") && File.Read(Offset + 8, header + 8, 4))
        chunk.ListType = FourCC(header + 8);
    return chunk;
}

// The chunks of a list, up to its end or the file's, whichever comes first.
std::vector<TChunk> Children(const TAviFile& File, const TChunk& List)
{
    std::vector<TChunk> children;
    const std::uint64_t end = std::min(List.End(), File.Size());
    for (std::uint64_t at = List.Data() + 4; at + 8 <= end;) {
        const std::optional<TChunk> chunk = ReadChunk(File, at);
        if (!chunk)
            break;
        children.push_back(*chunk);
        at = chunk->End();
    }
    return children;
}

std::vector<std::uint8_t> ReadData(const TAviFile& File, const TChunk& Chunk)
{
    if (Chunk.Size > MaxHeaderList)
        File.Fail("the \"" + Chunk.ID + "\" chunk is damaged (" + std::to_string(Chunk.Size) + " bytes)");
    std::vector<std::uint8_t> data(Chunk.Size);
    if (!File.Read(Chunk.Data(), data.data(), data.size()))
        File.Fail("the \"" + Chunk.ID + "\" chunk is cut short");
    return data;
}

// Where the parts of the first RIFF 'AVI ' list are.
struct TAviLayout {
    TChunk Riff;
    std::optional<TChunk> Header, MainHeader, Info, Movi, Index, OpenDMLHeader;
    std::vector<TChunk> StreamHeaders;   // strh, one per stream
    std::vector<TChunk> StreamFormats;   // strf, one per stream (or an empty chunk)
    bool SuperIndex = false;
    std::vector<TChunk> Extensions;      // RIFF 'AVIX'
};

TAviLayout ReadLayout(const TAviFile& File)
{
    const std::optional<TChunk> riff = ReadChunk(File, 0);
    if (!riff || riff->ID != "RIFF" || riff->ListType != "AVI ")
        File.Fail("not an AVI file");
    TAviLayout layout{*riff, {}, {}, {}, {}, {}, {}, {}, {}, false, {}};
    for (const TChunk& chunk : Children(File, *riff)) {
        if (chunk.ID == "LIST" && chunk.ListType == "hdrl" && !layout.Header)
            layout.Header = chunk;
        else if (chunk.ID == "LIST" && chunk.ListType == "INFO" && !layout.Info)
            layout.Info = chunk;
        else if (chunk.ID == "LIST" && chunk.ListType == "movi" && !layout.Movi)
            layout.Movi = chunk;
        else if (chunk.ID == "idx1")
            layout.Index = chunk;
        if (layout.Movi && chunk.ID == "LIST" && chunk.ListType == "movi" && chunk.Size <= 4)
            break;   // a recording never finalised: what follows is its frames, not chunks of the list
    }
    if (!layout.Header)
        File.Fail("no AVI header");
    if (layout.Header->Size > MaxHeaderList)
        File.Fail("the AVI header is damaged");
    for (const TChunk& chunk : Children(File, *layout.Header)) {
        if (chunk.ID == "avih")
            layout.MainHeader = chunk;
        else if (chunk.ID == "LIST" && chunk.ListType == "odml")
            for (const TChunk& odml : Children(File, chunk))
                if (odml.ID == "dmlh")
                    layout.OpenDMLHeader = odml;
        if (chunk.ID != "LIST" || chunk.ListType != "strl")
            continue;
        TChunk header, format;
        for (const TChunk& part : Children(File, chunk)) {
            if (part.ID == "strh")
                header = part;
            else if (part.ID == "strf")
                format = part;
            else if (part.ID == "indx")
                layout.SuperIndex = true;
        }
        if (!header.ID.empty()) {
            layout.StreamHeaders.push_back(header);
            layout.StreamFormats.push_back(format);
        }
    }
    if (!layout.MainHeader || layout.MainHeader->Size < 56)
        File.Fail("no AVI main header");
    for (std::uint64_t at = layout.Riff.End(); at + 12 <= File.Size();) {
        const std::optional<TChunk> next = ReadChunk(File, at);
        if (!next || next->ID != "RIFF" || next->ListType != "AVIX")
            break;
        layout.Extensions.push_back(*next);
        at = next->End();
    }
    return layout;
}

TAviStream ReadStream(const TAviFile& File, const TChunk& Header, const TChunk& Format)
{
    const std::vector<std::uint8_t> h = ReadData(File, Header);
    if (h.size() < 36)
        File.Fail("a stream header is cut short");
    TAviStream stream;
    stream.Type = FourCC(&h[0]);
    stream.Handler = FourCC(&h[4]);
    stream.Handler.erase(std::find(stream.Handler.begin(), stream.Handler.end(), '\0'), stream.Handler.end());
    stream.Scale = U32(&h[20]);
    stream.Rate = U32(&h[24]);
    stream.Length = U32(&h[32]);
    if (stream.Type == "vids" && !Format.ID.empty()) {
        const std::vector<std::uint8_t> f = ReadData(File, Format);
        if (f.size() >= 12) {
            stream.Width = static_cast<int>(U32(&f[4]));
            stream.Height = std::abs(static_cast<int>(U32(&f[8])));
        }
    }
    return stream;
}

std::vector<TAviTag> ReadTags(const TAviFile& File, const TChunk& Info)
{
    if (Info.Size > MaxHeaderList)
        File.Fail("the INFO list is damaged");
    std::vector<TAviTag> tags;
    for (const TChunk& chunk : Children(File, Info)) {
        if (chunk.ID == "JUNK" || chunk.Size > MaxHeaderList)
            continue;
        std::vector<std::uint8_t> data = ReadData(File, chunk);
        std::string text(data.begin(), data.end());
        text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
        tags.emplace_back(chunk.ID, text);
    }
    return tags;
}

bool IsStreamChunk(const std::string& ID)
{
    return ID.size() == 4 && std::isdigit(static_cast<unsigned char>(ID[0])) && std::isdigit(static_cast<unsigned char>(ID[1]));
}

int StreamOf(const std::string& ID)
{
    return (ID[0] - '0') * 10 + (ID[1] - '0');
}

// Whether a chunk ID may stand in a movi list: a stream's data, an OpenDML standard index, padding.
bool IsMoviChunk(const std::string& ID)
{
    if (IsStreamChunk(ID))
        return std::all_of(ID.begin() + 2, ID.end(), [](char C) { return std::isalnum(static_cast<unsigned char>(C)) != 0; });
    return ID == "JUNK" || ID == "LIST" || ID.rfind("ix", 0) == 0;
}

} // namespace

namespace {

// The whole chunks of a movi list, from its start up to the first that is cut short or is no chunk: an
// index of them (idx1 entries) and the frames of each stream.
struct TMoviWalk {
    std::vector<std::uint8_t> Index;
    std::vector<std::uint32_t> PerStream;
    std::uint64_t End = 0;   // after the last whole chunk
};

TMoviWalk WalkMovi(const TAviFile& File, const TChunk& Movi, const std::vector<TAviStream>& Streams)
{
    TMoviWalk walk;
    walk.PerStream.assign(Streams.size(), 0);
    const std::uint64_t moviType = Movi.Data();
    std::uint64_t at = moviType + 4;
    for (;;) {
        const std::optional<TChunk> chunk = ReadChunk(File, at);
        if (!chunk || !IsMoviChunk(chunk->ID) || chunk->Data() + chunk->Size > File.Size())
            break;
        if (IsStreamChunk(chunk->ID) && StreamOf(chunk->ID) < static_cast<int>(Streams.size())) {
            const auto stream = static_cast<size_t>(StreamOf(chunk->ID));
            const TAviStream& s = Streams[stream];
            // Every MJPEG frame and every audio block starts anew; of other video only the first is known to.
            const bool key = s.Type != "vids" || s.Handler == "MJPG" || walk.PerStream[stream] == 0;
            const std::uint32_t fields[] = {key ? AVIIF_KEYFRAME : 0u, static_cast<std::uint32_t>(chunk->Offset - moviType), chunk->Size};
            walk.Index.insert(walk.Index.end(), chunk->ID.begin(), chunk->ID.end());
            for (const std::uint32_t v : fields)
                for (int i = 0; i < 4; ++i)
                    walk.Index.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            ++walk.PerStream[stream];
        }
        at = std::min(chunk->End(), File.Size());   // the pad byte of the last chunk may never have been written
    }
    walk.End = at;
    return walk;
}

std::uint32_t VideoFrames(const TMoviWalk& Walk, const std::vector<TAviStream>& Streams)
{
    const auto video = std::find_if(Streams.begin(), Streams.end(), [](const TAviStream& S) { return S.Type == "vids"; });
    return video == Streams.end() ? 0 : Walk.PerStream[static_cast<size_t>(video - Streams.begin())];
}

// Whether the muxer finished the file: an index, and a first RIFF list that ends where the file does (or
// where the AVIX lists after it begin).
bool IsFinished(const TAviLayout& Layout, std::uint64_t FileSize)
{
    const std::uint64_t end = Layout.Extensions.empty() ? Layout.Riff.End() : Layout.Extensions.back().End();
    return (Layout.Index.has_value() || Layout.SuperIndex) && Layout.Movi && end >= FileSize && end <= FileSize + 1;
}

} // namespace

TAviFileInfo ReadAviFile(const std::string& Path)
{
    const TAviFile file(Path, false);
    const TAviLayout layout = ReadLayout(file);
    TAviFileInfo info;
    for (size_t i = 0; i < layout.StreamHeaders.size(); ++i)
        info.Streams.push_back(ReadStream(file, layout.StreamHeaders[i], layout.StreamFormats[i]));
    const std::vector<std::uint8_t> main = ReadData(file, *layout.MainHeader);
    info.Frames = U32(&main[16]);
    if (layout.OpenDMLHeader && layout.OpenDMLHeader->Size >= 4) {
        const std::vector<std::uint8_t> dmlh = ReadData(file, *layout.OpenDMLHeader);
        info.Frames = std::max<std::uint64_t>(info.Frames, U32(&dmlh[0]));
    }
    const auto video = std::find_if(info.Streams.begin(), info.Streams.end(), [](const TAviStream& S) { return S.Type == "vids"; });
    if (video != info.Streams.end() && video->Rate > 0)
        info.Duration = static_cast<double>(info.Frames) * video->Scale / video->Rate;
    else if (const std::uint32_t usPerFrame = U32(&main[0]); usPerFrame > 0)
        info.Duration = static_cast<double>(info.Frames) * usPerFrame / 1e6;
    info.Indexed = layout.Index.has_value() || layout.SuperIndex;
    info.Finalised = IsFinished(layout, file.Size());
    // A file never finished says nothing true of its length in its header: its whole frames are counted.
    if (!info.Finalised && layout.Movi && layout.Extensions.empty()) {
        info.Frames = VideoFrames(WalkMovi(file, *layout.Movi, info.Streams), info.Streams);
        info.Duration = video != info.Streams.end() && video->Rate > 0 ? static_cast<double>(info.Frames) * video->Scale / video->Rate : 0;
    }
    info.Segments = 1 + static_cast<int>(layout.Extensions.size());
    if (layout.Info)
        info.Tags = ReadTags(file, *layout.Info);
    return info;
}

std::string AviTagPlaceholder()
{
    // The placeholder chunk: 8 bytes of header, the text and its terminating zero, inside the list's
    // "INFO" type: AviTagRoom bytes in all.
    return std::string(AviTagRoom - 4 - 8 - 1, ' ');
}

void WriteAviTags(const std::string& Path, std::span<const TAviTag> Tags)
{
    const TAviFile file(Path, true);
    const TAviLayout layout = ReadLayout(file);
    if (!layout.Info)
        file.Fail("no room was kept for tags (no INFO list)");
    if (layout.Info->Size > MaxHeaderList || layout.Info->Data() + layout.Info->Size > file.Size())
        file.Fail("the INFO list is damaged");
    std::vector<std::uint8_t> content{'I', 'N', 'F', 'O'};
    auto put32 = [&](std::uint32_t V) {
        for (int i = 0; i < 4; ++i)
            content.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
    };
    for (const auto& [id, text] : Tags) {
        if (id.size() != 4)
            file.Fail("the tag name \"" + id + "\" is not four characters");
        content.insert(content.end(), id.begin(), id.end());
        put32(static_cast<std::uint32_t>(text.size() + 1));
        content.insert(content.end(), text.begin(), text.end());
        content.push_back(0);
        if ((text.size() + 1) & 1)
            content.push_back(0);
    }
    const std::uint64_t room = layout.Info->Size;
    if (content.size() != room && content.size() + 8 > room)
        file.Fail("the tags take " + std::to_string(content.size()) + " bytes, and " + std::to_string(room) + " were kept");
    if (content.size() < room) {
        const auto junk = static_cast<std::uint32_t>(room - content.size() - 8);
        content.insert(content.end(), {'J', 'U', 'N', 'K'});
        put32(junk);
        content.resize(static_cast<std::size_t>(room), 0);
    }
    file.Write(layout.Info->Data(), content.data(), content.size());
    file.Sync();
}

TAviRepair RepairAviFile(const std::string& Path)
{
    {
        // A finished file is only read: one we may not write is then no error.
        const TAviFile reading(Path, false);
        const TAviLayout layout = ReadLayout(reading);
        if (layout.Movi && (IsFinished(layout, reading.Size()) || !layout.Extensions.empty()))
            return TAviRepair{false, ReadAviFile(Path).Frames, 0};
    }
    TAviFile file(Path, true);
    const TAviLayout layout = ReadLayout(file);
    if (!layout.Movi)
        file.Fail("no movi list: nothing was recorded");
    TAviRepair repair;
    if (IsFinished(layout, file.Size()) || !layout.Extensions.empty()) {
        // A finalised file, or one whose first segment was closed when the next began: the first segment
        // is whole and indexed.
        repair.Frames = ReadAviFile(Path).Frames;
        return repair;
    }
    std::vector<TAviStream> streams;
    for (size_t i = 0; i < layout.StreamHeaders.size(); ++i)
        streams.push_back(ReadStream(file, layout.StreamHeaders[i], layout.StreamFormats[i]));

    const TMoviWalk walk = WalkMovi(file, *layout.Movi, streams);
    const std::vector<std::uint8_t>& index = walk.Index;
    const std::vector<std::uint32_t>& perStream = walk.PerStream;
    const std::uint64_t at = walk.End;
    const std::uint64_t end = at;
    // What follows the last whole chunk (a frame cut short, or damage) is kept, as padding inside the movi
    // list: nothing that was written is lost. Fewer than 8 bytes are a chunk header cut short, and go.
    const std::uint64_t rest = file.Size() - end;
    const std::uint64_t indexAt = rest >= 8 ? file.Size() : end;
    const std::uint64_t moviEnd = indexAt + (indexAt & 1);   // the last chunk's pad byte
    if (moviEnd + 8 + index.size() > 0xFFFFFFFFull)
        file.Fail("too large to be given an index");
    repair.BytesSetAside = rest;
    repair.Repaired = true;

    // The padding and the index first, then the sizes that make them part of the file: a repair cut short
    // leaves the file as it was found, every frame included.
    if (rest >= 8) {
        const std::uint8_t junk[] = {'J', 'U', 'N', 'K'};
        file.Write(end, junk, sizeof junk);
        file.WriteU32(end + 4, static_cast<std::uint32_t>(rest - 8));
    }
    std::vector<std::uint8_t> idx1(static_cast<std::size_t>(moviEnd - indexAt), 0);
    idx1.insert(idx1.end(), {'i', 'd', 'x', '1'});
    const auto indexSize = static_cast<std::uint32_t>(index.size());
    for (int i = 0; i < 4; ++i)
        idx1.push_back(static_cast<std::uint8_t>(indexSize >> (8 * i)));
    idx1.insert(idx1.end(), index.begin(), index.end());
    file.Write(indexAt, idx1.data(), idx1.size());
    file.Truncate(indexAt + idx1.size());
    file.Sync();

    const std::uint32_t frames = VideoFrames(walk, streams);
    file.WriteU32(layout.Movi->Offset + 4, static_cast<std::uint32_t>(moviEnd - layout.Movi->Data()));
    const std::vector<std::uint8_t> main = ReadData(file, *layout.MainHeader);
    file.WriteU32(layout.MainHeader->Data() + 12, U32(&main[12]) | AVIF_HASINDEX);
    file.WriteU32(layout.MainHeader->Data() + 16, frames);
    for (size_t i = 0; i < streams.size(); ++i)
        if (streams[i].Type == "vids")
            file.WriteU32(layout.StreamHeaders[i].Data() + 32, perStream[i]);
    if (layout.OpenDMLHeader && layout.OpenDMLHeader->Size >= 4)
        file.WriteU32(layout.OpenDMLHeader->Data(), frames);
    file.WriteU32(4, static_cast<std::uint32_t>(file.Size() - 8));
    file.Sync();
    repair.Frames = frames;
    return repair;
}
