// Playback hears what the live session heard: the same values at every position and the same events, with
// changes stamped out of order, transactions, a pause and resume; a recorder stopped between any two of its
// writes leaves a file that plays; a write that fails stops the recording with a clear error and leaves what
// was written readable.

#include "Velt.Sensor.Persistent.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

constexpr TGUID Family{0x3A3A0001, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x77}};
constexpr TTimeStamp Start = 134000000000000000ull;
constexpr std::uint32_t Interval = 10'000'000;   // 1 s
constexpr std::int64_t Ms = 10'000;

TPropertyKey Key(std::uint32_t Pid)
{
    return TPropertyKey{Family, Pid};
}

// What a sensor hears: a change outside a transaction is one event, a transaction in which something
// changed is one event at its end (as the three-axis sensors tell their owners).
class TEventCounter final : public TCustomSensor {
public:
    using TCustomSensor::TCustomSensor;
    int Events = 0;
    void DataChanged(TSensorData& Data) override
    {
        TCustomSensor::DataChanged(Data);
        if (Data.FPropertyKey.fmtid != Family)
            return;
        if (TransactionTimeStamp() != 0 && Data.TimeStamp == TransactionTimeStamp())
            FChanged = true;
        else
            ++Events;
    }
    void EndTransaction(TTimeStamp TimeStamp) override
    {
        TCustomSensor::EndTransaction(TimeStamp);
        Events += FChanged ? 1 : 0;
        FChanged = false;
    }

private:
    bool FChanged = false;
};

using TState = std::map<std::uint32_t, TVariant>;

// The live session as recorded: after each update, the latest time stamp seen so far, the values and the
// events heard since the recording started.
struct TLive {
    struct TStep {
        std::int64_t Time;
        TState State;
        int Events;
    };
    std::vector<TStep> Steps;
    const TStep& At(std::int64_t Position) const
    {
        const TStep* found = &Steps.front();
        for (const TStep& s : Steps)
            if (s.Time <= Position)
                found = &s;
            else
                break;
        return *found;
    }
};

TState Played(TSensorDataSet& DataSet)
{
    TState state;
    for (const std::uint32_t pid : {2, 3, 4, 5, 6, 7, 8, 100, 359})
        if (TVariant value = DataSet.GetDataValue(Key(pid)); !value.IsEmpty())
            state[pid] = value;
    return state;
}

// Single changes and three-value transactions, some stamped before what came earlier (a second time base,
// one even before the recording's start), a pause with nothing to record, a reading first seen late, and
// 260 readings more than 8-bit identifiers can tell apart, which come in one transaction.
TLive RecordSession(const std::string& File)
{
    TPersistentSensorDataSet dataSet;
    dataSet.SetSensorISamplesInterval(Interval);
    dataSet.SetRecordingDataTypeIDType(dt8Bits);
    const TEventCounter& counter = MakeSensor<TEventCounter>(dataSet);
    dataSet.UpdateSensorData(Key(2), NullPropertyKey, TVariant(0.0), Start);
    EXPECT_EQ(dataSet.StartRecording(File), S_OK);
    const int before = counter.Events;
    TLive live;
    std::int64_t latest = 0;
    TState state = {{2, TVariant(0.0)}};
    live.Steps.push_back({0, state, 0});
    std::mt19937 random(5);
    std::int64_t now = 0;
    for (int i = 1; i <= 600; ++i) {
        now += 1 + static_cast<std::int64_t>(random() % 80) * Ms;
        std::int64_t stamp = now;
        if (i % 37 == 0)
            stamp = now - 2500 * Ms;   // a second time base, behind by 2.5 s: across a snapshot
        if (i == 11)
            stamp = now - 5000 * Ms;   // before the first reading recorded
        if (i == 300)
            dataSet.PauseRecording();
        if (i == 300) {
            now += 4000 * Ms;   // nothing happens while paused
            stamp = now;
            dataSet.ResumeRecording();
        }
        const auto value = TVariant(i * 0.25);
        if (i == 450) {
            TSensorDataTransaction transaction(dataSet, Start + static_cast<TTimeStamp>(stamp));
            for (std::uint32_t pid = 100; pid < 360; ++pid)
                transaction.Update(Key(pid), NullPropertyKey, TVariant(pid * 1.0));
            state[100] = TVariant(100.0);
            state[359] = TVariant(359.0);
        } else if (i % 5 == 0) {
            TSensorDataTransaction transaction(dataSet, Start + static_cast<TTimeStamp>(stamp));
            for (std::uint32_t pid = 3; pid <= 5; ++pid) {
                transaction.Update(Key(pid), NullPropertyKey, TVariant(i * 0.25 + pid));
                state[pid] = TVariant(i * 0.25 + pid);
            }
        } else {
            const std::uint32_t pid = i > 400 && i % 7 == 0 ? 8 : 2 + (i % 2) * 4;
            dataSet.UpdateSensorData(Key(pid), NullPropertyKey, value, Start + static_cast<TTimeStamp>(stamp));
            state[pid] = value;
        }
        latest = std::max(latest, stamp);
        live.Steps.push_back({latest, state, counter.Events - before});
    }
    EXPECT_EQ(dataSet.RecordingDataTypeIDType(), dt8Bits);
    EXPECT_EQ(dataSet.StopRecording(), S_OK);
    return live;
}

} // namespace

