// The cost of the texts every log line and HUD label goes through, and of one produced log line
// (formatted and appended to its open file).

#include "Diagnostics.Log.h"
#include "System.Format.h"
#include "System.Units.h"

#include <benchmark/benchmark.h>

#include <filesystem>

static void BM_FormatMixed(benchmark::State& state)
{
    const TFormatSettings settings;
    const void* p = &state;
    for (auto _ : state)
        benchmark::DoNotOptimize(Format(settings, "%s\t%s($%p)\t%d frames, %.1f ms", "10:20:30", "TRenderThread", p, 1234, 16.7));
}
BENCHMARK(BM_FormatMixed);

static void BM_FormatDistance(benchmark::State& state)
{
    const TFormatSettings settings;
    float d = 0.001f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatDistance(d, settings));
        d = d > 20000 ? 0.001f : d * 1.7f;
    }
}
BENCHMARK(BM_FormatDistance);

static void BM_LogLineToFile(benchmark::State& state)
{
    const auto folder = std::filesystem::temp_directory_path() / "quelm-bench-log";
    class TQuiet : public TLogOutput {
        bool DebuggerAttached() override { return false; }
        bool HasConsole() override { return false; }
    };
    TDiagnosticLog log(folder.string(), TFormatSettings(), std::chrono::system_clock::now, std::make_unique<TQuiet>());
    log.RepeatLimit = 0;
    const TVarRec args[] = {TVarRec(42), TVarRec("link lost")};
    for (auto _ : state)
        log.WriteLogEvent("Bench", nullptr, TEventType::Warning, "Frame %d: %s", args);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LogLineToFile);

// A cause repeating in a loop: after its few lines a second, each further line is only counted.
static void BM_LogRepeatedLineLeftOut(benchmark::State& state)
{
    const auto folder = std::filesystem::temp_directory_path() / "quelm-bench-log-repeat";
    class TQuiet : public TLogOutput {
        bool DebuggerAttached() override { return false; }
        bool HasConsole() override { return false; }
    };
    TDiagnosticLog log(folder.string(), TFormatSettings(), std::chrono::system_clock::now, std::make_unique<TQuiet>());
    const TVarRec args[] = {TVarRec(42), TVarRec("link lost")};
    for (auto _ : state)
        log.WriteLogEvent("Bench", nullptr, TEventType::Warning, "Frame %d: %s", args);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LogRepeatedLineLeftOut);
