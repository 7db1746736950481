#pragma once
// Persistent sensor data sets: a data set that records every reading it receives into a sensor catalog
// file F and a sample data file F + ".dat", and that can be fed from such files instead of its source.
// Full snapshots of all readings (I-samples) are written at an interval, the changes between them
// (P-samples) as they happen, and an index of the snapshots, kept last in the catalog, lets playback jump
// to any time. Samples are buffered and handed to the file at least once a second; every snapshot is indexed
// as soon as it is written, and a reader recovers the changes written after the last index record, so a
// killed recorder loses at most its last second. Both files are flushed to the disk at every index record.

#include "Velt.Sensor.Catalog.h"
#include "Velt.Sensor.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

// What loading found of a recording that was not closed, or whose index was cut short.
struct TRecordingRecovery {
    bool Closed = true;                    // stopped properly: an end time was written
    std::uint32_t DroppedIndexRecords = 0;   // not whole, or not in order: never taken as real
    std::uint32_t RecoveredSamples = 0;      // changes found after the last index record's count
    std::int64_t RecoveredUntil = 0;         // relative time of the last reading the file holds
    std::uint32_t MissingSamples = 0;        // records of the last snapshot the sample data lacks (cut short)
};

// The pair of files of one recorded data set, with what a recorder or a player keeps of them.
class TSensorCatalog : public TCustomVeltCatalog {
public:
    TSensorCatalog(std::unique_ptr<TStream> Catalog, std::unique_ptr<TStream> SampleData);
    // Hands buffered samples to the file; a failure then is lost with the catalog.
    ~TSensorCatalog() override;
    // F and F + ".dat": created new for a recording (an existing file is refused), opened for reading for a
    // playback.
    static std::unique_ptr<TSensorCatalog> Create(const std::string& FileName);
    static std::unique_ptr<TSensorCatalog> Open(const std::string& FileName);

    // ---- Recording ----
    // A new catalog: the properties, the data types of the readings present, an empty index.
    void Initialize(const TSensorProperties& Properties, const std::vector<TSensorDataType>& DataTypes);
    // The times are set and written under the catalog's lock: the pusher writes the properties too.
    void SetStartTime(const TSystemTime& Time);
    void SetEndTime(const TSystemTime& Time);
    // Queued, and appended together at the next index record: a burst of new readings moves the index once.
    void AddDataType(const TSensorDataType& DataType);
    // Into the buffer: the file gets it at the next index record, when the buffer is full, or from the pusher.
    void WriteSample(std::int32_t RelativeTime, std::uint32_t DataTypeID, const TVariant& Value);
    // A sample that records a change, counted with it in the properties.
    void WriteChange(std::int32_t RelativeTime, std::uint32_t DataTypeID, const TVariant& Value);
    // The size of the sample data, buffered bytes included: where the next sample goes.
    std::uint32_t SampleDataSize() const;
    // Appends an index record (with the data types queued before it), after the samples it indexes, and
    // flushes both files to the disk.
    void WriteISample(const TSensorISample& ISample);
    // Every sample recorded so far rewritten with identifiers of Width, kept whole through a crash at any
    // moment; Current, the snapshot under way, follows its records.
    void WidenSamples(TSensorDataTypeIDType Width, TSensorISample& Current);
    // A thread that hands the buffered samples to the file every Period, so that a killed recorder loses
    // at most that much however rarely its readings change. A write failure there is kept for WriteError.
    void StartPushing(std::chrono::milliseconds Period);
    // The first write failure of the pusher; empty while none.
    std::string WriteError() const;

    // ---- Playback ----
    // After the type and version check: the properties, the data types and the whole records of the index.
    // A recording not closed gets the changes written after its last index record.
    HRESULT LoadRecording();
    const TRecordingRecovery& Recovery() const noexcept { return FRecovery; }