TEST(RecordingRoundTrip, EveryPositionAndEveryStepReplaysTheLiveValuesAndEvents)
{
    TempFolder folder;
    const std::string file = folder / "roundtrip.sensor";
    const TLive live = RecordSession(file);
    const std::int64_t end = live.Steps.back().Time;

    TPersistentSensorDataSet player;
    TEventCounter& counter = MakeSensor<TEventCounter>(player);
    ASSERT_EQ(player.StartPlayback(file), S_OK);
    for (const std::int64_t step : {10 * Ms, 100 * Ms, 1000 * Ms, 3700 * Ms, 10'000 * Ms}) {
        ASSERT_GE(player.Seek(0), 0);
        counter.Events = 0;
        for (std::int64_t position = step;; position += step) {
            position = std::min(position, end);
            ASSERT_EQ(player.PlayFor(static_cast<std::uint32_t>(position - player.PlaybackPosition())), S_OK);
            ASSERT_EQ(player.PlaybackPosition(), position);
            const TLive::TStep& expected = live.At(position);
            ASSERT_EQ(Played(player), expected.State) << "step " << step << " at " << position;
            ASSERT_EQ(counter.Events, expected.Events) << "step " << step << " at " << position;
            if (position == end)
                break;
        }
    }
    // Jumps both ways, and each snapshot's edges.
    std::mt19937 random(9);
    std::vector<std::int64_t> positions;
    for (int i = 0; i < 200; ++i)
        positions.push_back(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(end + 1)));
    for (const TLive::TStep& s : live.Steps)
        if (s.Time % 3 == 0)
            positions.insert(positions.end(), {s.Time, s.Time - 1});
    for (const std::int64_t position : positions) {
        ASSERT_GE(player.Play(std::max<std::int64_t>(position, 0)), 0);
        ASSERT_EQ(Played(player), live.At(position).State) << position;
    }
}

namespace {

// Every write made to either file, in order, so that the files can be rebuilt as they stood after any of
// them: what a recorder killed there would have left.
struct TJournal {
    struct TWrite {
        int Stream;
        std::int64_t Position;   // -1: a resize to Size
        std::vector<std::uint8_t> Bytes;
        std::int64_t Size = 0;
    };
    std::vector<TWrite> Writes;
    std::int64_t FailAfter = -1;   // bytes accepted before a write fails as on a full disk; -1: never
    std::int64_t Written = 0;

