// Recording: UpdateSensorData with the data set recording every change to its files (a P-sample each, a
// snapshot and a flushed index record every interval); and seeking in a recording.

#include "Velt.Sensor.Persistent.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

namespace {

constexpr TGUID BenchFamily{0x22222222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};
constexpr TTimeStamp Start = 134000000000000000ull;

std::string BenchFile(const char* Name)
{
    return (std::filesystem::temp_directory_path() / Name).string();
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