    const TSensorProperties& Properties() const noexcept { return FProperties; }
    const std::vector<TSensorDataType>& DataTypes() const noexcept { return FDataTypes; }
    const std::vector<TSensorISample>& ISamples() const noexcept { return FISamples; }
    TStream& SampleData() const noexcept { return *FSampleData; }

private:
    void FlushDataTypes();
    void MoveIndexTo(std::uint32_t Position);
    void PushSamples();
    void AppendSample(std::int32_t RelativeTime, std::uint32_t DataTypeID, const TVariant& Value);
    void KeepWholeIndexRecords();
    void RecoverLastSnapshot();

    std::unique_ptr<TStream> FCatalogStream, FSampleData;
    TSensorProperties FProperties;
    std::vector<TSensorDataType> FDataTypes;
    std::vector<TSensorDataType> FPendingDataTypes;
    std::vector<TSensorISample> FISamples;
    TRecordingRecovery FRecovery;

    // Recording: what the file holds of the samples, and what waits in memory.
    std::int64_t FDataSize = -1;   // unknown until the first write
    std::vector<std::uint8_t> FPendingSamples;
    std::string FWriteError;
    std::mutex FPusherMutex;
    std::condition_variable_any FPusherWake;
    std::jthread FPusher;   // last: stopped before anything it touches goes
};

enum TPersistentSourceMode : std::uint8_t { ssmLive = 0, ssmPlayback = 1 };
using TRecordingOptions = std::uint8_t;   // a set of TRecordingOption bits
enum TSensorRecordingState : std::uint8_t { srsStopped = 0, srsRecording = 1, srsSuspended = 2 };

class TPersistentSensorDataSet : public TSensorDataSet {
public:
    TPersistentSensorDataSet() = default;
    ~TPersistentSensorDataSet() override;

    // ---- Recording ----
    // EFOpenError when a file cannot be created, or exists already.
    HRESULT StartRecording(const std::string& FileName);
    // The same onto a catalog on any streams.
    HRESULT StartRecording(std::unique_ptr<TSensorCatalog> Catalog);
    // A failure of the last writes is returned, logged and kept as RecordingError.
    HRESULT StopRecording() noexcept;
    HRESULT PauseRecording();
    HRESULT ResumeRecording();
    TSensorRecordingState RecordingState() const noexcept { return FRecordingState; }
    // Why the recording stopped by itself (a write that failed: a full disk, a vanished drive); empty
    // while it did not. What was written before stays readable.
    std::string RecordingError();
    const std::string& RecordingFileName() const noexcept { return FRecordingFileName; }
    // The time from the first reading recorded to the latest, 100 ns units; 0 before the first.
    std::int64_t RecordingDuration() const;
    // roPSampleOptimization: changes that change nothing (a transaction with no value changed, a forced
    // update of an unchanged value) are not recorded, and no change is stored at its snapshot's own time.
    TRecordingOptions RecordingOptions() const noexcept { return FRecordingOptions; }
    void SetRecordingOptions(TRecordingOptions Value) noexcept { FRecordingOptions = Value; }
    std::uint32_t SensorISamplesInterval() const noexcept { return FSensorISamplesInterval; }
    void SetSensorISamplesInterval(std::uint32_t Value) noexcept { FSensorISamplesInterval = Value; }
    // 16 bits by default: a recording that outgrows it is rewritten wider, nothing lost.
    TSensorDataTypeIDType RecordingDataTypeIDType() const noexcept { return FRecordingDataTypeIDType; }
    void SetRecordingDataTypeIDType(TSensorDataTypeIDType Value) noexcept { FRecordingDataTypeIDType = Value; }