    std::vector<std::uint8_t> Rebuild(int Stream, std::size_t Count) const
    {
        TMemoryStream out;
        for (std::size_t i = 0; i < Count; ++i) {
            const TWrite& w = Writes[i];
            if (w.Stream != Stream)
                continue;
            if (w.Position < 0) {
                out.SetSize(w.Size);
            } else {
                out.Seek(w.Position);
                out.Write(w.Bytes);
            }
        }
        return out.Bytes();
    }
};

class TJournalStream final : public TStream {
public:
    TJournalStream(TJournal& Journal, int Stream) : FJournal(Journal), FStream(Stream) {}
    std::int64_t Size() const override { return FBytes.Size(); }
    void SetSize(std::int64_t Size) override
    {
        FBytes.SetSize(Size);
        FJournal.Writes.push_back({FStream, -1, {}, Size});
    }
    std::int64_t Position() const override { return FBytes.Position(); }
    void Seek(std::int64_t Position) override { FBytes.Seek(Position); }
    void Read(std::span<std::uint8_t> Bytes) override { FBytes.Read(Bytes); }
    void Write(std::span<const std::uint8_t> Bytes) override
    {
        std::span<const std::uint8_t> taken = Bytes;
        const bool full = FJournal.FailAfter >= 0 && FJournal.Written + static_cast<std::int64_t>(Bytes.size()) > FJournal.FailAfter;
        if (full)   // a full disk takes part of a write, then refuses
            taken = Bytes.first(static_cast<std::size_t>(std::max<std::int64_t>(0, FJournal.FailAfter - FJournal.Written)));
        FJournal.Writes.push_back({FStream, FBytes.Position(), {taken.begin(), taken.end()}});
        FBytes.Write(taken);
        FJournal.Written += static_cast<std::int64_t>(taken.size());
        if (full)
            throw EWriteError("Cannot write \"journal\". No space left on device");
    }

private:
    TJournal& FJournal;
    int FStream;
    TMemoryStream FBytes;
};

std::unique_ptr<TSensorCatalog> JournalCatalog(TJournal& Journal)
{
    return std::make_unique<TSensorCatalog>(std::make_unique<TJournalStream>(Journal, 0), std::make_unique<TJournalStream>(Journal, 1));
}

std::unique_ptr<TSensorCatalog> CatalogOf(std::vector<std::uint8_t> Catalog, std::vector<std::uint8_t> Data)
{
    return std::make_unique<TSensorCatalog>(std::make_unique<TMemoryStream>(std::move(Catalog)),
                                            std::make_unique<TMemoryStream>(std::move(Data)));
}

// A recording over the journal: readings 2 and 3 at the start, then new readings added one and three at a
// time, changes between them, and a snapshot every second.
void RecordGrowing(TPersistentSensorDataSet& DataSet, TJournal& Journal, bool Stop)
{
    DataSet.SetSensorISamplesInterval(Interval);
    DataSet.SetRecordingDataTypeIDType(dt8Bits);
    DataSet.UpdateSensorData(Key(2), NullPropertyKey, TVariant(0.0), Start);
    DataSet.UpdateSensorData(Key(3), NullPropertyKey, TVariant(0.0), Start);
    ASSERT_EQ(DataSet.StartRecording(JournalCatalog(Journal)), S_OK);
    std::uint32_t next = 4;
    for (int i = 1; i <= 40; ++i) {
        const TTimeStamp time = Start + static_cast<TTimeStamp>(i) * 150 * Ms;
        if (i % 10 == 0) {
            TSensorDataTransaction transaction(DataSet, time);
            // At 3 s, more readings than 8-bit identifiers tell apart: the recording is rewritten wider.
            for (int n = 0; n < (i == 20 ? 3 : i == 30 ? 260 : 1); ++n)
                transaction.Update(Key(next++), NullPropertyKey, TVariant(i * 1.0));
        } else {
            DataSet.UpdateSensorData(Key(2 + i % 2), NullPropertyKey, TVariant(i * 1.0), time);
        }
    }
    if (Stop) {
        ASSERT_EQ(DataSet.StopRecording(), S_OK);
    }
}

} // namespace

