#include "Velt.Sensor.Persistent.h"

#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"
#include "System.Format.h"

#include <algorithm>
#include <filesystem>
#include <cmath>

// ---------------------------------------------------------------------------------------------------
// Catalog files

TSensorCatalog::TSensorCatalog(std::unique_ptr<TStream> Catalog, std::unique_ptr<TStream> SampleData)
    : TCustomVeltCatalog(*Catalog, *Catalog, SensorCatalogType, SensorCatalogVersion, SensorCatalogCompatibleVersion),
      FCatalogStream(std::move(Catalog)), FSampleData(std::move(SampleData))
{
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
}

void TSensorCatalog::WriteProperties()
{
    const TWriteGuard guard(*FSync);
    WriteContent(SensorPropertiesID, FProperties.Encode());
}

void TSensorCatalog::AddDataType(const TSensorDataType& DataType)
{
    const TWriteGuard guard(*FSync);
    FPendingDataTypes.push_back(DataType);
}

void TSensorCatalog::FlushDataTypes()
{
    if (FPendingDataTypes.empty())
        return;
    // The index is the file's last block: it moves once for all the new types, which take its place.
    TCatalogEntryItem& types = *GetEntry(SensorDataTypesID);
    TCatalogEntryItem& index = *GetEntry(SensorISamplesID);
    std::vector<std::uint8_t> indexBytes(index.Entry.Size);
    ReadContent(index, indexBytes);
    std::vector<std::uint8_t> added;
    for (const TSensorDataType& t : FPendingDataTypes) {
        const auto bytes = t.Encode();
        added.insert(added.end(), bytes.begin(), bytes.end());
    }
    const std::uint32_t typesEnd = types.Entry.Position + types.Entry.Size;
    FCatalog.Seek(typesEnd);
    FCatalog.Write(added);
    FCatalog.Write(indexBytes);
    ResizeEntry(types, types.Entry.Size + static_cast<std::uint32_t>(added.size()));
    UpdateEntry(index, typesEnd + static_cast<std::uint32_t>(added.size()), index.Entry.Size);
    FDataTypes.insert(FDataTypes.end(), FPendingDataTypes.begin(), FPendingDataTypes.end());
    FPendingDataTypes.clear();
    // The count follows the types it counts: a crash in between leaves a readable file.
    FProperties.DataTypeCount = static_cast<std::uint32_t>(FDataTypes.size());
    WriteContent(SensorPropertiesID, FProperties.Encode());
    FCatalog.Seek(FCatalog.Size());
}

void TSensorCatalog::WriteSample(std::int32_t RelativeTime, std::uint32_t DataTypeID, const TVariant& Value)
{
    std::vector<std::uint8_t> bytes;
    WriteVariant(Value, bytes);
    const TWriteGuard guard(*FSync);
    FSampleData->Seek(FSampleData->Size());
    ::WriteSample(*FSampleData, FProperties.DataTypeIDType, RelativeTime, DataTypeID, bytes);
}

void TSensorCatalog::WriteISample(const TSensorISample& ISample)
{
    if (ISample.SampleCount == 0)
        return;
    const TWriteGuard guard(*FSync);
    FlushDataTypes();
    TCatalogEntryItem& index = *GetEntry(SensorISamplesID);
    FCatalog.Seek(index.Entry.Position + index.Entry.Size);
    FCatalog.Write(ISample.Encode());
    ResizeEntry(index, index.Entry.Size + TSensorISample::Size);
    ++FProperties.ISamplesCount;
    WriteContent(SensorPropertiesID, FProperties.Encode());
    // What a crash may cost is the interval under way, never what came before it.
    FSampleData->Flush();
    FCatalog.Flush();
}

