#include "Velt.Sensor.Persistent.h"

#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"
#include "System.Format.h"

#include <algorithm>
#include <unordered_map>
#include <filesystem>
#include <cmath>
#include <cstdint>
#include <utility>

// ---------------------------------------------------------------------------------------------------
// Catalog files

TSensorCatalog::TSensorCatalog(std::unique_ptr<TStream> Catalog, std::unique_ptr<TStream> SampleData)
    : TCustomVeltCatalog(*Catalog, *Catalog, SensorCatalogType, SensorCatalogVersion, SensorCatalogCompatibleVersion),
      FCatalogStream(std::move(Catalog)), FSampleData(std::move(SampleData))
{
}

TSensorCatalog::~TSensorCatalog()
{
    if (FPusher.joinable()) {
        FPusher.request_stop();
        FPusher.join();
    }
    try {
        const TWriteGuard guard(*FSync);
        PushSamples();
    } catch (...) {
        // A recording closed without stopping: what the disk refuses now is lost, what it took stays.
    }
}

std::unique_ptr<TSensorCatalog> TSensorCatalog::Create(const std::string& FileName)
{
    // A recording is never replaced: an existing file of that name is refused, and the catalog made here
    // goes again when its sample file cannot be made.
    auto catalog = std::make_unique<TFileStream>(FileName, TFileMode::CreateNew);
    std::unique_ptr<TFileStream> data;
    try {
        data = std::make_unique<TFileStream>(FileName + ".dat", TFileMode::CreateNew);
    } catch (...) {
        catalog.reset();
        std::error_code ignored;
        std::filesystem::remove(FileName, ignored);
        throw;
    }
    return std::make_unique<TSensorCatalog>(std::move(catalog), std::move(data));
}

std::unique_ptr<TSensorCatalog> TSensorCatalog::Open(const std::string& FileName)
{
    auto catalog = std::make_unique<TFileStream>(FileName, TFileMode::Read);
    // A player reads the samples a few bytes at a time.
    auto data = std::make_unique<TReadBufferStream>(std::make_unique<TFileStream>(FileName + ".dat", TFileMode::Read));
    return std::make_unique<TSensorCatalog>(std::move(catalog), std::move(data));
}

void TSensorCatalog::Initialize(const TSensorProperties& Properties, const std::vector<TSensorDataType>& DataTypes)
{
    const TWriteGuard guard(*FSync);
    CreateCatalog(3);
    FProperties = Properties;
    FProperties.DataTypeCount = static_cast<std::uint32_t>(DataTypes.size());
    const auto properties = FProperties.Encode();
    WriteContent(*AddEntry(SensorPropertiesID, TSensorProperties::Size), properties);
    FDataTypes = DataTypes;
    std::vector<std::uint8_t> types;
    for (const TSensorDataType& t : DataTypes) {
        const auto bytes = t.Encode();
        types.insert(types.end(), bytes.begin(), bytes.end());
    }
    WriteContent(*AddEntry(SensorDataTypesID, static_cast<std::uint32_t>(types.size())), types);
    AddEntry(SensorISamplesID, 0);   // the index grows at the end of the file
    FCatalog.Seek(FCatalog.Size());
    FDataSize = FSampleData->Size();
}

void TSensorCatalog::AddDataType(const TSensorDataType& DataType)
{
    const TWriteGuard guard(*FSync);
    FPendingDataTypes.push_back(DataType);
}

void TSensorCatalog::MoveIndexTo(std::uint32_t Position)
{
    // The copy goes where nothing the table names lies, then the table names it: a reader sees the old
    // index or the new one, never a mixture.
    TCatalogEntryItem& index = *GetEntry(SensorISamplesID);
    std::vector<std::uint8_t> bytes(index.Entry.Size);
    ReadContent(index, bytes);
    FCatalog.Seek(Position);
    FCatalog.Write(bytes);
    UpdateEntry(index, Position, index.Entry.Size);
}

void TSensorCatalog::FlushDataTypes()
{
    if (FPendingDataTypes.empty())
        return;
    // The index is the file's last block and the new types take its place. Every moment on disk loads: the
    // index moves first past both, then the types are written where it was and the table grows them, then
    // the count follows (a loader takes a count short of the types it finds).
    std::vector<std::uint8_t> added;
    for (const TSensorDataType& t : FPendingDataTypes) {
        const auto bytes = t.Encode();
        added.insert(added.end(), bytes.begin(), bytes.end());
    }
    TCatalogEntryItem& types = *GetEntry(SensorDataTypesID);
    const TCatalogEntryItem& index = *GetEntry(SensorISamplesID);
    const std::uint32_t typesEnd = types.Entry.Position + types.Entry.Size;
    const auto newTypesEnd = static_cast<std::uint32_t>(typesEnd + added.size());
    if (index.Entry.Position < newTypesEnd)
        MoveIndexTo(std::max(newTypesEnd, index.Entry.Position + index.Entry.Size));
    FCatalog.Seek(typesEnd);
    FCatalog.Write(added);
    ResizeEntry(types, types.Entry.Size + static_cast<std::uint32_t>(added.size()));
    FDataTypes.insert(FDataTypes.end(), FPendingDataTypes.begin(), FPendingDataTypes.end());
    FPendingDataTypes.clear();
    FProperties.DataTypeCount = static_cast<std::uint32_t>(FDataTypes.size());
    WriteContent(SensorPropertiesID, FProperties.Encode());
}

void TSensorCatalog::SetStartTime(const TSystemTime& Time)
{
    const TWriteGuard guard(*FSync);
    FProperties.StartTime = Time;
    WriteContent(SensorPropertiesID, FProperties.Encode());
}