TEST(RecordingRoundTrip, ARecorderStoppedBetweenAnyTwoWritesLeavesAFileThatPlays)
{
    TJournal journal;
    {
        TPersistentSensorDataSet dataSet;
        RecordGrowing(dataSet, journal, true);
    }
    // From the first index record on (before it, the recorder was still making the file).
    std::size_t first = 0;
    while (first < journal.Writes.size() && journal.Rebuild(0, first).size() < 5 * 36 + 4 + 24 + 188 + 2 * 44 + 24)
        ++first;
    int checked = 0;
    for (std::size_t count = first; count <= journal.Writes.size(); ++count) {
        TPersistentSensorDataSet player;
        const HRESULT started = player.StartPlayback(CatalogOf(journal.Rebuild(0, count), journal.Rebuild(1, count)));
        ASSERT_EQ(started, S_OK) << "stopped after write " << count << " of " << journal.Writes.size();
        ASSERT_GE(player.Play(100 * Interval), 0) << count;
        EXPECT_FALSE(player.GetDataValue(Key(2)).IsEmpty()) << count;
        ++checked;
    }
    EXPECT_GT(checked, 50);
}

TEST(RecordingRoundTrip, AFailedWriteStopsTheRecordingWithItsErrorAndWhatWasWrittenPlays)
{
    // The full size of the files, then a disk that fills at the start, in the middle and at the close.
    TJournal whole;
    {
        TPersistentSensorDataSet dataSet;
        RecordGrowing(dataSet, whole, true);
    }
    const std::int64_t total = whole.Written;
    struct Case {
        const char* what;
        std::int64_t failAfter;
        bool startFails;
    } cases[] = {
        {"at the start", 100, true},
        {"in the middle", total / 2, false},
        {"at the close", total - 10, false},
    };
    for (const Case& c : cases) {
        TJournal journal;
        journal.FailAfter = c.failAfter;
        TPersistentSensorDataSet dataSet;
        if (c.startFails) {
            dataSet.SetSensorISamplesInterval(Interval);
            EXPECT_THROW(dataSet.StartRecording(JournalCatalog(journal)), EWriteError) << c.what;
            continue;
        }
        RecordGrowing(dataSet, journal, false);
        const HRESULT stopped = dataSet.StopRecording();
        EXPECT_NE(dataSet.RecordingError().find("No space left on device"), std::string::npos) << c.what;
        EXPECT_EQ(dataSet.RecordingState(), srsStopped) << c.what;
        EXPECT_TRUE(Failed(stopped) || stopped == S_FALSE) << c.what;

        // What was written plays, and never past what was recorded.
        TPersistentSensorDataSet player;
        const std::size_t all = journal.Writes.size();
        ASSERT_EQ(player.StartPlayback(CatalogOf(journal.Rebuild(0, all), journal.Rebuild(1, all))), S_OK) << c.what;
        ASSERT_GE(player.Play(100 * Interval), 0) << c.what;
        const TVariant last = player.GetDataValue(Key(2));
        ASSERT_FALSE(last.IsEmpty()) << c.what;
        EXPECT_LE(last.AsDouble(), 40.0) << c.what;
        auto catalog = CatalogOf(journal.Rebuild(0, all), journal.Rebuild(1, all));
        catalog->OpenCatalog(0);
        ASSERT_EQ(catalog->LoadCatalog(), S_OK);
        ASSERT_EQ(catalog->LoadRecording(), S_OK);
        EXPECT_LE(catalog->ISamples().back().TimeStamp, static_cast<std::uint64_t>(40 * 150 * Ms)) << c.what;
        EXPECT_LE(catalog->Recovery().RecoveredUntil, 40 * 150 * Ms) << c.what;
    }
}