void TSensorCatalog::ResetSamples()
{
    const TWriteGuard guard(*FSync);
    FlushDataTypes();
    TCatalogEntryItem& index = *GetEntry(SensorISamplesID);
    ResizeEntry(index, 0);
    FCatalog.SetSize(index.Entry.Position);
    FSampleData->SetSize(0);
    FSampleData->Seek(0);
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
    if (FProperties.DataTypeCount != 0 && FProperties.DataTypeCount != count) {
        Trace(*this, TEventType::Warning, "Unexpected DataType count (%d/%d)", count, FProperties.DataTypeCount);
        return E_FAIL;
    }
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
    return FDataTypes.empty() ? S_FALSE : S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Recording

TPersistentSensorDataSet::~TPersistentSensorDataSet()
{
    // Closed without stopping: the file is recognised on loading by its missing end time.
    FRecordingCatalog.reset();
    FPlaybackCatalog.reset();
}

HRESULT TPersistentSensorDataSet::StartRecording(const std::string& FileName)
{
    StopRecording();
    // Updates run under this lock on the source's thread: they see the recording whole or not at all.
    SensorDatas().LockDataList();
    const TListWriteLock unlock(SensorDatas(), std::adopt_lock);
    auto catalog = TSensorCatalog::Create(FileName);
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
    FRecordingTimeStampReference = 0;
    FRecordingCurrentISample = {};
    FRecordingState = srsRecording;
    StartISample();
    return S_OK;
}

HRESULT TPersistentSensorDataSet::StopRecording() noexcept
try {
    const TListWriteLock lock(SensorDatas());
    if (FRecordingState == srsStopped || !FRecordingCatalog)
        return S_FALSE;
    FRecordingCatalog->Properties().EndTime = GetSystemTime();
    WriteIndexRecord();
    FRecordingCatalog->WriteProperties();
    FRecordingState = srsStopped;
    FRecordingCatalog.reset();
    return S_OK;
} catch (...) {
    FRecordingState = srsStopped;
    FRecordingCatalog.reset();
    return HandleException(*this, "StopRecording");
}

HRESULT TPersistentSensorDataSet::PauseRecording()
{
    const TListWriteLock lock(SensorDatas());
    if (FRecordingState != srsRecording)
        return S_FALSE;
    FRecordingState = srsSuspended;
    return S_OK;
}

HRESULT TPersistentSensorDataSet::ResumeRecording()
{
    const TListWriteLock lock(SensorDatas());
    if (FRecordingState != srsSuspended)
        return S_FALSE;
    FISampleRequired = true;
    FRecordingState = srsRecording;
    return S_OK;
}

void TPersistentSensorDataSet::SetTimeReference(TTimeStamp TimeStamp)
{
    if (FRecordingTimeStampReference != 0 || TimeStamp == 0)
        return;
    FRecordingTimeStampReference = TimeStamp;
    FRecordingCatalog->Properties().StartTime = TimeStampToSystemTime(TimeStamp);
    FRecordingCatalog->WriteProperties();
}

void TPersistentSensorDataSet::WriteSnapshot(std::uint64_t RelativeTime)
{
    TSensorISample& sample = FRecordingCurrentISample;
    sample = {RelativeTime, static_cast<std::uint32_t>(FRecordingCatalog->SampleData().Size()), 0, 0};
    FISampleRequired = false;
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
    write(end);
}

void TPersistentSensorDataSet::WriteIndexRecord()
{
    FRecordingCatalog->WriteISample(FRecordingCurrentISample);
}

void TPersistentSensorDataSet::StartISample()
{
    SetTimeReference(LastTimeStamp());
    WriteSnapshot(0);
    // At once: a recording cut short still has an index. Its final count is recorded with the next one.
    WriteIndexRecord();
}

void TPersistentSensorDataSet::WidenDataTypeIDs(std::uint32_t Count)
{
    const TSensorDataTypeIDType width = Count < 65536 ? dt16Bits : dt32Bits;
    Trace(*this, TEventType::Warning, "Datatype count excedeed current DataTypeID (%d/%d). Trunking Data", Count,
          DataTypeHighID(FRecordingCatalog->Properties().DataTypeIDType));
    TSensorProperties& properties = FRecordingCatalog->Properties();
    properties.DataTypeIDType = width;
    properties.ISamplesCount = 0;
    properties.PSamplesCount = 0;
    FRecordingCatalog->ResetSamples();
    FRecordingCatalog->WriteProperties();
    StartISample();
}

void TPersistentSensorDataSet::DataAdded(int Count, TSensorData& Data)
{
    TSensorDataSet::DataAdded(Count, Data);
    if (FRecordingState != srsRecording || !FRecordingCatalog)
        return;
    Trace(*this, TEventType::Information, "New data type added \"%s\" / %d", Data.FPropertyKey.fmtid.ToString(), Data.FPropertyKey.pid);
    FRecordingCatalog->AddDataType({Data.FPropertyKey, Data.FPropertySubKey, Data.Value.VarType()});
    if (Data.Index > DataTypeHighID(FRecordingCatalog->Properties().DataTypeIDType))
        WidenDataTypeIDs(Data.Index + 1);
}

void TPersistentSensorDataSet::DataChanged(TSensorData& Data)
{
    TSensorDataSet::DataChanged(Data);
    if (FRecordingState != srsRecording || !FRecordingCatalog)
        return;
    SetTimeReference(Data.TimeStamp);
    const TTimeStamp reference = FRecordingTimeStampReference;
    const std::uint64_t relative = Data.TimeStamp > reference ? Data.TimeStamp - reference : 0;
    const TSensorISample& current = FRecordingCurrentISample;
    if (FISampleRequired || relative >= current.TimeStamp + FRecordingCatalog->Properties().ISamplesInterval) {
        WriteIndexRecord();
        WriteSnapshot(relative);
        return;
    }
    const auto delta = static_cast<std::int32_t>(std::min<std::uint64_t>(relative - current.TimeStamp, 0x7FFFFFFF));
    FRecordingCatalog->WriteSample(delta, Data.Index, Data.Value);
    ++FRecordingCurrentISample.PSampleCount;
    ++FRecordingCatalog->Properties().PSamplesCount;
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
    FReferenceISample = {};
    FCurrentPSample = -1;
    FPlaybackPosition = 0;
    FPlaybackStartTime = p.StartTime.wYear != 0 ? SystemTimeToTimeStamp(p.StartTime) : 0;
    FPlaybackEndTime = p.EndTime.wYear != 0 ? SystemTimeToTimeStamp(p.EndTime) : FPlaybackStartTime;
    if (FPlaybackStartTime >= FPlaybackEndTime) {
        Trace(*this, TEventType::Warning, "Invalid EndTime");
        if (!catalog->ISamples().empty())
            FPlaybackEndTime = FPlaybackStartTime + catalog->ISamples().back().TimeStamp + p.ISamplesInterval;
    }
    FPlaybackDuration = static_cast<std::int64_t>(FPlaybackEndTime - FPlaybackStartTime);
    FPlaybackCatalog = std::move(catalog);
    Reset();
    const auto first = FindISample(FPlaybackCatalog->ISamples(), 0);
    if (!first)
        return E_INVALIDARG;
    TSensorDataDataList& list = SensorDatas().LockDataList();
    const TListWriteLock unlock(SensorDatas(), std::adopt_lock);
    (void)list;
    return LoadISample(*first);
}

HRESULT TPersistentSensorDataSet::StopPlayback()
{
    FPlaybackCatalog.reset();
    return S_OK;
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
    FPlaybackPosition = relative;
    TSensorDataDataList& list = SensorDatas().LockDataList();
    const TListWriteLock unlock(SensorDatas(), std::adopt_lock);
    return UpdateSensorData(list, type.PropertyKey, type.PropertySubKey, value, FPlaybackStartTime + static_cast<TTimeStamp>(relative));
}

HRESULT TPersistentSensorDataSet::LoadISample(const TSensorISample& ISample)
{
    FReferenceISample = ISample;
    FCurrentPSample = -1;
    TStream& data = FPlaybackCatalog->SampleData();
    if (ISample.DataPosition > data.Size())
        return S_FALSE;   // a snapshot the data file does not hold
    data.Seek(ISample.DataPosition);
    bool applied = false, whole = true;
    std::unordered_set<const TSensorData*> present;
    const TSensorDataTypeIDType width = FPlaybackCatalog->Properties().DataTypeIDType;
    for (std::uint32_t i = 0; i < ISample.SampleCount; ++i) {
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
    FPlaybackPosition = static_cast<std::int64_t>(ISample.TimeStamp);
    if (whole)
        ClearReadingsAbsentFrom(present, ISample.TimeStamp);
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

void TPersistentSensorDataSet::PlayPSamples(std::int64_t Position)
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
        if (missing || static_cast<std::int64_t>(FReferenceISample.TimeStamp) + header->RelativeTime > Position) {
            data.Seek(data.Position() - 8 - idSize);   // unread: the next step starts with it
            return;
        }
        ApplySample(*header);
        ++FCurrentPSample;
    }
}

HRESULT TPersistentSensorDataSet::Seek(std::int64_t Position)
{
    if (!FPlaybackCatalog)
        return E_FAIL;
    const auto found = FindISample(FPlaybackCatalog->ISamples(), static_cast<std::uint64_t>(std::max<std::int64_t>(0, Position)));
    if (!found || Position < 0)
        return E_INVALIDARG;
    const bool loaded = found->DataPosition == FReferenceISample.DataPosition && FReferenceISample.SampleCount != 0;
    const bool allPlayed = FCurrentPSample >= static_cast<std::int64_t>(FReferenceISample.PSampleCount) - 1;
    if (loaded && allPlayed && static_cast<std::int64_t>(found->TimeStamp + FPlaybackCatalog->Properties().ISamplesInterval) < Position)
        return S_FALSE;
    TSensorDataDataList& list = SensorDatas().LockDataList();
    const TListWriteLock unlock(SensorDatas(), std::adopt_lock);
    (void)list;
    const HRESULT result = LoadISample(*found);
    if (result == S_OK && FPlaybackPosition < Position)
        PlayPSamples(Position);
    return result;
}

HRESULT TPersistentSensorDataSet::Play(std::int64_t StopBeforePosition)
{
    if (!FPlaybackCatalog)
        return E_FAIL;
    if (StopBeforePosition == FPlaybackPosition)
        return S_FALSE;
    const std::int64_t intervalEnd =
        static_cast<std::int64_t>(FReferenceISample.TimeStamp + FPlaybackCatalog->Properties().ISamplesInterval);
    if (StopBeforePosition < FPlaybackPosition || StopBeforePosition >= intervalEnd || FReferenceISample.SampleCount == 0)
        return Seek(StopBeforePosition);
    TSensorDataDataList& list = SensorDatas().LockDataList();
    const TListWriteLock unlock(SensorDatas(), std::adopt_lock);
    (void)list;
    PlayPSamples(StopBeforePosition);
    return S_OK;
}
