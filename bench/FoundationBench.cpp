// Costs the rest of the system pays per telemetry message and per frame: adding to and searching sorted
// lists, the list and fast synchronizers uncontended, and a message posted or sent to another thread.

#include "Platform.Messages.h"
#include "System.List.h"
#include "System.Synchronizer.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

static void BM_SortedListAddAndFind(benchmark::State& state)
{
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<int> storage(n);
    for (auto _ : state) {
        TDataList<int> list(dlSorted);
        for (int& item : storage)
            list.Add(&item);
        benchmark::DoNotOptimize(list.IndexOf(&storage[n / 2]));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SortedListAddAndFind)->Range(64, 8192)->Complexity();

static void BM_ListSynchronizerWrite(benchmark::State& state)
{
    auto sync = ListSynchronizerClass.Create();
    for (auto _ : state) {
        sync->BeginWrite();
        sync->EndWrite();
    }
}
BENCHMARK(BM_ListSynchronizerWrite);

static void BM_FastSynchronizerRead(benchmark::State& state)
{
    auto sync = FastSynchronizerClass.Create();
    for (auto _ : state) {
        sync->BeginRead();
        sync->EndRead();
    }
}
BENCHMARK(BM_FastSynchronizerRead);

// One SendMessage to a window of another thread and its answer.
static void BM_SendMessageRoundTrip(benchmark::State& state)
{
    TEvent ready(true, false);
    TWindowHandle window = 0;
    TThreadID id = 0;
    std::thread pump([&] {
        id = GetCurrentThreadId();
        window = AllocateWindow([](TMessage& m) { m.Result = 1; });
        ready.SetEvent();
        TQueuedMessage msg;
        while (GetMessage(msg))
            DispatchMessage(msg);
    });
    ready.WaitFor();
    for (auto _ : state)
        benchmark::DoNotOptimize(SendMessage(window, WM_USER, 0, 0));
    PostThreadMessage(id, WM_QUIT, 0, 0);
    pump.join();
}
BENCHMARK(BM_SendMessageRoundTrip)->UseRealTime();