namespace {

// Says which of the recorder's hooks ran, in order.
class THookedDataSet final : public TPersistentSensorDataSet {
public:
    std::vector<std::string> Calls;

protected:
    HRESULT RecordingStarted() override { return Call("recording started"); }
    HRESULT RecordingStopping() override { return Call("recording stopping"); }
    HRESULT RecordingPaused() override { return Call("recording paused"); }
    HRESULT RecordingResumed() override { return Call("recording resumed"); }
    HRESULT PlaybackStarted() override { return Call("playback started"); }
    HRESULT PlaybackStopping() override { return Call("playback stopping"); }

private:
    HRESULT Call(const char* What)
    {
        Calls.emplace_back(What);
        return S_OK;
    }
};

} // namespace

TEST(RecordingRoundTrip, TheOptimisedRecordingLeavesOutWhatChangesNothingAndTheHooksRunInOrder)
{
    TempFolder folder;
    const std::string file = folder / "optimised.sensor";
    {
        THookedDataSet dataSet;
        dataSet.SetSensorISamplesInterval(Interval);
        dataSet.SetRecordingOptions(1u << roPSampleOptimization);
        dataSet.UpdateSensorData(Key(2), NullPropertyKey, TVariant(0.0), Start);
        ASSERT_EQ(dataSet.StartRecording(file), S_OK);
        EXPECT_EQ(dataSet.RecordingFileName(), file);
        dataSet.UpdateSensorData(Key(3), NullPropertyKey, TVariant(1.0), Start);   // at the snapshot's own time
        { TSensorDataTransaction nothing(dataSet, Start + 100 * Ms); }             // a poll that found nothing new
        {
            TSensorDataTransaction transaction(dataSet, Start + 200 * Ms);
            transaction.Update(Key(2), NullPropertyKey, TVariant(2.0));
        }
        dataSet.PauseRecording();
        dataSet.ResumeRecording();
        dataSet.UpdateSensorData(Key(3), NullPropertyKey, TVariant(3.0), Start + 300 * Ms);
        EXPECT_EQ(dataSet.RecordingDuration(), 300 * Ms);
        ASSERT_EQ(dataSet.StopRecording(), S_OK);
        EXPECT_EQ(dataSet.Calls, (std::vector<std::string>{"recording started", "recording paused", "recording resumed", "recording stopping"}));
    }
    auto catalog = TSensorCatalog::Open(file);
    catalog->OpenCatalog(0);
    ASSERT_EQ(catalog->LoadCatalog(), S_OK);
    ASSERT_EQ(catalog->LoadRecording(), S_OK);
    // The change at the snapshot's time, and the transaction that changed something (its markers and value);
    // the empty transaction left nothing. After the resume, a snapshot.
    EXPECT_EQ(catalog->Properties().PSamplesCount, 4u);
    EXPECT_EQ(catalog->Properties().Flags, 1u << roPSampleOptimization);

    THookedDataSet player;
    const TEventCounter& counter = MakeSensor<TEventCounter>(player);
    ASSERT_EQ(player.StartPlayback(file), S_OK);
    EXPECT_EQ(player.PlaybackFileName(), file);
    ASSERT_EQ(player.Play(300 * Ms), S_OK);   // no "Missing P-Sample": nothing is stored at its snapshot's time
    EXPECT_EQ(Played(player), (TState{{2, TVariant(2.0)}, {3, TVariant(3.0)}}));
    const int events = counter.Events;
    ASSERT_EQ(player.PlayFirstISample(), S_OK);
    EXPECT_EQ(Played(player), (TState{{2, TVariant(0.0)}}));
    EXPECT_GT(counter.Events, events);
    EXPECT_EQ(player.StopPlayback(), S_OK);
    EXPECT_EQ(player.Calls, (std::vector<std::string>{"playback started", "playback stopping"}));
}
