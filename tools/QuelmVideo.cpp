// quelmlite-video: the video side of QuelmLite from a terminal. Lists the video sources a pilot can pick,
// records one into an AVI file as the ground station does, tells what a recording holds, and gives a
// recording whose program died its index back.
//
//   quelmlite-video list
//   quelmlite-video record SOURCE FILE [--seconds N] [--encoder NAME]
//   quelmlite-video info FILE
//   quelmlite-video repair FILE

#include "Diagnostics.Hooks.h"
#include "Diagnostics.Log.h"
#include "Platform.Media.Recorder.h"
#include "ToolCommandLine.h"
#include "Velt.Media.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

// Set by the signal handler and checked by the wait loop in Record every 50 ms. Ctrl+C, SIGTERM or
// SIGHUP therefore end a recording through StopRecording, so the program is not cut off in the
// middle of writing the file.
std::atomic<bool> StopRequested{false};

// This only stores to the atomic flag. All the stopping work is done by the loop that polls the
// flag.
void OnStopSignal(int)
{
    StopRequested = true;
}

// Prints the reason, prefixed with the program name, on one line of standard error and returns 2.
// Each subcommand can then end with return Fail(...), and the process exits with status 2.
int Fail(const std::string& Text)
{
    std::fprintf(stderr, "quelmlite-video: %s\n", Text.c_str());
    return 2;
}

int List()
{
    std::printf("Video sources (give the name or the identifier):\n");
    // Each source is shown as its name padded to 36 columns, followed by its identifier. The fixed
    // width lines the identifiers up with the rows printed after the loop.
    for (const TMediaSourceInfo& source : ListVideoSources())
        std::printf("  %-36s %s\n", source.Name.c_str(), source.ID.c_str());
    std::printf("  %-36s %s\n", "Test pattern of a colour and size", "test:PATTERN:WIDTHxHEIGHT (test:red:320x240)");
    std::printf("Network video (give the address):\n");
    std::printf("  %-36s %s\n", "RTP H.264 on a UDP port", "udp:PORT (udp:5600)");
    std::printf("  %-36s %s\n", "RTSP stream", "rtsp://HOST[:PORT]/PATH");
    std::printf("Encoders for recordings:");
    // All the encoders go on one line. The one equal to DefaultVideoEncoder gets " (default)"
    // after it.
    for (const std::string& encoder : ListVideoEncoders())
        std::printf(" %s%s", encoder.c_str(), encoder == DefaultVideoEncoder ? " (default)" : "");
    std::printf("\n");
    return 0;
}

int Record(const std::string& Source, const std::string& File, double Seconds, const std::string& Encoder)
{
    // SOURCE is looked up twice, once in each argument position of FindVideoSource. This accepts
    // either form that list prints, and the first match wins.
    std::optional<TMediaSourceInfo> source = FindVideoSource(Source, "");
    if (!source)
        source = FindVideoSource("", Source);
    if (!source)
        return Fail("no video source \"" + Source + "\"; quelmlite-video list shows them");
    TMediaServer server;
    server.SetOptions(foVideo);
    server.VideoCaptureDevice = source->Name;
    server.VideoCaptureDeviceID = source->ID;
    server.SetVideoEncoderName(Encoder);
    // The failure text is written by the OnFailure handler and read after the wait loop, always
    // under this mutex.
    std::mutex lock;
    std::string failure;
    server.OnFailure = [&](const std::string& Text) {
        const std::lock_guard guard(lock);
        failure = Text;
    };
    // Capture has to be initialised and its output switched on before StartRecording. If either
    // step fails, the server's LastError is reported.
    if (Failed(server.Initialize()) || Failed(server.SetMediaOutputState(true)))
        return Fail("cannot capture " + source->Name + ": " + server.LastError());
    if (Failed(server.StartRecording(File)))
        return Fail(server.LastError());
    std::fprintf(stderr, "Recording %s into %s for %g s (Ctrl+C stops it sooner)\n", source->Name.c_str(), File.c_str(), Seconds);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    // The wait ends at the deadline, on a stop signal, or when the server reports mrsStopped on
    // its own.
    while (std::chrono::steady_clock::now() < until && !StopRequested && server.RecordingState() != mrsStopped)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // StopRecording is called whichever way the loop ended, including after a signal.
    const HRESULT stopped = server.StopRecording();
    std::string why;
    {
        const std::lock_guard guard(lock);
        why = failure;
    }
    // The reason is chosen in priority order. A text from OnFailure comes first, then the error of
    // StopRecording, then the error from reading the file below.
    if (why.empty() && Failed(stopped))
        why = server.LastError();
    std::optional<TAviFileInfo> info;
    try {
        // Reading the file back gives the frame count to print. Its exception becomes the reason
        // only when no earlier reason was found.
        info = ReadAviFile(File);
    } catch (const EAviError& e) {
        if (why.empty())
            why = e.what();
    }
    // The note about kept frames is added only when the file could be read and the server counted
    // frames. For example, a file read with 120 frames adds "; the 120 frames recorded are kept".
    if (!why.empty())
        return Fail("the recording of " + source->Name + " ended: " + why +
                    (info && server.LastRecordingFrames() > 0 ? "; the " + std::to_string(info->Frames) + " frames recorded are kept" : ""));
    // This line is reached only when why is empty, which means ReadAviFile succeeded and info
    // holds a value.
    std::printf("%s: %llu frames, %.2f s\n", File.c_str(), static_cast<unsigned long long>(info->Frames), info->Duration);
    return 0;
}

