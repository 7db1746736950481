// Recording: UpdateSensorData with the data set recording every change to its files (a P-sample each, a
// snapshot and a flushed index record every interval); and seeking in a recording.

#include "Velt.Sensor.Persistent.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr TGUID BenchFamily{0x22222222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};
constexpr TTimeStamp Start = 134000000000000000ull;

// A recording is never written over: what a run cut short left behind goes first.
std::string BenchFile(const char* Name)
{
    const std::string file = (std::filesystem::temp_directory_path() / Name).string();
    std::filesystem::remove(file);
    std::filesystem::remove(file + ".dat");
    return file;
}

} // namespace

static void BM_UpdateWhileRecording(benchmark::State& state)
{
    const std::string file = BenchFile("quelm-bench-recording.sensor");
    TPersistentSensorDataSet dataSet;
    for (std::uint32_t pid = 2; pid < 20; ++pid)
        dataSet.UpdateSensorData(TPropertyKey{BenchFamily, pid}, NullPropertyKey, TVariant(0.0), Start);
    dataSet.StartRecording(file);
    TTimeStamp time = Start;
    double value = 0;
    std::uint32_t pid = 2;
    for (auto _ : state) {
        time += 10'000;   // 1 ms apart: an index record every 10 000 updates
        value += 0.5;
        pid = pid == 19 ? 2 : pid + 1;
        benchmark::DoNotOptimize(dataSet.UpdateSensorData(TPropertyKey{BenchFamily, pid}, NullPropertyKey, TVariant(value), time));
    }
    dataSet.StopRecording();
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove(file);
    std::filesystem::remove(file + ".dat");
}
BENCHMARK(BM_UpdateWhileRecording);

// One change as the recorder appends it to the sample file (buffered, handed to the file at least once a
// second), beside stdio's buffered writes of the same records: the goal is within three times of it.
static void BM_CatalogWriteSample(benchmark::State& state)
{
    const std::string file = BenchFile("quelm-bench-samples.sensor");
    {
        auto catalog = TSensorCatalog::Create(file);
        TSensorProperties properties;
        properties.DataTypeIDType = dt16Bits;
        catalog->Initialize(properties, std::vector<TSensorDataType>(20, TSensorDataType{{BenchFamily, 2}, NullPropertyKey, varDouble}));
        catalog->StartPushing(std::chrono::seconds(1));
        double value = 0;
        std::uint32_t id = 0;
        for (auto _ : state) {
            catalog->WriteSample(1234, id, TVariant(value));
            value += 0.5;
            id = id == 19 ? 0 : id + 1;
        }
    }
    state.SetBytesProcessed(state.iterations() * 18);
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove(file);
    std::filesystem::remove(file + ".dat");
}
BENCHMARK(BM_CatalogWriteSample);

static void BM_StdioBufferedWriteOfTheSameRecords(benchmark::State& state)
{
    const std::string file = BenchFile("quelm-bench-baseline.dat");
    std::FILE* out = std::fopen(file.c_str(), "wb");
    double value = 0;
    std::uint32_t id = 0;
    std::vector<std::uint8_t> record;
    for (auto _ : state) {
        std::uint8_t bytes[8];
        std::memcpy(bytes, &value, sizeof bytes);
        record.clear();
        EncodeSample(record, dt16Bits, 1234, id, bytes);
        std::fwrite(record.data(), 1, record.size(), out);
        value += 0.5;
        id = id == 19 ? 0 : id + 1;
    }
    std::fclose(out);
    state.SetBytesProcessed(state.iterations() * 18);
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove(file);
}
BENCHMARK(BM_StdioBufferedWriteOfTheSameRecords);

