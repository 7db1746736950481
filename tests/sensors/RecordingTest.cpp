// Recording a data set and playing it back: at random positions and at every interval boundary, in both
// directions, the played readings equal what the live data set held at that time; a recording cut short
// plays what it holds.

#include "Velt.Sensor.Persistent.h"

#include "ScriptedRecording.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <thread>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr TGUID TestFamily{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr TTimeStamp Start = 134000000000000000ull;
constexpr std::uint32_t Interval = 10'000'000;   // 1 s

// What the live data set held, as (time, key) -> value, to compare playback with.
struct TShadow {
    std::vector<std::pair<std::uint64_t, std::map<std::uint32_t, TVariant>>> States;   // after each update
    std::map<std::uint32_t, TVariant> At(std::uint64_t Relative) const
    {
        std::map<std::uint32_t, TVariant> state;
        for (const auto& [time, values] : States)
            if (time <= Relative)
                state = values;
        return state;
    }
};

// A scripted stream of 5 readings over a few seconds, recorded; its shadow.
TShadow Record(const std::string& File, int Updates, bool Stop)
{
    TPersistentSensorDataSet dataSet;
    dataSet.SetSensorISamplesInterval(Interval);
    dataSet.UpdateSensorData(TPropertyKey{TestFamily, 2}, NullPropertyKey, TVariant(0.0), Start);
    EXPECT_EQ(dataSet.StartRecording(File), S_OK);
    std::mt19937 random(7);
    TShadow shadow;
    std::map<std::uint32_t, TVariant> current = {{2, TVariant(0.0)}};
    shadow.States.push_back({0, current});
    std::uint64_t relative = 0;
    for (int i = 0; i < Updates; ++i) {
        relative += 1 + random() % 1'500'000;   // up to 0.15 s apart, crossing many intervals
        const std::uint32_t pid = 2 + random() % 5;
        const TVariant value = pid == 6 ? TVariant(static_cast<std::int32_t>(random() % 1000)) : TVariant(i * 0.5);
        {
            TSensorDataTransaction transaction(dataSet, Start + relative);
            transaction.Update(TPropertyKey{TestFamily, pid}, NullPropertyKey, value);
        }
        current[pid] = value;
        shadow.States.push_back({relative, current});
    }
    if (Stop) {
        EXPECT_EQ(dataSet.StopRecording(), S_OK);
    }
    return shadow;
}

// The readings that have a value in the player, pid -> value. A reading first seen later than the played
// time has none, even after a seek back from a time when it had one.
std::map<std::uint32_t, TVariant> Played(TPersistentSensorDataSet& DataSet)
{
    std::map<std::uint32_t, TVariant> state;
    for (std::uint32_t pid = 2; pid <= 6; ++pid)
        if (TVariant value = DataSet.GetDataValue(TPropertyKey{TestFamily, pid}); !value.IsEmpty())
            state[pid] = value;
    return state;
}

} // namespace

TEST(Recording, PlaybackAtAnyPositionEqualsTheLiveValuesOfThatTime)
{
    TempFolder folder;
    const std::string file = folder / "attitude.sensor";
    const TShadow shadow = Record(file, 400, true);
    const std::uint64_t end = shadow.States.back().first;

    TPersistentSensorDataSet player;
    ASSERT_EQ(player.StartPlayback(file), S_OK);
    EXPECT_EQ(Played(player), shadow.At(0));   // the first snapshot, and only it
    EXPECT_TRUE(player.GetDataValue(TPropertyKey{TestFamily, 3}).IsEmpty());

    std::mt19937 random(11);
    std::vector<std::int64_t> positions;
    for (int i = 0; i < 50; ++i)
        positions.push_back(static_cast<std::int64_t>(random() % (end + 1)));
    for (std::uint64_t boundary = 0; boundary <= end; boundary += Interval) {
        positions.push_back(static_cast<std::int64_t>(boundary));
        if (boundary > 0)
            positions.push_back(static_cast<std::int64_t>(boundary) - 1);
    }
    for (const std::int64_t position : positions) {   // random order: forward and backward
        ASSERT_GE(player.Play(position), 0) << position;
        const auto expected = shadow.At(static_cast<std::uint64_t>(position));
        EXPECT_EQ(Played(player), expected) << position;
    }
    // Forward in small steps, as a player does.
    ASSERT_GE(player.Seek(0), 0);
    for (std::int64_t position = 0; position <= static_cast<std::int64_t>(end); position += 400'000) {
        ASSERT_GE(player.Play(position), 0);
        const auto expected = shadow.At(static_cast<std::uint64_t>(position));
        ASSERT_EQ(Played(player), expected) << position;
    }
    EXPECT_GT(player.PlaybackDuration(), 0);
}