void TSensorCatalog::SetEndTime(const TSystemTime& Time)
{
    const TWriteGuard guard(*FSync);
    FProperties.EndTime = Time;
    WriteContent(SensorPropertiesID, FProperties.Encode());
}

void TSensorCatalog::WriteSample(std::int32_t RelativeTime, std::uint32_t DataTypeID, const TVariant& Value)
{
    const TWriteGuard guard(*FSync);
    AppendSample(RelativeTime, DataTypeID, Value);
}

void TSensorCatalog::WriteChange(std::int32_t RelativeTime, std::uint32_t DataTypeID, const TVariant& Value)
{
    const TWriteGuard guard(*FSync);
    AppendSample(RelativeTime, DataTypeID, Value);
    ++FProperties.PSamplesCount;
}

void TSensorCatalog::AppendSample(std::int32_t RelativeTime, std::uint32_t DataTypeID, const TVariant& Value)
{
    // Straight into the buffer: the header first, its value size once the value is written.
    const std::size_t start = FPendingSamples.size();
    EncodeSample(FPendingSamples, FProperties.DataTypeIDType, RelativeTime, DataTypeID, {});
    try {
        const auto size = static_cast<std::uint32_t>(WriteVariant(Value, FPendingSamples));
        for (int i = 0; i < 4; ++i)
            FPendingSamples[start + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    } catch (...) {
        FPendingSamples.resize(start);   // a value that cannot be written leaves no record
        throw;
    }
    if (FPendingSamples.size() >= 64 * 1024)
        PushSamples();
}

std::uint32_t TSensorCatalog::SampleDataSize() const
{
    const TReadGuard guard(*FSync);
    return static_cast<std::uint32_t>(FDataSize + static_cast<std::int64_t>(FPendingSamples.size()));
}

void TSensorCatalog::PushSamples()
{
    // The types first: a sample on disk never names a type the catalog does not hold.
    FlushDataTypes();
    if (FPendingSamples.empty())
        return;
    if (FDataSize < 0)
        FDataSize = FSampleData->Size();
    // A write cut short by a full disk leaves a partial record at the end: the reader takes whole records
    // only, and the size kept here stays that of the whole ones.
    FSampleData->Seek(FDataSize);
    FSampleData->Write(FPendingSamples);
    FDataSize += static_cast<std::int64_t>(FPendingSamples.size());
    FPendingSamples.clear();
}

void TSensorCatalog::StartPushing(std::chrono::milliseconds Period)
{
    FPusher = std::jthread([this, Period](std::stop_token Stop) {
        std::unique_lock lock(FPusherMutex);
        for (;;) {
            FPusherWake.wait_for(lock, Stop, Period, [] { return false; });
            if (Stop.stop_requested())
                return;
            const TWriteGuard guard(*FSync);
            if (!FWriteError.empty())
                continue;
            try {
                PushSamples();
            } catch (const std::exception& e) {
                FWriteError = e.what();
            }
        }
    });
}

std::string TSensorCatalog::WriteError() const
{
    const TReadGuard guard(*FSync);
    return FWriteError;
}

void TSensorCatalog::WriteISample(const TSensorISample& ISample)
{
    if (ISample.SampleCount == 0)
        return;
    const TWriteGuard guard(*FSync);
    if (!FWriteError.empty())
        throw EWriteError(FWriteError);
    // The samples first, on the disk: an index record never names data that a crash could take away.
    PushSamples();
    FSampleData->Flush();
    TCatalogEntryItem& index = *GetEntry(SensorISamplesID);
    FCatalog.Seek(index.Entry.Position + index.Entry.Size);
    FCatalog.Write(ISample.Encode());
    ResizeEntry(index, index.Entry.Size + TSensorISample::Size);
    ++FProperties.ISamplesCount;
    WriteContent(SensorPropertiesID, FProperties.Encode());
    FCatalog.Flush();
}

void TSensorCatalog::WidenSamples(TSensorDataTypeIDType Width, TSensorISample& Current)
{
    const TWriteGuard guard(*FSync);
    PushSamples();
    // Every sample again, with the wider identifier, after the ones there; then the properties, types and
    // index naming the copy, after everything; then one write of the table names them all. A writer stopped
    // at any moment leaves the old recording or the new one. The old bytes stay, named by nothing.
    const std::int64_t end = FDataSize;
    std::vector<std::uint8_t> old(static_cast<std::size_t>(end));
    FSampleData->Seek(0);
    FSampleData->Read(old);
    const auto field = [&old](std::size_t At, int Size) {
        std::uint32_t value = 0;
        for (int i = 0; i < Size; ++i)
            value |= std::uint32_t{old[At + static_cast<std::size_t>(i)]} << (8 * i);
        return value;
    };
    const int idSize = DataTypeIDSize(FProperties.DataTypeIDType);
    std::vector<std::uint8_t> copy;
    std::unordered_map<std::uint32_t, std::uint32_t> moved;   // a record's position, before and after
    for (std::size_t at = 0; at + 8 + static_cast<std::size_t>(idSize) <= old.size();) {
        const std::size_t value = at + 8 + static_cast<std::size_t>(idSize);
        const std::uint32_t size = field(at + 4, 4);
        if (size > old.size() - value)
            break;
        moved[static_cast<std::uint32_t>(at)] = static_cast<std::uint32_t>(end + static_cast<std::int64_t>(copy.size()));
        EncodeSample(copy, Width, static_cast<std::int32_t>(field(at, 4)), field(at + 8, idSize), std::span(old).subspan(value, size));
        at = value + size;
    }
    FSampleData->Seek(end);
    FSampleData->Write(copy);
    FSampleData->Flush();
    FDataSize = end + static_cast<std::int64_t>(copy.size());
    const auto move = [&moved](std::uint32_t& Position) {
        if (const auto found = moved.find(Position); found != moved.end())
            Position = found->second;
    };
    move(Current.DataPosition);

    TCatalogEntryItem& properties = *GetEntry(SensorPropertiesID);
    TCatalogEntryItem& types = *GetEntry(SensorDataTypesID);
    TCatalogEntryItem& index = *GetEntry(SensorISamplesID);
    std::vector<std::uint8_t> indexBytes(index.Entry.Size);
    ReadContent(index, indexBytes);
    std::vector<std::uint8_t> newIndex;
    for (TSensorISample record : DecodeISamples(indexBytes)) {
        move(record.DataPosition);
        const auto bytes = record.Encode();
        newIndex.insert(newIndex.end(), bytes.begin(), bytes.end());
    }
    TSensorProperties widened = FProperties;
    widened.DataTypeIDType = Width;
    const auto propertyBytes = widened.Encode();
    const std::vector<std::uint8_t> typeBytes = ReadBlock(types);
    const auto at = static_cast<std::uint32_t>(FCatalog.Size());
    FCatalog.Seek(at);
    FCatalog.Write(propertyBytes);
    FCatalog.Write(typeBytes);
    FCatalog.Write(newIndex);
    FCatalog.Flush();
    const auto typesAt = static_cast<std::uint32_t>(at + propertyBytes.size());
    const auto indexAt = static_cast<std::uint32_t>(typesAt + typeBytes.size());
    const TEntryUpdate updates[] = {{&properties, at, static_cast<std::uint32_t>(propertyBytes.size())},
                                    {&types, typesAt, static_cast<std::uint32_t>(typeBytes.size())},
                                    {&index, indexAt, static_cast<std::uint32_t>(newIndex.size())}};
    UpdateEntries(updates);
    FCatalog.Flush();
    FProperties = widened;
    FCatalog.Seek(FCatalog.Size());
}

HRESULT TSensorCatalog::LoadRecording()
{
    std::vector<std::uint8_t> bytes(TSensorProperties::Size);
    ReadContent(SensorPropertiesID, bytes);
    FProperties = TSensorProperties::Decode(bytes);
    if (FProperties.DataTypeIDType > dt32Bits)
        throw Exception("Unsupported DataType");
    const TCatalogEntryItem& types = *GetEntry(SensorDataTypesID);
    const std::uint32_t count = types.Entry.Size / TSensorDataType::Size;
    // A recorder writes the types before their count: a count short of them is a recorder stopped in
    // between, and every type found is whole.
    if (FProperties.DataTypeCount > count) {
        Trace(*this, TEventType::Warning, "Unexpected DataType count (%d/%d)", count, FProperties.DataTypeCount);
        return E_FAIL;
    }
    if (FProperties.DataTypeCount != 0 && FProperties.DataTypeCount < count)
        Trace(*this, TEventType::Warning, "DataType count %d is short of the %d types found: the recorder stopped while adding one",
              FProperties.DataTypeCount, count);
    const std::vector<std::uint8_t> typeBytes = ReadBlock(types);
    FDataTypes.clear();
    for (std::uint32_t i = 0; i < count; ++i)
        FDataTypes.push_back(TSensorDataType::Decode(std::span(typeBytes).subspan(std::size_t{i} * TSensorDataType::Size,
                                                                                     TSensorDataType::Size)));
    // The index is the file's last block: what the file holds of it counts, whole records only.
    const TCatalogEntryItem& index = *GetEntry(SensorISamplesID);
    const std::int64_t available = std::max<std::int64_t>(0, FCatalog.Size() - index.Entry.Position);
    if (available != index.Entry.Size)
        Trace(*this, TEventType::Warning, "ISamples index has been truncated of %d bytes", available - index.Entry.Size);
    if (available / TSensorISample::Size != FProperties.ISamplesCount || available % TSensorISample::Size != 0)
        Trace(*this, TEventType::Warning, "File has not been correctly stopped (ISample count: %d/%.1f)", FProperties.ISamplesCount,
              static_cast<double>(available) / TSensorISample::Size);
    std::vector<std::uint8_t> indexBytes(static_cast<std::size_t>(available));
    {
        TStream& stream = FCatalog;
        const std::int64_t keep = stream.Position();
        stream.Seek(index.Entry.Position);
        stream.Read(indexBytes);
        stream.Seek(keep);
    }
    FISamples = DecodeISamples(indexBytes);
    FRecovery = {};
    FRecovery.Closed = FProperties.EndTime.wYear != 0;
    KeepWholeIndexRecords();
    RecoverLastSnapshot();
    return FDataTypes.empty() ? S_FALSE : S_OK;
}

void TSensorCatalog::KeepWholeIndexRecords()
{
    // Records are written in order, each after the samples it names: one out of order, naming data the
    // file does not hold, or empty, is the half-written tail of a failed write, never a snapshot.
    const std::int64_t dataSize = FSampleData->Size();
    const std::uint64_t least = 8 + static_cast<std::uint64_t>(DataTypeIDSize(FProperties.DataTypeIDType));   // bytes of a record
    // A recording stopped properly ends at its end time: no snapshot stands later.
    std::optional<std::uint64_t> latest;
    const auto start = StoredTimeStamp(FProperties.StartTime), end = StoredTimeStamp(FProperties.EndTime);
    if (start && end && *end >= *start)
        latest = *end - *start + FProperties.ISamplesInterval;
    std::size_t whole = 0;
    for (; whole < FISamples.size(); ++whole) {
        const TSensorISample& r = FISamples[whole];
        // Relative times are signed 64-bit once played: 2^62 units (14 000 years) is beyond any recording.
        constexpr std::uint64_t LatestPossible = std::uint64_t{1} << 62;
        if (r.SampleCount == 0 || r.DataPosition >= dataSize || r.TimeStamp > LatestPossible || (latest && r.TimeStamp > *latest))
            break;
        // Its records fit between it and the next snapshot.
        const auto next = std::find_if(FISamples.begin() + static_cast<std::ptrdiff_t>(whole), FISamples.end(),
                                       [&r](const TSensorISample& N) { return N.DataPosition != r.DataPosition; });
        const std::uint64_t room = (next != FISamples.end() && next->DataPosition > r.DataPosition ? next->DataPosition
                                                                                                    : static_cast<std::uint64_t>(dataSize)) -
                                   r.DataPosition;
        if ((std::uint64_t{r.SampleCount} + r.PSampleCount) * least > room && next != FISamples.end())
            break;
        if (whole == 0)
            continue;
        const TSensorISample& previous = FISamples[whole - 1];
        if (r.TimeStamp < previous.TimeStamp || r.DataPosition < previous.DataPosition)
            break;
        if (r.DataPosition == previous.DataPosition && (r.TimeStamp != previous.TimeStamp || r.SampleCount != previous.SampleCount))
            break;
    }
    if (whole == FISamples.size())
        return;
    FRecovery.DroppedIndexRecords = static_cast<std::uint32_t>(FISamples.size() - whole);
    Trace(*this, TEventType::Warning, "%d of %d index records are not whole, or name what the files do not hold, and are left out",
          FRecovery.DroppedIndexRecords, FISamples.size());
    FISamples.resize(whole);
}

void TSensorCatalog::RecoverLastSnapshot()
{
    if (FISamples.empty())
        return;
    // Every snapshot is indexed when written and again when it ends; a last one indexed only once is the
    // snapshot under way when the recorder stopped: its changes run to the last whole record of the file.
    TSensorISample& last = FISamples.back();
    const bool final = FISamples.size() > 1 && FISamples[FISamples.size() - 2].DataPosition == last.DataPosition;
    TStream& data = *FSampleData;
    const int idSize = DataTypeIDSize(FProperties.DataTypeIDType);
    const std::int64_t size = data.Size();
    std::int64_t at = last.DataPosition;
    std::uint32_t records = 0;
    std::int64_t until = 0;
    // Only a recorder stopped while writing leaves changes after its last index record. Records left out as
    // untrue mean a damaged file: its data past the last snapshot's count may be later snapshots, never
    // taken for changes of this one.
    const bool recover = !final && FRecovery.DroppedIndexRecords == 0;
    const std::uint64_t wanted = std::uint64_t{last.SampleCount} + (recover ? 0xFFFFFFFFull : last.PSampleCount);
    while (records < wanted && size - at >= 8 + idSize) {
        data.Seek(at);
        const auto relative = static_cast<std::int32_t>(data.ReadU32());
        const std::uint32_t valueSize = data.ReadU32();
        if (valueSize > size - at - 8 - idSize)
            break;   // cut in its value
        at += 8 + idSize + valueSize;
        ++records;
        until = std::max<std::int64_t>(until, relative);
    }
    FRecovery.RecoveredUntil = static_cast<std::int64_t>(last.TimeStamp) + until;
    if (!recover && records < wanted) {
        // The sample data was cut after the catalog was written: what it holds is played.
        FRecovery.MissingSamples = static_cast<std::uint32_t>(wanted - records);
        Trace(*this, TEventType::Warning, "The sample data ends %d records short of the last snapshot", FRecovery.MissingSamples);
    }
    if (!recover || records <= last.SampleCount)
        return;
    const std::uint32_t changes = records - last.SampleCount;
    if (changes > last.PSampleCount) {
        FRecovery.RecoveredSamples = changes - last.PSampleCount;
        last.PSampleCount = changes;
    }
}

// ---------------------------------------------------------------------------------------------------
// Recording

namespace {

bool IsTransactionMarker(const TPropertyKey& Key, const TPropertyKey& SubKey)
{
    return SubKey == NullPropertyKey && (Key == SENSOR_DATA_TYPE_BEGIN_TRANSACTION || Key == SENSOR_DATA_TYPE_END_TRANSACTION);
}

// Twice a second: a kill loses less than the last second whatever the moment it comes.
constexpr auto PushPeriod = std::chrono::milliseconds(500);

} // namespace

TPersistentSensorDataSet::~TPersistentSensorDataSet()
{
    UnlinkDataSource();
    // Closed without stopping: the file is recognised on loading by its missing end time.
    FRecordingCatalog.reset();
    FPlaybackCatalog.reset();
}

HRESULT TPersistentSensorDataSet::StartRecording(const std::string& FileName)
{
    StopRecording();
    auto catalog = TSensorCatalog::Create(FileName);
    try {
        const HRESULT result = StartRecording(std::move(catalog));
        FRecordingFileName = FileName;
        return result;
    } catch (...) {
        // Made here and holding nothing yet: a failed start leaves no file that would block the next one.
        std::error_code ignored;
        std::filesystem::remove(FileName, ignored);
        std::filesystem::remove(FileName + ".dat", ignored);
        throw;
    }
}

HRESULT TPersistentSensorDataSet::StartRecording(std::unique_ptr<TSensorCatalog> Catalog)
{
    StopRecording();
    // Updates run under this lock on the source's thread: they see the recording whole or not at all.
    SensorDatas().LockDataList();
    const TListWriteLock unlock(SensorDatas(), std::adopt_lock);
    auto catalog = std::move(Catalog);
    TSensorProperties properties;
    properties.SensorCategory = SensorCategory();
    properties.SensorType = SensorType();
    if (TCustomSensorDataSource* source = DataSource()) {
        properties.SensorID = source->GetSensorID();
        properties.ProviderID = source->GetProviderID();
        properties.ReportInterval = source->GetReportInterval();
    }
    properties.Name = Name();
    properties.StartTime = GetSystemTime();
    properties.Flags = FRecordingOptions;
    properties.DataTypeIDType = FRecordingDataTypeIDType;
    properties.ISamplesInterval = FSensorISamplesInterval;
    std::vector<TSensorDataType> types;
    {
        const TSensorDataDataList& list = SensorDatas().AcquireDataList();
        const TListReadLock release(SensorDatas(), std::adopt_lock);
        types.resize(static_cast<size_t>(list.NextIndex()));
        for (const TSensorData* data : list)
            types[data->Index] = {data->FPropertyKey, data->FPropertySubKey, data->Value.VarType()};
    }
    catalog->Initialize(properties, types);
    FRecordingCatalog = std::move(catalog);
    FRecordingFileName.clear();
    FRecordingError.clear();
    FRecordingTimeStampReference = 0;
    FRecordingCurrentISample = {};
    FPendingBegin = nullptr;
    StartISample(0);
    FRecordingCatalog->StartPushing(PushPeriod);
    FRecordingState = srsRecording;
    return RecordingStarted();
}

HRESULT TPersistentSensorDataSet::StopRecording() noexcept
try {
    const TListWriteLock lock(SensorDatas());
    if (FRecordingState == srsStopped || !FRecordingCatalog)
        return S_FALSE;
    RecordingStopping();
    WriteIndexRecord();
    FRecordingCatalog->SetEndTime(GetSystemTime());
    FRecordingState = srsStopped;
    FRecordingCatalog.reset();
    return S_OK;
} catch (...) {
    FRecordingState = srsStopped;
    FRecordingCatalog.reset();
    FRecordingError = ExceptionMessage(std::current_exception());
    return HandleException(*this, "StopRecording");
}

HRESULT TPersistentSensorDataSet::PauseRecording()
{
    const TListWriteLock lock(SensorDatas());
    if (FRecordingState != srsRecording)
        return S_FALSE;
    const HRESULT hook = RecordingPaused();
    FRecordingState = srsSuspended;
    return hook;
}

HRESULT TPersistentSensorDataSet::ResumeRecording()
{
    const TListWriteLock lock(SensorDatas());
    if (FRecordingState != srsSuspended)
        return S_FALSE;
    const HRESULT hook = RecordingResumed();
    FISampleRequired = true;
    FRecordingState = srsRecording;
    return hook;
}

std::string TPersistentSensorDataSet::RecordingError()
{
    // Asked often by a monitor: the shared side is enough, since every change to the recording takes the
    // exclusive one.
    const TListReadLock lock(SensorDatas());
    if (FRecordingError.empty() && FRecordingCatalog)
        return FRecordingCatalog->WriteError();
    return FRecordingError;
}

std::int64_t TPersistentSensorDataSet::RecordingDuration() const
{
    const TTimeStamp last = LastTimeStamp();
    if (FRecordingTimeStampReference == 0 || last < FRecordingTimeStampReference)
        return 0;
    return static_cast<std::int64_t>(last - FRecordingTimeStampReference);
}

void TPersistentSensorDataSet::RecordingFailed(const std::string& Error)
{
    // Recording stops for this data set; what the files hold stays readable, and nothing more is written.
    FRecordingError = Error;
    FRecordingState = srsStopped;
    FRecordingCatalog.reset();
    Trace(*this, TEventType::Error, "Recording to \"%s\" stopped: %s", FRecordingFileName, Error);
}

void TPersistentSensorDataSet::SetTimeReference(TTimeStamp TimeStamp)
{
    if (FRecordingTimeStampReference != 0 || TimeStamp == 0)
        return;
    FRecordingTimeStampReference = TimeStamp;
    FRecordingCatalog->SetStartTime(TimeStampToSystemTime(TimeStamp));
}

void TPersistentSensorDataSet::WriteSnapshot(std::uint64_t RelativeTime)
{
    TSensorISample& sample = FRecordingCurrentISample;
    sample = {RelativeTime, FRecordingCatalog->SampleDataSize(), 0, 0};
    FISampleRequired = false;
    FPendingBegin = nullptr;   // the snapshot holds its transaction's markers
    const TSensorDataDataList& list = SensorDatas().AcquireDataList();
    const TListReadLock release(SensorDatas(), std::adopt_lock);
    const auto write = [&](const TSensorData* Data) {
        if (!Data)
            return;
        FRecordingCatalog->WriteSample(0, Data->Index, Data->Value);
        ++sample.SampleCount;
    };
    const PSensorData begin = list.GetData(SENSOR_DATA_TYPE_BEGIN_TRANSACTION, NullPropertyKey);
    const PSensorData end = list.GetData(SENSOR_DATA_TYPE_END_TRANSACTION, NullPropertyKey);
    write(begin);
    for (const TSensorData* data : list)
        if (data != begin && data != end)
            write(data);
    // A snapshot is a transaction of its own. Taken inside one (started by its begin, or by a reading that
    // widened the identifiers), it leaves the transaction open as it was live: the changes that follow
    // and their end marker close it, and the sensors hear it once.
    if (!FTransactionOpen)
        write(end);
}

std::uint64_t TPersistentSensorDataSet::SnapshotTime() const
{
    // A snapshot holds every reading as it is now: it stands at the latest time recorded so far, never
    // before the snapshot it follows, so that the index stays in time order.
    const auto latest = static_cast<std::int64_t>(LastTimeStamp() - FRecordingTimeStampReference);
    return static_cast<std::uint64_t>(std::max(static_cast<std::int64_t>(FRecordingCurrentISample.TimeStamp), latest));
}

void TPersistentSensorDataSet::WriteIndexRecord()
{
    FRecordingCatalog->WriteISample(FRecordingCurrentISample);
}

void TPersistentSensorDataSet::StartISample(std::int64_t RelativeTime)
{
    SetTimeReference(LastTimeStamp());
    WriteSnapshot(static_cast<std::uint64_t>(RelativeTime));
    // At once, as every snapshot: a recording cut short has an index to its last snapshot. Its final count
    // is recorded when the next one starts.
    WriteIndexRecord();
}

void TPersistentSensorDataSet::WidenDataTypeIDs(std::uint32_t Count)
{
    const TSensorDataTypeIDType width = Count < 65536 ? dt16Bits : dt32Bits;
    Trace(*this, TEventType::Warning, "Datatype count excedeed current DataTypeID (%d/%d). Widening the recorded data", Count,
          DataTypeHighID(FRecordingCatalog->Properties().DataTypeIDType));
    // The snapshot under way is closed first: a reader never looks past its count, so the copy made next
    // stays out of sight until the table names it.
    WriteIndexRecord();
    FRecordingCatalog->WidenSamples(width, FRecordingCurrentISample);
    // What follows is recorded in the new width from a snapshot of its own, indexed at once.
    WriteSnapshot(SnapshotTime());
    WriteIndexRecord();
}

void TPersistentSensorDataSet::DataAdded(int Count, TSensorData& Data)
{
    TSensorDataSet::DataAdded(Count, Data);
    if (FRecordingState != srsRecording || !FRecordingCatalog)
        return;
    try {
        Trace(*this, TEventType::Information, "New data type added \"%s\" / %d", Data.FPropertyKey.fmtid.ToString(), Data.FPropertyKey.pid);
        FRecordingCatalog->AddDataType({Data.FPropertyKey, Data.FPropertySubKey, Data.Value.VarType()});
        if (Data.Index > DataTypeHighID(FRecordingCatalog->Properties().DataTypeIDType))
            WidenDataTypeIDs(Data.Index + 1);
    } catch (const std::exception& e) {
        RecordingFailed(e.what());
    }
}

void TPersistentSensorDataSet::DataChanged(TSensorData& Data)
{
    TSensorDataSet::DataChanged(Data);
    if (Data.FPropertySubKey == NullPropertyKey && Data.FPropertyKey == SENSOR_DATA_TYPE_BEGIN_TRANSACTION)
        FTransactionOpen = true;
    else if (Data.FPropertySubKey == NullPropertyKey && Data.FPropertyKey == SENSOR_DATA_TYPE_END_TRANSACTION)
        FTransactionOpen = false;
    if (FRecordingState != srsRecording || !FRecordingCatalog)
        return;
    try {
        RecordChange(Data);
    } catch (const std::exception& e) {
        RecordingFailed(e.what());
    }
}

void TPersistentSensorDataSet::RecordChange(const TSensorData& Data)
{
    SetTimeReference(Data.TimeStamp);
    // Signed: sources mix time bases, and a change may be stamped before the snapshot it follows.
    const auto relative = static_cast<std::int64_t>(Data.TimeStamp - FRecordingTimeStampReference);
    const auto base = static_cast<std::int64_t>(FRecordingCurrentISample.TimeStamp);
    const std::int64_t delta = relative - base;
    if (FISampleRequired || delta >= FRecordingCatalog->Properties().ISamplesInterval || delta > INT32_MAX) {
        if (FPendingBegin)
            WriteChange(FPendingBeginDelta, *std::exchange(FPendingBegin, nullptr));
        WriteIndexRecord();
        WriteSnapshot(SnapshotTime());
        WriteIndexRecord();
        return;
    }
    RecordSample(delta, Data);
}

void TPersistentSensorDataSet::RecordSample(std::int64_t Delta, const TSensorData& Data)
{
    const bool optimized = (FRecordingOptions & (1u << roPSampleOptimization)) != 0;
    if (optimized && Data.FPropertySubKey == NullPropertyKey) {
        // A transaction is recorded once a value changes in it: an empty one leaves nothing.
        if (Data.FPropertyKey == SENSOR_DATA_TYPE_BEGIN_TRANSACTION) {
            FPendingBegin = &Data;
            FPendingBeginDelta = Delta;
            return;
        }
        if (Data.FPropertyKey == SENSOR_DATA_TYPE_END_TRANSACTION && FPendingBegin) {
            FPendingBegin = nullptr;
            return;
        }
    }
    if (FPendingBegin)
        WriteChange(FPendingBeginDelta, *std::exchange(FPendingBegin, nullptr));
    WriteChange(Delta, Data);
}

void TPersistentSensorDataSet::WriteChange(std::int64_t Delta, const TSensorData& Data)
{
    // A change older than the field can say is played at once, as the oldest it can say.
    auto delta = static_cast<std::int32_t>(std::clamp<std::int64_t>(Delta, INT32_MIN, INT32_MAX));
    if (delta == 0 && (FRecordingOptions & (1u << roPSampleOptimization)))
        delta = 1;   // 0 marks a record never written whole
    FRecordingCatalog->WriteChange(delta, Data.Index, Data.Value);
    ++FRecordingCurrentISample.PSampleCount;
}

// ---------------------------------------------------------------------------------------------------
// Playback

HRESULT TPersistentSensorDataSet::SetSourceMode(TPersistentSourceMode Mode)
{
    if (Mode != ssmLive && Mode != ssmPlayback)
        return E_INVALIDARG;
    if (Mode == FSourceMode)
        return S_FALSE;
    FSourceMode = Mode;
    return Mode == ssmLive ? ConnectSensor() : DisconnectSensor();
}

HRESULT TPersistentSensorDataSet::StartPlayback(const std::string& FileName)
{
    FPlaybackCatalog.reset();
    FPlaybackFileName = FileName;
    return StartPlayback(TSensorCatalog::Open(FileName));
}

HRESULT TPersistentSensorDataSet::StartPlayback(std::unique_ptr<TSensorCatalog> Catalog)
{
    FPlaybackCatalog.reset();
    SetSourceMode(ssmPlayback);
    auto catalog = std::move(Catalog);
    catalog->OpenCatalog(0);
    const HRESULT checked = catalog->LoadCatalog();
    if (Failed(checked))
        return checked;
    const HRESULT loaded = catalog->LoadRecording();
    if (Failed(loaded))
        return loaded;
    const TSensorProperties& p = catalog->Properties();
    FPlaybackRecovery = catalog->Recovery();
    FReferenceISample = {};
    FReferenceIndex = 0;
    FCurrentPSample = -1;
    FPlaybackPosition = 0;
    // A time that is no date (a damaged file) counts as unset.
    const auto stamp = [this](const TSystemTime& Time, const char* What) -> TTimeStamp {
        const auto stored = StoredTimeStamp(Time);
        if (!stored && Time.wYear != 0)
            Trace(*this, TEventType::Warning, "Invalid %s", What);
        return stored.value_or(0);
    };
    FPlaybackStartTime = stamp(p.StartTime, "StartTime");
    FPlaybackEndTime = stamp(p.EndTime, "EndTime");
    if (FPlaybackEndTime == 0)
        FPlaybackEndTime = FPlaybackStartTime;
    if (FPlaybackStartTime >= FPlaybackEndTime) {
        Trace(*this, TEventType::Warning, "Invalid EndTime");
        // Without an end time the recording lasts to the last reading it holds.
        if (!catalog->ISamples().empty())
            FPlaybackEndTime = FPlaybackStartTime +
                               static_cast<TTimeStamp>(std::max<std::int64_t>(static_cast<std::int64_t>(catalog->ISamples().back().TimeStamp),
                                                                              FPlaybackRecovery.RecoveredUntil));
    }
    FPlaybackDuration = static_cast<std::int64_t>(FPlaybackEndTime - FPlaybackStartTime);
    FPlaybackCatalog = std::move(catalog);
    Reset();
    const HRESULT hook = PlaybackStarted();
    if (Failed(hook))
        return hook;
    return PlayFirstISample();
}

HRESULT TPersistentSensorDataSet::StopPlayback()
{
    const HRESULT hook = FPlaybackCatalog ? PlaybackStopping() : S_OK;
    FPlaybackCatalog.reset();
    return hook;
}

HRESULT TPersistentSensorDataSet::PlayFirstISample()
{
    if (!FPlaybackCatalog)
        return E_FAIL;
    const auto first = FindISampleIndex(FPlaybackCatalog->ISamples(), 0);
    if (!first)
        return E_INVALIDARG;
    SensorDatas().LockDataList();
    const TListWriteLock unlock(SensorDatas(), std::adopt_lock);
    const HRESULT result = LoadISample(*first);
    FPlaybackPosition = 0;
    return result;
}

PSensorData TPersistentSensorDataSet::ApplySample(const TSampleHeader& Header)
{
    TStream& data = FPlaybackCatalog->SampleData();
    const auto& types = FPlaybackCatalog->DataTypes();
    if (Header.DataTypeID >= types.size()) {
        // Its value is skipped, so that the next header is read where it starts.
        Trace(*this, TEventType::Warning, "Undefined datatype ID #%d", Header.DataTypeID);
        data.Seek(data.Position() + Header.ValueSize);
        return nullptr;
    }
    std::vector<std::uint8_t> bytes(Header.ValueSize);
    data.Read(bytes);
    const TSensorDataType& type = types[Header.DataTypeID];
    TVariant value;
    std::span<const std::uint8_t> view(bytes);
    ReadVariant(value, view, type.VarType, static_cast<int>(Header.ValueSize));
    const std::int64_t relative = static_cast<std::int64_t>(FReferenceISample.TimeStamp) + Header.RelativeTime;
    TSensorDataDataList& list = SensorDatas().LockDataList();
    const TListWriteLock unlock(SensorDatas(), std::adopt_lock);
    // A marker's value never changes: forced, it opens and closes the transaction as it did live.
    return UpdateSensorData(list, type.PropertyKey, type.PropertySubKey, value, FPlaybackStartTime + static_cast<TTimeStamp>(relative),
                            IsTransactionMarker(type.PropertyKey, type.PropertySubKey));
}

HRESULT TPersistentSensorDataSet::LoadISample(std::size_t Index)
{
    const TSensorISample& sample = FPlaybackCatalog->ISamples()[Index];
    FReferenceISample = sample;
    FReferenceIndex = Index;
    FCurrentPSample = -1;
    TStream& data = FPlaybackCatalog->SampleData();
    if (sample.DataPosition > data.Size())
        return S_FALSE;   // a snapshot the data file does not hold
    data.Seek(sample.DataPosition);
    bool applied = false, whole = true;
    std::unordered_set<const TSensorData*> present;
    const TSensorDataTypeIDType width = FPlaybackCatalog->Properties().DataTypeIDType;
    for (std::uint32_t i = 0; i < sample.SampleCount; ++i) {
        const auto header = ReadSampleHeader(data, width);
        if (!header) {
            whole = false;   // the data ends inside the snapshot: what was read stands
            break;
        }
        if (const PSensorData reading = ApplySample(*header)) {
            present.insert(reading);
            applied = true;
        }
    }
    FPlaybackPosition = static_cast<std::int64_t>(sample.TimeStamp);
    if (whole)
        ClearReadingsAbsentFrom(present, sample.TimeStamp);
    return applied ? S_OK : S_FALSE;
}

void TPersistentSensorDataSet::ClearReadingsAbsentFrom(const std::unordered_set<const TSensorData*>& Present,
                                                       std::uint64_t RelativeTime)
{
    // A snapshot holds every reading that existed at its time. After a seek backwards, a reading first seen
    // later would otherwise keep a value from the future: it goes back to having no value, as it was then.
    TSensorDataDataList& list = SensorDatas().LockDataList();
    const TListWriteLock unlock(SensorDatas(), std::adopt_lock);
    for (int i = 0; i < list.Count(); ++i) {
        TSensorData& reading = *list[i];
        if (!Present.contains(&reading) && !reading.Value.IsEmpty())
            UpdateSensorData(list, reading.FPropertyKey, reading.FPropertySubKey, TVariant(),
                             FPlaybackStartTime + RelativeTime);
    }
}

void TPersistentSensorDataSet::PlayPSamples(std::optional<std::int64_t> Position)
{
    TStream& data = FPlaybackCatalog->SampleData();
    const TSensorProperties& p = FPlaybackCatalog->Properties();
    const int idSize = DataTypeIDSize(p.DataTypeIDType);
    while (FCurrentPSample < static_cast<std::int64_t>(FReferenceISample.PSampleCount) - 1) {
        const auto header = ReadSampleHeader(data, p.DataTypeIDType);
        if (!header)
            return;
        const bool missing = header->RelativeTime == 0 && (p.Flags & (1u << roPSampleOptimization));
        if (missing)
            Trace(*this, TEventType::Warning, "Missing P-Sample");
        // In the order recorded: a change stamped earlier than one before it waits for it.
        if (missing || (Position && static_cast<std::int64_t>(FReferenceISample.TimeStamp) + header->RelativeTime > *Position)) {
            data.Seek(data.Position() - 8 - idSize);   // unread: the next step starts with it
            return;
        }
        ApplySample(*header);
        ++FCurrentPSample;
    }
}

std::optional<std::size_t> TPersistentSensorDataSet::NextSnapshot() const
{
    const auto& index = FPlaybackCatalog->ISamples();
    std::size_t next = FReferenceIndex + 1;
    while (next < index.size() && index[next].DataPosition == FReferenceISample.DataPosition)
        ++next;
    if (next >= index.size())
        return std::nullopt;
    // Its final record, which carries its count of changes.
    while (next + 1 < index.size() && index[next + 1].DataPosition == index[next].DataPosition)
        ++next;
    return next;
}

HRESULT TPersistentSensorDataSet::Seek(std::int64_t Position)
{
    if (!FPlaybackCatalog)
        return E_FAIL;
    if (Position < 0)
        return E_INVALIDARG;
    const auto found = FindISampleIndex(FPlaybackCatalog->ISamples(), static_cast<std::uint64_t>(Position));
    if (!found)
        return E_INVALIDARG;
    const TSensorISample& sample = FPlaybackCatalog->ISamples()[*found];
    const bool loaded = sample.DataPosition == FReferenceISample.DataPosition && FReferenceISample.SampleCount != 0;
    const bool allPlayed = FCurrentPSample >= static_cast<std::int64_t>(FReferenceISample.PSampleCount) - 1;
    if (loaded && allPlayed && static_cast<std::int64_t>(sample.TimeStamp + FPlaybackCatalog->Properties().ISamplesInterval) < Position) {
        FPlaybackPosition = Position;
        return S_FALSE;
    }
    SensorDatas().LockDataList();
    const TListWriteLock unlock(SensorDatas(), std::adopt_lock);
    const HRESULT result = LoadISample(*found);
    if (result == S_OK)
        PlayPSamples(Position);
    FPlaybackPosition = Position;
    return result;
}

HRESULT TPersistentSensorDataSet::Play(std::int64_t StopBeforePosition)
{
    if (!FPlaybackCatalog)
        return E_FAIL;
    if (StopBeforePosition == FPlaybackPosition)
        return S_FALSE;
    if (StopBeforePosition < FPlaybackPosition || FReferenceISample.SampleCount == 0)
        return Seek(StopBeforePosition);
    SensorDatas().LockDataList();
    const TListWriteLock unlock(SensorDatas(), std::adopt_lock);
    // Every change and every snapshot on the way, in the order recorded: the sensors hear what they heard
    // live, however long or short the step.
    for (auto next = NextSnapshot(); next && static_cast<std::int64_t>(FPlaybackCatalog->ISamples()[*next].TimeStamp) <= StopBeforePosition;
         next = NextSnapshot()) {
        PlayPSamples(std::nullopt);
        LoadISample(*next);
    }
    PlayPSamples(StopBeforePosition);
    FPlaybackPosition = StopBeforePosition;
    return S_OK;
}
