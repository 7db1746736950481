#pragma once
// AVI recordings as RIFF files: what one holds (its streams, its length, its INFO tags, whether it has an
// index), the tags that the muxer cannot write put into the room it was made to keep for them, and the index
// of a recording whose program was killed rebuilt, so that everything written before plays.
//
// The muxer writes its header first and the index and the true sizes only at the end of the stream: a
// killed recording holds every frame written so far, whole, behind a header that says "no frames".

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class EAviError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TAviStream {
    std::string Type;      // "vids", "auds", ...
    std::string Handler;   // the codec's FOURCC ("MJPG"); for audio usually empty
    int Width = 0, Height = 0;
    std::uint32_t Scale = 0, Rate = 0;   // Rate / Scale units a second
    std::uint32_t Length = 0;            // in those units, as the header says
};

using TAviTag = std::pair<std::string, std::string>;   // a FOURCC ("ICRD") and its text

struct TAviFileInfo {
    std::vector<TAviStream> Streams;
    std::uint64_t Frames = 0;   // video frames, every RIFF segment counted
    double Duration = 0;        // seconds, from the first video stream's rate
    bool Indexed = false;       // an idx1 index or an OpenDML super index
    bool Finalised = false;     // the header's sizes agree with what the file holds
    int Segments = 0;           // the RIFF 'AVI ' list and every 'AVIX' after it
    std::vector<TAviTag> Tags;
};

// Reads Path's headers; throws EAviError naming the file and what is wrong with it.
TAviFileInfo ReadAviFile(const std::string& Path);

// The text of the tag the muxer is given so that it keeps room for the tags written later (AviTagRoom
// bytes of INFO list, more than the longest set of tags this system writes).
constexpr std::size_t AviTagRoom = 4096;
std::string AviTagPlaceholder();

// Rewrites, in place, the INFO list of the first RIFF 'AVI ' list (where the muxer put the placeholder)
// with Tags, the rest of its room left as a JUNK chunk. Nothing after it moves, so this works on files of
// any size and on a file still being written. Throws EAviError when there is no INFO list or the tags
// do not fit; the file is then unchanged.
void WriteAviTags(const std::string& Path, std::span<const TAviTag> Tags);

struct TAviRepair {
    bool Repaired = false;        // false: the file was whole, nothing was changed
    std::uint64_t Frames = 0;     // video frames the index now lists
    // Bytes after the last whole chunk (a frame cut short when the program died, or damage): kept as padding
    // inside the movi list; fewer than 8 (a chunk header cut short) are dropped.
    std::uint64_t BytesSetAside = 0;
};

// Gives a recording that was never finalised its sizes and its index (idx1), so that players play what it
// holds. Nothing written is lost: a chunk cut short at the end stays as padding. Throws EAviError for a file
// that is no AVI recording.
TAviRepair RepairAviFile(const std::string& Path);