TEST(Recording, ARecordingNeverStoppedPlaysWhatItHolds)
{
    TempFolder folder;
    const std::string file = folder / "cut.sensor";
    const TShadow shadow = Record(file, 300, false);   // the writer goes away without stopping
    TPersistentSensorDataSet player;
    ASSERT_EQ(player.StartPlayback(file), S_OK);
    // Every change plays, up to the last one: the changes after the last index record are recovered.
    const std::uint64_t end = shadow.States.back().first;
    EXPECT_FALSE(player.PlaybackRecovery().Closed);
    EXPECT_EQ(player.PlaybackRecovery().RecoveredUntil, static_cast<std::int64_t>(end));
    EXPECT_EQ(player.PlaybackDuration(), static_cast<std::int64_t>(end));
    ASSERT_GE(player.Play(static_cast<std::int64_t>(end)), 0);
    EXPECT_EQ(Played(player), shadow.At(end));
}

namespace {

// Runs the recording writer on File until it says "ready", waits Wait, and kills it with SIGKILL.
void KillWriter(const std::string& File, const char* Intervals, bool Quiet, std::chrono::milliseconds Wait)
{
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = QUELM_RECORDING_WRITER, intervals = Intervals, quiet = "quiet";
    char* argv[] = {program.data(), const_cast<char*>(File.c_str()), intervals.data(), Quiet ? quiet.data() : nullptr, nullptr};
    pid_t writer = 0;
    ASSERT_EQ(::posix_spawn(&writer, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char ready[6] = {};
    const ssize_t got = ::read(out[0], ready, sizeof ready);   // blocks until the writer is that far
    ::close(out[0]);
    std::this_thread::sleep_for(Wait);
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_EQ(std::string(ready, got > 0 ? static_cast<size_t>(got) : 0), "ready\n");
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

} // namespace

TEST(Recording, AWriterKilledAfterItsLastChangeLosesNoneOfItsChanges)
{
    // Three seconds of changes inside the first ten-second snapshot, then nothing: a second later the
    // recorder is killed. Every change is on disk and plays.
    TempFolder folder;
    const std::string file = folder / "quiet.sensor";
    KillWriter(file, "3", true, std::chrono::milliseconds(1500));
    TPersistentSensorDataSet player;
    ASSERT_EQ(player.StartPlayback(file), S_OK);
    const auto last = static_cast<std::int64_t>(3 * scripted::Interval);
    EXPECT_FALSE(player.PlaybackRecovery().Closed);
    EXPECT_EQ(player.PlaybackRecovery().RecoveredUntil, last);
    ASSERT_EQ(player.PlaybackDuration(), last);
    ASSERT_GE(player.Play(last), 0);
    for (std::uint32_t pid = 2; pid < 2 + scripted::Readings; ++pid)
        EXPECT_EQ(player.GetDataValue(TPropertyKey{scripted::Family, pid}), scripted::At(static_cast<std::uint64_t>(last))[pid]) << pid;
}

TEST(Recording, AWriterKilledInTheMiddlePlaysBackToItsLastIndexInterval)
{
    TempFolder folder;
    const std::string file = folder / "killed.sensor";
    KillWriter(file, "20", false, std::chrono::milliseconds(2));   // killed while it writes

    TPersistentSensorDataSet player;
    ASSERT_EQ(player.StartPlayback(file), S_OK);
    // Without an end time the duration reaches the last change the file holds whole. At "ready" the
    // snapshot at 20 s has been started and indexed.
    const std::int64_t end = player.PlaybackDuration();
    ASSERT_GE(end, 20 * std::int64_t{scripted::Interval});
    const auto played = [&] {
        std::map<std::uint32_t, TVariant> state;
        for (std::uint32_t pid = 2; pid < 2 + scripted::Readings; ++pid)
            if (TVariant value = player.GetDataValue(TPropertyKey{scripted::Family, pid}); !value.IsEmpty())
                state[pid] = value;
        return state;
    };
    std::mt19937 random(3);
    std::vector<std::int64_t> positions = {0, end - 1};
    for (int i = 0; i < 100; ++i)
        positions.push_back(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(end)));
    for (const std::int64_t position : positions) {
        ASSERT_GE(player.Play(position), 0) << position;
        EXPECT_EQ(played(), scripted::At(static_cast<std::uint64_t>(position))) << position;
    }
}

namespace {

std::vector<std::uint8_t> Bytes(const std::string& Path)
{
    const std::string text = ReadWholeFile(Path);
    return {text.begin(), text.end()};
}

void Put(const std::string& Path, const std::vector<std::uint8_t>& Bytes)
{
    WriteWholeFile(Path, std::string(Bytes.begin(), Bytes.end()));
}

// The result of playing a damaged recording to its end: the start's result and the first exception's text.
std::pair<HRESULT, std::string> PlayAll(const std::string& File)
{
    TPersistentSensorDataSet player;
    try {
        const HRESULT started = player.StartPlayback(File);
        if (Failed(started))
            return {started, ""};
        for (std::int64_t position = 0; position < 60'000'000; position += 2'000'000)
            player.Play(position);
        return {started, ""};
    } catch (const std::exception& e) {
        return {E_FAIL, e.what()};
    }
}

} // namespace

TEST(Recording, DamagedFilesGiveClearErrorsOrPlayWhatIsWhole)
{
    TempFolder folder;
    const std::string good = folder / "good.sensor";
    Record(good, 200, true);
    const auto catalog = Bytes(good), data = Bytes(good + ".dat");
    // Offsets in the catalog: five slots, the description block, the information, the properties, the
    // data types; the index is last.
    constexpr size_t information = 5 * 36 + 4, properties = information + 24, dataTypes = properties + 188;
    const auto putU32 = [](std::vector<std::uint8_t>& Bytes, size_t At, std::uint32_t Value) {
        for (int i = 0; i < 4; ++i)
            Bytes[At + i] = static_cast<std::uint8_t>(Value >> (8 * i));
    };
    const auto everyType = [&](std::uint8_t VarType) {
        auto bytes = catalog;
        for (size_t at = dataTypes; at + 44 <= catalog.size() - 24; at += 44)
            if (bytes[at + 40] == varDouble)
                bytes[at + 40] = VarType;
        return bytes;
    };
    const auto lastIndexField = [&](size_t Field, std::uint32_t Value) {
        auto bytes = catalog;
        putU32(bytes, bytes.size() - 24 + Field, Value);
        return bytes;
    };
    const auto version = [&](std::uint32_t Version, std::uint32_t Compatible) {
        auto bytes = catalog;
        putU32(bytes, information + 16, Version);
        putU32(bytes, information + 20, Compatible);
        return bytes;
    };
    const auto firstValueSize = [&](std::uint32_t Size) {
        auto bytes = data;
        putU32(bytes, 4, Size);
        return bytes;
    };
    auto wrongType = catalog;
    wrongType[information] ^= 0xFF;
    auto shortProperties = catalog;
    putU32(shortProperties, 2 * 36 + 20, 100);   // the properties slot announces 100 of its 188 bytes
    auto hugeTypes = catalog;
    putU32(hugeTypes, 3 * 36 + 20, 0x7FFFFFF0);   // the data types' slot announces 2 GB
    putU32(hugeTypes, properties + 172, 0);         // and the properties no count to check it with
    const std::string typesHeld = std::to_string(catalog.size() - dataTypes);
    auto width3 = catalog;
    width3[properties + 169] = 3;
    auto unknownID = data;
    unknownID[8] = 0xEE;   // the first record's 16-bit id: one the recording never defined
    unknownID[9] = 0xEE;

    struct Case {
        const char* what;
        std::vector<std::uint8_t> catalog, data;
        HRESULT started;      // what StartPlayback gives
        std::string error;    // the exception's text; empty: plays to the end without one
    } cases[] = {
        {"empty catalog", {}, data, E_FAIL, "Catalog description not found"},
        {"junk catalog", std::vector<std::uint8_t>(500, 0x5A), data, E_FAIL, "Catalog description not found"},
        {"another catalog's type", wrongType, data, E_INVALIDARG, ""},
        {"version 2/2: too old", version(2, 2), data, E_NOTIMPL, ""},
        {"version 5/4: too new", version(5, 4), data, E_NOTIMPL, ""},
        {"properties cut short", shortProperties, data, E_FAIL, "Invalid entry size 188/100"},
        {"properties cut by the file's end", std::vector<std::uint8_t>(catalog.begin(), catalog.begin() + properties + 50), data, E_FAIL,
         "Catalog entry {1D4AC7CA-8D51-4710-B6A8-E0AF14B3E3E0} is cut short (50 of 188 bytes)"},
        {"identifier width 3", width3, data, E_FAIL, "Unsupported DataType"},
        {"data types past the end", hugeTypes, data, E_FAIL,
         "Catalog entry {D6AF2A5A-F750-4B7B-A62B-C8729401AECB} is cut short (" + typesHeld + " of 2147483632 bytes)"},
        {"a cut index", std::vector<std::uint8_t>(catalog.begin(), catalog.end() - 30), data, S_OK, ""},
        {"a data position past the end", lastIndexField(8, 0x7FFFFFF0), data, S_OK, ""},
        {"a huge sample count", lastIndexField(12, 0xFFFFFFFF), data, S_OK, ""},
        {"a huge P-sample count", lastIndexField(16, 0xFFFFFFFF), data, S_OK, ""},
        {"data cut in a record", catalog, std::vector<std::uint8_t>(data.begin(), data.begin() + data.size() / 2 + 3), S_OK, ""},
        {"no samples at all: no snapshot to start from", catalog, {}, E_INVALIDARG, ""},
        {"a value size past the end", catalog, firstValueSize(0x7FFFFFFF), E_FAIL, "Invalid sample size 2147483647 at 0"},
        {"a double of 4 bytes", catalog, firstValueSize(4), E_FAIL, "Invalid variant size (4)"},
        {"an undefined data type: skipped", catalog, unknownID, S_FALSE, ""},   // the first snapshot holds only it
        {"variant type 9 (an interface)", everyType(9), data, E_FAIL, "Unsupported variant type #9"},
        {"variant type 13 (an interface)", everyType(13), data, E_FAIL, "Unsupported variant type #13"},
    };
    for (const auto& c : cases) {
        const std::string file = folder / "damaged.sensor";
        Put(file, c.catalog);
        Put(file + ".dat", c.data);
        const auto [result, error] = PlayAll(file);
        EXPECT_EQ(result, c.started) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }

    // Index records that cannot be true are never played: a snapshot an hour after a closed recording
    // ended, and one counting more records than lie before the next snapshot.
    for (const bool late : {true, false}) {
        const char* what = late ? "a snapshot an hour late" : "counts past the next snapshot";
        auto damaged = catalog;
        if (late)
            putU32(damaged, damaged.size() - 24 + 4, 8);   // the last time stamp's high word: 3.4e10 units, about an hour
        else
            putU32(damaged, damaged.size() - 24 * 4 + 16, 100000);   // the fourth record from the end
        const std::string file = folder / "implausible.sensor";
        Put(file, damaged);
        Put(file + ".dat", data);
        TPersistentSensorDataSet player;
        ASSERT_EQ(player.StartPlayback(file), S_OK) << what;
        EXPECT_GE(player.PlaybackRecovery().DroppedIndexRecords, 1u) << what;
        ASSERT_GE(player.Play(std::numeric_limits<std::int64_t>::max()), 0) << what;
    }

    // In a recording never closed, a damaged index is no crash to recover from: the data past the last true
    // record's count holds later snapshots, never taken for its changes.
    const std::string open = folder / "open.sensor";
    Record(open, 200, false);
    auto openCatalog = Bytes(open);
    putU32(openCatalog, openCatalog.size() - 24 * 2 + 16, 1'000'000);   // a final count running into the next snapshot
    Put(open, openCatalog);
    TPersistentSensorDataSet openPlayer;
    ASSERT_EQ(openPlayer.StartPlayback(open), S_OK);
    EXPECT_GE(openPlayer.PlaybackRecovery().DroppedIndexRecords, 1u);
    EXPECT_EQ(openPlayer.PlaybackRecovery().RecoveredSamples, 0u);

    // A missing sample file is a file error that names it.
    Put(folder / "alone.sensor", catalog);
    const std::string alone = PlayAll(folder / "alone.sensor").second;
    EXPECT_NE(alone.find("alone.sensor.dat"), std::string::npos) << alone;
}

TEST(Recording, OurWriterMakesTheGoldenRecordingAndOurReaderPlaysIt)
{
    TempFolder folder;
    const std::string file = folder / "golden.sensor";
    const auto key = [](std::uint32_t Pid) { return TPropertyKey{TestFamily, Pid}; };
    {
        TPersistentSensorDataSet dataSet;
        dataSet.SetSensorISamplesInterval(Interval);
        dataSet.UpdateSensorData(key(2), NullPropertyKey, TVariant(0.0), Start);
        ASSERT_EQ(dataSet.StartRecording(file), S_OK);
        {
            TSensorDataTransaction transaction(dataSet, Start + 1000);
            transaction.Update(key(3), NullPropertyKey, TVariant(1.25f));
            transaction.Update(key(4), NullPropertyKey, TVariant(std::int32_t{-7}));
        }
        dataSet.UpdateSensorData(key(5), NullPropertyKey, TVariant(std::int64_t{1} << 40), Start + 2000);
        dataSet.UpdateSensorData(key(6), NullPropertyKey, TVariant::String(varOleStr, "h\xC3\xA9llo"), Start + 3000);
        dataSet.UpdateSensorData(key(7), NullPropertyKey, TVariant(true), Start + 4000);
        dataSet.UpdateSensorData(key(8), NullPropertyKey,
                                 TVariant::Array(varSingle, {TVariant(0.5f), TVariant(-1.5f), TVariant(3.0f)}), Start + 5000);
        dataSet.UpdateSensorData(key(9), NullPropertyKey, TVariant(), Start + 6000);
        dataSet.UpdateSensorData(key(2), NullPropertyKey, TVariant(2.5), Start + 7000);
        dataSet.UpdateSensorData(key(2), NullPropertyKey, TVariant(3.5), Start + 12'000'000);
        dataSet.UpdateSensorData(key(4), NullPropertyKey, TVariant(std::int32_t{8}), Start + 12'000'100);
        dataSet.UpdateSensorData(key(2), NullPropertyKey, TVariant(4.5), Start + 25'000'000);
        ASSERT_EQ(dataSet.StopRecording(), S_OK);
    }
    const std::string golden = std::string(QUELM_TEST_DATA) + "/recording/golden.sensor";
    std::string ours = ReadWholeFile(file), theirs = ReadWholeFile(golden);
    ASSERT_EQ(ours.size(), theirs.size());
    // The end time is the stop's wall clock.
    constexpr size_t endTime = 5 * 36 + 4 + 24 + 146;
    std::fill_n(ours.begin() + endTime, 16, '\0');
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ReadWholeFile(file + ".dat"), ReadWholeFile(golden + ".dat"));

    // The golden pair plays: the values at the end are the script's last ones.
    const std::string copy = folder / "copy.sensor";
    WriteWholeFile(copy, theirs);
    WriteWholeFile(copy + ".dat", ReadWholeFile(golden + ".dat"));
    TPersistentSensorDataSet player;
    ASSERT_EQ(player.StartPlayback(copy), S_OK);
    ASSERT_GE(player.Play(25'000'000), 0);
    EXPECT_EQ(player.GetDataValue(key(2)), TVariant(4.5));
    EXPECT_EQ(player.GetDataValue(key(4)), TVariant(std::int32_t{8}));
    EXPECT_EQ(player.GetDataValue(key(6)).AsString(), "h\xC3\xA9llo");
    EXPECT_EQ(player.GetDataValue(key(7)), TVariant(true));
    EXPECT_EQ(player.GetDataValue(key(8)).Elements().size(), 3u);
    EXPECT_EQ(player.GetDataValue(key(5)), TVariant(std::int64_t{1} << 40));
}
