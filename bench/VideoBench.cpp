// The delay the video path adds: from a frame's arrival at the appsink (GStreamer's test source, live, 1080p
// at 25 frames a second, turned to BGRx) to its upload on the render thread, in a render loop that only
// uploads the newest frame through a pixel buffer, draws it over the back buffer and presents, on Mesa's
// software renderer. The goal: under one frame period (40 ms) on average, under two at worst.
//
// Each run lasts ten seconds of video; the counters are milliseconds, the first frame (which also makes the
// texture) apart from the others. The machine's two cores are shared by
// the source, the conversion, the copy into the mailbox and the renderer.

#include "Platform.Gfx.Device.h"
#include "Platform.Media.Pipeline.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_VideoArrivalToUpload(benchmark::State& State)
{
    const int width = static_cast<int>(State.range(0)), height = static_cast<int>(State.range(1));
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    TGfxDevice device(TGfxContext::CreateSurfaceless(), TGfxSize{width, height});
    TFrameMailbox mailbox;
    TMediaPipeline pipeline("videotestsrc is-live=true pattern=smpte ! video/x-raw,width=" + std::to_string(width) +
                                ",height=" + std::to_string(height) + ",framerate=25/1 ! videoconvert ! appsink name=video",
                            &mailbox);
    if (pipeline.Play() != S_OK) {
        State.SkipWithError(pipeline.LastError().c_str());
        return;
    }
    std::vector<double> latencies;
    std::shared_ptr<TGfxTexture> texture;
    TVideoFrame frame;
    for (auto _ : State) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (!mailbox.TakeInto(frame)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (!texture || texture->Width() != frame.Width || texture->Height() != frame.Height)
                texture = device.CreateStreamedTexture(frame.Width, frame.Height, TGfxFormat::X8R8G8B8);
            device.UpdateStreamedTexture(*texture, frame.Pixels, frame.Stride);
            const TRect area{0, 0, width, height};
            device.StretchRect(texture.get(), nullptr, nullptr, &area, TGfxFilter::Linear);
            device.Present();
            device.Finish();
            latencies.push_back(static_cast<double>(NowNs() - frame.ArrivedAt) / 1e6);
        }
    }
    pipeline.Stop();
    if (latencies.empty()) {
        State.SkipWithError("no frame came");
        return;
    }
    // The first frame also makes the texture and its pixel buffers: told apart from the steady stream.
    State.counters["first_ms"] = latencies.front();
    latencies.erase(latencies.begin());
    if (latencies.empty())
        return;
    double sum = 0;
    for (const double l : latencies)
        sum += l;
    std::sort(latencies.begin(), latencies.end());
    State.counters["avg_ms"] = sum / static_cast<double>(latencies.size());
    State.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
    State.counters["max_ms"] = latencies.back();
    State.counters["shown"] = static_cast<double>(latencies.size());
    State.counters["dropped"] = static_cast<double>(mailbox.Dropped());
}
BENCHMARK(BM_VideoArrivalToUpload)->Args({1920, 1080})->Args({1280, 720})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
