/*
 * Implements the record catalog: encoding of the record, media and sensor information blocks,
 * resolving the file names they store, and the catalog class that creates, checks and rewrites
 * those blocks. Each information type has an Encode/Decode pair that writes its fields in a fixed
 * order with padding. The catalog keeps one decoded record information and two item arrays guarded
 * by FSync, plus three entry pointers into the base catalog. CreateCatalog adds and writes the
 * entries, Check reads them back from an existing file, and the setters update the arrays and
 * rewrite the blocks once their entries exist. The file class opens the stream and owns it.
 */
#include "Velt.Record.Catalog.h"

#include "Diagnostics.Log.h"
#include "System.Format.h"
#include "System.Records.h"

#include <algorithm>
#include <filesystem>

namespace {

// Width, in UTF-16 units, of the file name field in both the media and the sensor blocks: 520
// bytes of their 648 and 602.
constexpr int FileNameUnits = 260;

// Names are stored with '\' and loaded with '/'; a name holding '/' survives a round trip
// unchanged, while one holding '\' comes back with '/'.
std::string StoredFileName(std::string Name)
{
    std::replace(Name.begin(), Name.end(), '/', '\\');
    return Name;
}

std::string LoadedFileName(std::string Name)
{
    std::replace(Name.begin(), Name.end(), '\\', '/');
    return Name;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Records

void TVeltRecordInformation::Encode(TStream& S) const
{
    // Decode mirrors every field and width here, so a change must be made in both; otherwise each
    // later field shifts.
    WriteShortString(S, Author, 64);
    WriteShortString(S, Drone, 64);
    WriteShortString(S, Title, 64);
    WriteShortString(S, Description, 255);
    WriteShortString(S, Recorder, 64);
    WriteSystemTime(S, Time);
    WritePadding(S, 4);
    WriteDouble(S, Location.Longitude);
    WriteDouble(S, Location.Latitude);
    WriteSingle(S, Location.Altitude);
    WriteSingle(S, Location.Heading);
    // The four counts are written in this fixed order; Check relies on MediaCount and SensorCount
    // to size the media and sensor blocks.
    for (const std::uint16_t count : {MediaCount, SensorCount, ControllerCount, ActuatorCount})
        S.WriteU16(count);
    S.WriteU8(Options);
    WritePadding(S, 7);
}

TVeltRecordInformation TVeltRecordInformation::Decode(TStream& S)
{
    TVeltRecordInformation r;
    r.Author = ReadShortString(S, 64);
    r.Drone = ReadShortString(S, 64);
    r.Title = ReadShortString(S, 64);
    r.Description = ReadShortString(S, 255);
    r.Recorder = ReadShortString(S, 64);
    r.Time = ReadSystemTime(S);
    SkipPadding(S, 4);
    r.Location.Longitude = ReadDouble(S);
    r.Location.Latitude = ReadDouble(S);
    r.Location.Altitude = ReadSingle(S);
    r.Location.Heading = ReadSingle(S);
    for (std::uint16_t* count : {&r.MediaCount, &r.SensorCount, &r.ControllerCount, &r.ActuatorCount})
        *count = S.ReadU16();
    r.Options = S.ReadU8();
    SkipPadding(S, 7);
    return r;
}

void TVeltMediaInformation::Encode(TStream& S) const
{
    WriteWideChars(S, StoredFileName(FileName), FileNameUnits);
    WriteShortString(S, MediaName, 64);
    WriteGuid(S, MediaID);
    S.WriteU8(Options);
    WriteSystemTime(S, StartTime);
    S.WriteU8(MediaTypes);
    WritePadding(S, 1);
    WriteSingle(S, Video.AspectRatio);
    WriteSingle(S, Video.OverScan);
    WriteSingle(S, Video.Focal);
    S.WriteU8(Video.OpticalFormat);
    S.WriteU8(Video.SensorType);
    S.WriteU8(Video.VideoFormat);
    WritePadding(S, 1);
    // Width and height go through unsigned casts and come back by bit pattern, as the gauge
    // positions do.
    S.WriteU32(static_cast<std::uint32_t>(Video.Resolution.Width));
    S.WriteU32(static_cast<std::uint32_t>(Video.Resolution.Height));
    S.WriteU8(Audio.AudioFormat);
    WritePadding(S, 3);
}

TVeltMediaInformation TVeltMediaInformation::Decode(TStream& S)
{
    TVeltMediaInformation m;
    m.FileName = LoadedFileName(ReadWideChars(S, FileNameUnits));
    m.MediaName = ReadShortString(S, 64);
    m.MediaID = ReadGuid(S);
    m.Options = S.ReadU8();
    m.StartTime = ReadSystemTime(S);
    m.MediaTypes = S.ReadU8();
    SkipPadding(S, 1);
    m.Video.AspectRatio = ReadSingle(S);
    m.Video.OverScan = ReadSingle(S);
    m.Video.Focal = ReadSingle(S);
    m.Video.OpticalFormat = static_cast<TOpticalFormat>(S.ReadU8());
    m.Video.SensorType = static_cast<TImageSensorType>(S.ReadU8());
    m.Video.VideoFormat = static_cast<TVideoFormat>(S.ReadU8());
    SkipPadding(S, 1);
    m.Video.Resolution.Width = static_cast<std::int32_t>(S.ReadU32());
    m.Video.Resolution.Height = static_cast<std::int32_t>(S.ReadU32());
    m.Audio.AudioFormat = static_cast<TAudioFormat>(S.ReadU8());
    SkipPadding(S, 3);
    return m;
}

void TVeltSensorInformation::Encode(TStream& S) const
{
    WriteWideChars(S, StoredFileName(FileName), FileNameUnits);
    WriteShortString(S, SensorName, 64);
    WriteGuid(S, SensorID);
    S.WriteU8(Options);
}

TVeltSensorInformation TVeltSensorInformation::Decode(TStream& S)
{
    TVeltSensorInformation i;
    i.FileName = LoadedFileName(ReadWideChars(S, FileNameUnits));
    i.SensorName = ReadShortString(S, 64);
    i.SensorID = ReadGuid(S);
    i.Options = S.ReadU8();
    return i;
}

std::optional<std::string> SessionFilePath(const std::string& CatalogFileName, const std::string& StoredName)
{
    const std::filesystem::path stored(LoadedFileName(StoredName));
    // A ':' as second character marks a drive name such as "C:x", which is_absolute does not
    // report, so it is refused separately.
    const bool drive = StoredName.size() >= 2 && StoredName[1] == ':';
    if (stored.empty() || stored.is_absolute() || drive)
        return std::nullopt;
    // depth counts the components below the folder as the path is walked, and any point where it
    // drops below zero means the name leaves the folder. Example: "media/../cam.mp4" goes 1, 0, 1
    // and is kept; "a/../../x" goes 1, 0, -1 and gives nothing.
    int depth = 0;
    for (const auto& part : stored) {
        depth += part == ".." ? -1 : part == "." ? 0 : 1;
        if (depth < 0)
            return std::nullopt;
    }
    // Example: catalog "/s/rec1.rec" with stored "media\cam.mp4" gives "/s/media/cam.mp4".
    return (std::filesystem::path(CatalogFileName).parent_path() / stored).lexically_normal().string();
}

// ---------------------------------------------------------------------------------------------------
// The catalog

TVeltRecordCatalog::TVeltRecordCatalog(TStream& Catalog)
    : TCustomVeltCatalog(Catalog, Catalog, RecordCatalogType, RecordCatalogVersion, RecordCatalogCompatibleVersion)
{
}

void TVeltRecordCatalog::CreateCatalog(std::uint32_t EntryCount)
{
    const TReadGuard guard(*FSync);
    const bool medias = !FMediaInformations.empty(), sensors = !FSensorInformations.empty();
    // The base is given one entry for the record information and one for each non-empty array on
    // top of EntryCount, so a descendant counts only its own entries.
    TCustomVeltCatalog::CreateCatalog(EntryCount + 1 + (medias ? 1 : 0) + (sensors ? 1 : 0));
    // The counts come from the arrays themselves: a count that disagreed would make the file unreadable.
    FRecordInformation.MediaCount = static_cast<std::uint16_t>(FMediaInformations.size());
    FRecordInformation.SensorCount = static_cast<std::uint16_t>(FSensorInformations.size());
    // The record information entry comes first and is written at once; media and sensor entries
    // follow only for non-empty arrays.
    FRecordInformationEntry = AddEntry(RecordInformationID, TVeltRecordInformation::Size);
    WriteRecordInformation();
    // The pointers are reset so that an empty array leaves no entry from an earlier state for the
    // setters to write to.
    FMediaInformationsEntry = nullptr;
    FSensorInformationsEntry = nullptr;
    if (medias) {
        // The block holds exactly the counted items, e.g. three media give 3 × 648 = 1944 bytes.
        FMediaInformationsEntry = AddEntry(MediaInformationsID, TVeltMediaInformation::Size * FRecordInformation.MediaCount);
        WriteItems(FMediaInformationsEntry, FMediaInformations);
    }
    if (sensors) {
        FSensorInformationsEntry = AddEntry(SensorInformationsID, TVeltSensorInformation::Size * FRecordInformation.SensorCount);
        WriteItems(FSensorInformationsEntry, FSensorInformations);
    }
}

void TVeltRecordCatalog::WriteRecordInformation()
{
    TMemoryStream block;
    FRecordInformation.Encode(block);
    WriteContent(*FRecordInformationEntry, block.Bytes());
}

template <class TItem>
void TVeltRecordCatalog::WriteItems(PCatalogEntryItem Entry, const std::vector<TItem>& Items)
{
    // As many items as the block holds; a missing one is written empty.
    const std::uint32_t count = Entry->Entry.Size / TItem::Size;
    TMemoryStream block;
    for (std::uint32_t i = 0; i < count; ++i)
        (i < Items.size() ? Items[i] : TItem{}).Encode(block);
    WriteContent(*Entry, block.Bytes());
}

template <class TItem>
HRESULT TVeltRecordCatalog::LoadItems(const TGUID& ID, std::uint16_t& Count, std::vector<TItem>& Items, const char* Warning)
{
    // A missing entry means no items of that kind: the count is zeroed to match, and the load
    // succeeds.
    const PCatalogEntryItem entry = FindEntry(ID);
    Items.clear();
    if (!entry) {
        Count = 0;
        return S_OK;
    }
    // The entry must be exactly Count items long, e.g. MediaCount 2 needs 1296 bytes. The warning
    // reports the remainder of the size over the item size, then the item size.
    if (entry->Entry.Size != std::uint32_t{Count} * TItem::Size) {
        Trace(*this, TEventType::Warning, Warning, static_cast<int>(entry->Entry.Size % TItem::Size), TItem::Size);
        return E_FAIL;
    }
    TMemoryStream block(ReadBlock(*entry));
    for (std::uint16_t i = 0; i < Count; ++i)
        Items.push_back(TItem::Decode(block));
    return S_OK;
}

HRESULT TVeltRecordCatalog::Check()
{
    // Only if the base check passes are the blocks read, under the write guard because the fields
    // are replaced.
    const HRESULT checked = TCustomVeltCatalog::Check();
    if (Failed(checked))
        return checked;
    const TWriteGuard guard(*FSync);
    // GetEntry fetches the record information entry, whose first Size bytes are read and decoded
    // before the counts are used below.
    FRecordInformationEntry = GetEntry(RecordInformationID);
    std::vector<std::uint8_t> bytes(TVeltRecordInformation::Size);
    ReadContent(*FRecordInformationEntry, bytes);
    TMemoryStream block(std::move(bytes));
    FRecordInformation = TVeltRecordInformation::Decode(block);
    // Media load before sensors, and each entry pointer is set only after its items load; a
    // failure returns at once and leaves the later fields as they were.
    const HRESULT medias = LoadItems(MediaInformationsID, FRecordInformation.MediaCount, FMediaInformations,
                                     "Unexpected Media informations size (%d/%d)");
    if (Failed(medias))
        return medias;
    FMediaInformationsEntry = FindEntry(MediaInformationsID);
    const HRESULT sensors = LoadItems(SensorInformationsID, FRecordInformation.SensorCount, FSensorInformations,
                                      "Unexpected Sensor informations size (%d/%d)");
    if (Failed(sensors))
        return sensors;
    FSensorInformationsEntry = FindEntry(SensorInformationsID);
    return S_OK;
}

TVeltRecordInformation TVeltRecordCatalog::GetRecordInformation()
{
    const TReadGuard guard(*FSync);
    return FRecordInformation;
}

void TVeltRecordCatalog::SetRecordInformation(const TVeltRecordInformation& Value)
{
    {
        const TWriteGuard guard(*FSync);
        FRecordInformation = Value;
        // Example: with a 1296-byte media block, a Value carrying MediaCount 5 is kept with
        // MediaCount 2.
        if (FRecordInformationEntry) {
            // The blocks are already sized: the counts stay theirs, so that the file stays readable.
            FRecordInformation.MediaCount = static_cast<std::uint16_t>(FMediaInformationsEntry ? FMediaInformationsEntry->Entry.Size / TVeltMediaInformation::Size : 0);
            FRecordInformation.SensorCount = static_cast<std::uint16_t>(FSensorInformationsEntry ? FSensorInformationsEntry->Entry.Size / TVeltSensorInformation::Size : 0);
        }
        // resize keeps the leading items and adds default ones, so the arrays hold as many items
        // as the counts say.
        FMediaInformations.resize(FRecordInformation.MediaCount);
        FSensorInformations.resize(FRecordInformation.SensorCount);
    }
    // The block is rewritten after the guard is released.
    if (FRecordInformationEntry)
        WriteRecordInformation();
}

void TVeltRecordCatalog::SetMediaInformations(TVeltMediaInformations Value)
{
    {
        const TWriteGuard guard(*FSync);
        FMediaInformations = std::move(Value);
    }
    // An empty array leaves the stored block as it was; otherwise WriteItems fits the items to the
    // block's size.
    if (FMediaInformationsEntry && !FMediaInformations.empty())
        WriteItems(FMediaInformationsEntry, FMediaInformations);
}

void TVeltRecordCatalog::SetSensorInformations(TVeltSensorInformations Value)
{
    {
        const TWriteGuard guard(*FSync);
        FSensorInformations = std::move(Value);
    }
    if (FSensorInformationsEntry && !FSensorInformations.empty())
        WriteItems(FSensorInformationsEntry, FSensorInformations);
}

TSystemTime TVeltRecordCatalog::GetMediaStartTime(int MediaIndex)
{
    const TReadGuard guard(*FSync);
    // at throws std::out_of_range for an index outside the array; a zero year means unknown, so
    // the record's time is the fallback.
    const TSystemTime& media = FMediaInformations.at(static_cast<size_t>(MediaIndex)).StartTime;
    if (media.wYear != 0)
        return media;
    return FRecordInformation.Time.wYear != 0 ? FRecordInformation.Time : NoSystemTime;
}

// ---------------------------------------------------------------------------------------------------

namespace {

std::unique_ptr<TFileStream> OpenRecordFile(const std::string& FileName, bool ReadOnly)
{
    if (ReadOnly)
        return std::make_unique<TFileStream>(FileName, TFileMode::Read);
    // An existing file is opened for update and a missing one created; read-only opens above never
    // create a file.
    return std::make_unique<TFileStream>(FileName, std::filesystem::exists(FileName) ? TFileMode::Update : TFileMode::Create);
}

} // namespace

TVeltRecordCatalogFile::TVeltRecordCatalogFile(const std::string& FileName, bool ReadOnly)
    : TVeltRecordCatalogFile(OpenRecordFile(FileName, ReadOnly))
{
}

// The base is built from *Stream before FStream takes the pointer; the stream object does not
// move, so the base's reference stays valid while FStream owns it.
TVeltRecordCatalogFile::TVeltRecordCatalogFile(std::unique_ptr<TFileStream> Stream)
    : TVeltRecordCatalog(*Stream), FStream(std::move(Stream))
{
}