    // ---- Playback ----
    // EFOpenError when a file cannot be opened; E_INVALIDARG without a snapshot at 0.
    HRESULT StartPlayback(const std::string& FileName);
    // The same from a catalog on any streams.
    HRESULT StartPlayback(std::unique_ptr<TSensorCatalog> Catalog);
    HRESULT StopPlayback();
    // Jumps: the snapshot at or before Position, then its changes up to Position.
    HRESULT Seek(std::int64_t Position);
    // Forward, every change and every snapshot in between is played in the order recorded, so that the
    // sensors hear what they heard live; backward, a seek. The position is Position afterwards.
    HRESULT Play(std::int64_t StopBeforePosition);
    HRESULT PlayFor(std::uint32_t Duration) { return Play(FPlaybackPosition + Duration); }
    HRESULT PlayFirstISample();
    const std::string& PlaybackFileName() const noexcept { return FPlaybackFileName; }
    const TRecordingRecovery& PlaybackRecovery() const noexcept { return FPlaybackRecovery; }
    TPersistentSourceMode SourceMode() const noexcept { return FSourceMode; }
    HRESULT SetSourceMode(TPersistentSourceMode Mode);
    std::int64_t PlaybackPosition() const noexcept { return FPlaybackPosition; }
    std::int64_t PlaybackDuration() const noexcept { return FPlaybackDuration; }
    TTimeStamp PlaybackStartTime() const noexcept { return FPlaybackStartTime; }
    TTimeStamp PlaybackEndTime() const noexcept { return FPlaybackEndTime; }

protected:
    void DataAdded(int Count, TSensorData& Data) override;
    void DataChanged(TSensorData& Data) override;
    // Hooks for descendants, S_OK here: after a recording started, before it stops, when it pauses and
    // resumes, after a playback started and before it stops.
    virtual HRESULT RecordingStarted() { return S_OK; }
    virtual HRESULT RecordingStopping() { return S_OK; }
    virtual HRESULT RecordingPaused() { return S_OK; }
    virtual HRESULT RecordingResumed() { return S_OK; }
    virtual HRESULT PlaybackStarted() { return S_OK; }
    virtual HRESULT PlaybackStopping() { return S_OK; }

private:
    void SetTimeReference(TTimeStamp TimeStamp);
    void StartISample(std::int64_t RelativeTime);
    void WriteSnapshot(std::uint64_t RelativeTime);
    std::uint64_t SnapshotTime() const;
    void WriteIndexRecord();
    void WidenDataTypeIDs(std::uint32_t Count);
    void RecordChange(const TSensorData& Data);
    void RecordSample(std::int64_t Delta, const TSensorData& Data);
    void WriteChange(std::int64_t Delta, const TSensorData& Data);
    void RecordingFailed(const std::string& Error);
    HRESULT LoadISample(std::size_t Index);
    // The reading updated, or nullptr for a sample of an undefined data type (skipped).
    PSensorData ApplySample(const TSampleHeader& Header);
    void ClearReadingsAbsentFrom(const std::unordered_set<const TSensorData*>& Present, std::uint64_t RelativeTime);
    // The changes of the loaded snapshot up to Position, or all that remain.
    void PlayPSamples(std::optional<std::int64_t> Position);
    // The last record of the snapshot after the loaded one, if any.
    std::optional<std::size_t> NextSnapshot() const;

    TPersistentSourceMode FSourceMode = ssmLive;
    TSensorRecordingState FRecordingState = srsStopped;
    std::uint32_t FSensorISamplesInterval = 100000000;   // 10 s
    TSensorDataTypeIDType FRecordingDataTypeIDType = dt16Bits;
    TRecordingOptions FRecordingOptions = 0;

    std::unique_ptr<TSensorCatalog> FRecordingCatalog;
    std::string FRecordingFileName, FRecordingError;
    TSensorISample FRecordingCurrentISample;
    TTimeStamp FRecordingTimeStampReference = 0;
    bool FISampleRequired = true;
    bool FTransactionOpen = false;   // between a begin and an end marker, live or played
    // With roPSampleOptimization: a transaction's begin marker, recorded only once a value changes in it.
    const TSensorData* FPendingBegin = nullptr;
    std::int64_t FPendingBeginDelta = 0;

    std::unique_ptr<TSensorCatalog> FPlaybackCatalog;
    std::string FPlaybackFileName;
    TRecordingRecovery FPlaybackRecovery;
    std::size_t FReferenceIndex = 0;   // of FReferenceISample in the index
    std::int64_t FPlaybackPosition = 0;
    std::int64_t FPlaybackDuration = 0;
    TTimeStamp FPlaybackStartTime = 0, FPlaybackEndTime = 0;
    std::int32_t FCurrentPSample = -1;
    TSensorISample FReferenceISample;
};