int Info(const std::string& File)
{
    try {
        const TAviFileInfo info = ReadAviFile(File);
        std::printf("%s\n", File.c_str());
        for (const TAviStream& s : info.Streams) {
            // For video streams the frame rate is Rate / Scale. For example, Rate 30000 and Scale
            // 1001 print 29.97. A Scale of zero prints 0 instead of dividing by zero.
            if (s.Type == "vids")
                std::printf("  video: %s %dx%d, %.3g frames/s\n", s.Handler.c_str(), s.Width, s.Height,
                            s.Scale ? static_cast<double>(s.Rate) / s.Scale : 0.0);
            else
                std::printf("  stream: %s %s\n", s.Type.c_str(), s.Handler.c_str());
        }
        std::printf("  length: %llu frames, %.2f s\n", static_cast<unsigned long long>(info.Frames), info.Duration);
        std::printf("  finished: %s\n", info.Finalised ? "yes, with its index"
                                                       : "no: its program did not finish it (quelmlite-video repair gives it its index)");
        if (info.Segments > 1)
            std::printf("  segments: %d (OpenDML)\n", info.Segments);
        if (!info.Tags.empty())
            std::printf("  tags:\n");
        for (const auto& [id, text] : info.Tags)
            std::printf("    %s  %s\n", id.c_str(), text.c_str());
    } catch (const EAviError& e) {
        return Fail(e.what());
    }
    return 0;
}

int Repair(const std::string& File)
{
    try {
        const TAviRepair repair = RepairAviFile(File);
        // Repaired is false when the file already had its index. BytesSetAside counts the bytes
        // after the last whole frame.
        if (!repair.Repaired)
            std::printf("%s: finished already, nothing to do (%llu frames)\n", File.c_str(), static_cast<unsigned long long>(repair.Frames));
        else
            std::printf("%s: given its index, %llu frames; %llu bytes after the last whole frame kept as padding\n", File.c_str(),
                        static_cast<unsigned long long>(repair.Frames), static_cast<unsigned long long>(repair.BytesSetAside));
    } catch (const EAviError& e) {
        return Fail(e.what());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // First: a crash, an uncaught exception or a failed assertion from here on leaves its line in the log.
    const TErrorHooks hooks;
    TToolCommandLine cli("quelmlite-video", "Lists the video sources, records one into an AVI file as QuelmLite does, tells what a\n"
                                            "recording holds, and gives a recording whose program died its index back.");
    // Exactly one subcommand is required. Because only one runs, record, info and repair can share
    // the same file variable.
    cli.require_subcommand(1);
    CLI::App* list = cli.add_subcommand("list", "the capture devices, the test pattern, network video and the encoders");
    std::string source, file, encoder;
    double seconds = 10;
    CLI::App* record = cli.add_subcommand("record", "records SOURCE (a name, an identifier or an address) into FILE");
    record->add_option("SOURCE", source, "what to record, as list shows it")->required();
    record->add_option("FILE", file, "the AVI file to write")->required();
    record->add_option("--seconds", seconds, "how long, from 0.1 to 86400 (default 10)")
        ->transform(Decimal<double>([](double S) { return S >= 0.1 && S <= 86400; }, "a number of seconds from 0.1 to 86400"));
    record->add_option("--encoder", encoder, "a GStreamer encoder among those list shows (default: MJPEG)");
    CLI::App* info = cli.add_subcommand("info", "the streams, length, state and tags of a recording");
    info->add_option("FILE", file, "an AVI file")->required();
    CLI::App* repair = cli.add_subcommand("repair", "gives a recording whose program died its index");
    repair->add_option("FILE", file, "an AVI file")->required();
    // A value here means help was shown or a mistake was reported, and that value is the exit
    // status. No value means the chosen subcommand runs.
    if (const auto status = cli.Parse(argc, argv))
        return *status;
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGHUP, OnStopSignal);   // the terminal closed: the recording is finished all the same
    TDiagnosticLog::Instance().OutputThreshold = 2;
    try {
        // Exactly one subcommand is set, so when none of list, record or info matched, the last
        // branch is repair.
        if (*list)
            return List();
        if (*record)
            return Record(source, file, seconds, encoder);
        if (*info)
            return Info(file);
        return Repair(file);
    } catch (const std::exception& e) {
        // Any other std::exception thrown by a subcommand also ends with status 2 through Fail.
        return Fail(e.what());
    }
}