static void BM_Seek50InAnHourOfRecording(benchmark::State& state)
{
    const std::string file = BenchFile("quelm-bench-seek.sensor");
    {
        TPersistentSensorDataSet dataSet;
        for (std::uint32_t pid = 2; pid < 12; ++pid)
            dataSet.UpdateSensorData(TPropertyKey{BenchFamily, pid}, NullPropertyKey, TVariant(0.0), Start);
        dataSet.StartRecording(file);
        // An hour at 10 changes a second.
        for (std::uint64_t i = 1; i <= 36'000; ++i)
            dataSet.UpdateSensorData(TPropertyKey{BenchFamily, 2 + static_cast<std::uint32_t>(i % 10)}, NullPropertyKey,
                                     TVariant(static_cast<double>(i)), Start + i * 1'000'000);
        dataSet.StopRecording();
    }
    TPersistentSensorDataSet player;
    player.StartPlayback(file);
    std::mt19937 random(5);
    for (auto _ : state)
        for (int i = 0; i < 50; ++i)
            player.Seek(static_cast<std::int64_t>(random() % 36'000'000'000ull));
    state.SetItemsProcessed(state.iterations() * 50);
    player.StopPlayback();
    std::filesystem::remove(file);
    std::filesystem::remove(file + ".dat");
}
BENCHMARK(BM_Seek50InAnHourOfRecording)->Unit(benchmark::kMillisecond);

namespace {

// Ten hours of a flight's 15 data sets, each with 10 readings of which one changes every 100 ms, recorded
// with the default 10 s snapshot interval. Written once per run into shared memory when there is some: the
// set-up writes 54 000 flushed index records, and what is measured here is playback, not the disk.
class TTenHourFlight {
public:
    static constexpr int DataSets = 15;
    static constexpr std::uint64_t Duration = 10ull * 3600 * 10'000'000;   // 100 ns units
    static constexpr std::uint64_t ChangeEvery = 1'000'000;                // 100 ms

    TTenHourFlight()
    {
        const std::filesystem::path folder = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        for (int d = 0; d < DataSets; ++d) {
            FFiles.push_back((folder / ("quelm-bench-10h-" + std::to_string(d) + ".sensor")).string());
            std::filesystem::remove(FFiles.back());
            std::filesystem::remove(FFiles.back() + ".dat");
            Record(FFiles.back(), d);
        }
    }
    ~TTenHourFlight()
    {
        for (const auto& file : FFiles) {
            std::filesystem::remove(file);
            std::filesystem::remove(file + ".dat");
        }
    }
    std::vector<std::unique_ptr<TPersistentSensorDataSet>> Players() const
    {
        std::vector<std::unique_ptr<TPersistentSensorDataSet>> players;
        for (const auto& file : FFiles) {
            players.push_back(std::make_unique<TPersistentSensorDataSet>());
            players.back()->StartPlayback(file);
        }
        return players;
    }

private:
    static void Record(const std::string& File, int DataSet)
    {
        TPersistentSensorDataSet dataSet;
        const TGUID family{BenchFamily.D1 + static_cast<std::uint32_t>(DataSet), BenchFamily.D2, BenchFamily.D3, BenchFamily.D4};
        for (std::uint32_t pid = 2; pid < 12; ++pid)
            dataSet.UpdateSensorData(TPropertyKey{family, pid}, NullPropertyKey, TVariant(0.0), Start);
        dataSet.StartRecording(File);
        // Data sets change out of step with one another, as their messages arrive.
        const std::uint64_t offset = static_cast<std::uint64_t>(DataSet) * 61'000;
        for (std::uint64_t i = 1; i * ChangeEvery < Duration; ++i)
            dataSet.UpdateSensorData(TPropertyKey{family, 2 + static_cast<std::uint32_t>(i % 10)}, NullPropertyKey,
                                     TVariant(static_cast<double>(i)), Start + offset + i * ChangeEvery);
        dataSet.StopRecording();
    }

    std::vector<std::string> FFiles;
};

const TTenHourFlight& TenHourFlight()
{
    static const TTenHourFlight flight;
    return flight;
}

} // namespace

// A pilot drags the playback slider: every data set of the session seeks to the new position.
static void BM_Seek50In10HoursOf15DataSets(benchmark::State& state)
{
    const auto players = TenHourFlight().Players();
    std::mt19937_64 random(5);
    for (auto _ : state)
        for (int i = 0; i < 50; ++i) {
            const auto position = static_cast<std::int64_t>(random() % TTenHourFlight::Duration);
            for (const auto& player : players)
                player->Seek(position);
        }
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_Seek50In10HoursOf15DataSets)->Unit(benchmark::kMillisecond);

// Playing forward, one 40 ms video frame at a time: every data set plays the changes of that frame.
static void BM_PlayOne40msFrameOf15DataSets(benchmark::State& state)
{
    const auto players = TenHourFlight().Players();
    constexpr std::int64_t frame = 400'000;
    std::int64_t position = 0;
    for (auto _ : state) {
        position += frame;
        if (position >= static_cast<std::int64_t>(TTenHourFlight::Duration))
            position = frame;   // back to the start: a seek, once in 900 000 frames
        for (const auto& player : players)
            player->Play(position);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlayOne40msFrameOf15DataSets)->Unit(benchmark::kMicrosecond);
