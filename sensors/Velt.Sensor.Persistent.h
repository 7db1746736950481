#pragma once
// Persistent sensor data sets: a data set that records every reading it receives into a sensor catalog
// file F and a sample data file F + ".dat", and that can be fed from such files instead of its source.
// Full snapshots of all readings (I-samples) are written at an interval, the changes between them
// (P-samples) as they happen, and an index of the snapshots, kept last in the catalog, lets playback jump
// to any time. Both files are flushed at every index record, so a crash loses at most one interval.

#include "Velt.Sensor.Catalog.h"
#include "Velt.Sensor.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// The pair of files of one recorded data set, with what a recorder or a player keeps of them.
class TSensorCatalog : public TCustomVeltCatalog {
public:
    TSensorCatalog(std::unique_ptr<TStream> Catalog, std::unique_ptr<TStream> SampleData);
    // F and F + ".dat": created (emptied) for a recording, opened for reading for a playback.
    static std::unique_ptr<TSensorCatalog> Create(const std::string& FileName);
    static std::unique_ptr<TSensorCatalog> Open(const std::string& FileName);

    // ---- Recording ----
    // A new catalog: the properties, the data types of the readings present, an empty index.
    void Initialize(const TSensorProperties& Properties, const std::vector<TSensorDataType>& DataTypes);
    void WriteProperties();
    // Queued, and appended together at the next index record: a burst of new readings moves the index once.
    void AddDataType(const TSensorDataType& DataType);
    void WriteSample(std::int32_t RelativeTime, std::uint32_t DataTypeID, const TVariant& Value);
    // Appends an index record (with the data types queued before it) and flushes both files.
    void WriteISample(const TSensorISample& ISample);
    // Empties the index and the samples, for a change of the identifier width.
    void ResetSamples();

    // ---- Playback ----
    // After the type and version check: the properties, the data types and the whole records of the index.
    HRESULT LoadRecording();

    TSensorProperties& Properties() noexcept { return FProperties; }
    const std::vector<TSensorDataType>& DataTypes() const noexcept { return FDataTypes; }
    const std::vector<TSensorISample>& ISamples() const noexcept { return FISamples; }
    TStream& SampleData() const noexcept { return *FSampleData; }

private:
    void FlushDataTypes();

    std::unique_ptr<TStream> FCatalogStream, FSampleData;
    TSensorProperties FProperties;
    std::vector<TSensorDataType> FDataTypes;
    std::vector<TSensorDataType> FPendingDataTypes;
    std::vector<TSensorISample> FISamples;
};

enum TPersistentSourceMode : std::uint8_t { ssmLive = 0, ssmPlayback = 1 };
enum TSensorRecordingState : std::uint8_t { srsStopped = 0, srsRecording = 1, srsSuspended = 2 };

class TPersistentSensorDataSet : public TSensorDataSet {
public:
    TPersistentSensorDataSet() = default;
    ~TPersistentSensorDataSet() override;

    // ---- Recording ----
    // EFOpenError when a file cannot be created.
    HRESULT StartRecording(const std::string& FileName);
    HRESULT StopRecording() noexcept;
    HRESULT PauseRecording();
    HRESULT ResumeRecording();
    TSensorRecordingState RecordingState() const noexcept { return FRecordingState; }
    std::uint32_t SensorISamplesInterval() const noexcept { return FSensorISamplesInterval; }
    void SetSensorISamplesInterval(std::uint32_t Value) noexcept { FSensorISamplesInterval = Value; }
    // 16 bits by default: widening it later restarts the recording's samples.
    TSensorDataTypeIDType RecordingDataTypeIDType() const noexcept { return FRecordingDataTypeIDType; }
    void SetRecordingDataTypeIDType(TSensorDataTypeIDType Value) noexcept { FRecordingDataTypeIDType = Value; }

    // ---- Playback ----
    // EFOpenError when a file cannot be opened; E_INVALIDARG without a snapshot at 0.
    HRESULT StartPlayback(const std::string& FileName);
    // The same from a catalog on any streams.
    HRESULT StartPlayback(std::unique_ptr<TSensorCatalog> Catalog);
    HRESULT StopPlayback();
    HRESULT Seek(std::int64_t Position);
    HRESULT Play(std::int64_t StopBeforePosition);
    HRESULT PlayFor(std::uint32_t Duration) { return Play(FPlaybackPosition + Duration); }
    TPersistentSourceMode SourceMode() const noexcept { return FSourceMode; }
    HRESULT SetSourceMode(TPersistentSourceMode Mode);
    std::int64_t PlaybackPosition() const noexcept { return FPlaybackPosition; }
    std::int64_t PlaybackDuration() const noexcept { return FPlaybackDuration; }
    TTimeStamp PlaybackStartTime() const noexcept { return FPlaybackStartTime; }
    TTimeStamp PlaybackEndTime() const noexcept { return FPlaybackEndTime; }

protected:
    void DataAdded(int Count, TSensorData& Data) override;
    void DataChanged(TSensorData& Data) override;

private:
    void SetTimeReference(TTimeStamp TimeStamp);
    void StartISample();
    void WriteSnapshot(std::uint64_t RelativeTime);
    void WriteIndexRecord();
    void WidenDataTypeIDs(std::uint32_t Count);
    HRESULT LoadISample(const TSensorISample& ISample);
    // The reading updated, or nullptr for a sample of an undefined data type (skipped).
    PSensorData ApplySample(const TSampleHeader& Header);
    void ClearReadingsAbsentFrom(const std::unordered_set<const TSensorData*>& Present, std::uint64_t RelativeTime);
    void PlayPSamples(std::int64_t Position);

    TPersistentSourceMode FSourceMode = ssmLive;
    TSensorRecordingState FRecordingState = srsStopped;
    std::uint32_t FSensorISamplesInterval = 100000000;   // 10 s
    TSensorDataTypeIDType FRecordingDataTypeIDType = dt16Bits;

    std::unique_ptr<TSensorCatalog> FRecordingCatalog;
    TSensorISample FRecordingCurrentISample;
    TTimeStamp FRecordingTimeStampReference = 0;
    bool FISampleRequired = true;

    std::unique_ptr<TSensorCatalog> FPlaybackCatalog;
    std::int64_t FPlaybackPosition = 0;
    std::int64_t FPlaybackDuration = 0;
    TTimeStamp FPlaybackStartTime = 0, FPlaybackEndTime = 0;
    std::int32_t FCurrentPSample = -1;
    TSensorISample FReferenceISample;
};
