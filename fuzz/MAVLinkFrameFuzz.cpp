// Any bytes as a telemetry stream of MAVLink 1 and MAVLink 2 frames, arriving in pieces: the frame cutter
// must always make progress, never read outside the stream, and every frame it accepts must survive being
// built again by this station and cut again, with the same message and the same full payload.
//
// One cutter serves every input, set back to a new connection's state before each, and no thread is
// started: tens of thousands of inputs a second, not hundreds.

#include "MAVLinkFeed.h"
#include "Velt.MAVLink.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The longest frame either version can make: a signed MAVLink 2 frame of 255 payload bytes.
constexpr size_t LongestFrame = 255 + MAVLINK2_FRAME_OVERHEAD + MAVLINK2_SIGNATURE_LENGTH;

class TCutter final : public TMAVLinkProtocol {
public:
    TCutter() : TMAVLinkProtocol(nullptr)
    {
        // Frames built here come from the system the cutter listens to, so that they are analysed in full.
        GCSSystemID = 1;
    }
    ~TCutter() override { Shutdown(); }
    // Each input is a new connection: nothing of the previous one's sequences or vehicle is left.
    void Restart()
    {
        InitializeConnection();
        Frames.clear();
        Version = TMAVLinkVersion::Auto;
    }
    void Analyse(const TBuffer& Buffer, TAnalyseResult& Result, int& Value) { DoAnalyseAnswer(nullptr, Buffer, Result, Value); }
    void Process(const TBuffer& Buffer) { DoProcessMessage(Buffer); }

protected:
    // The framing is what is checked here: a heartbeat starts no set-up.
    void StartSetupThread(std::function<HRESULT()>) override {}
    bool ProcessMessage(const TMAVFrameView& Frame) override
    {
        Frames.emplace_back(Frame.Version, Frame.MessageID, std::vector<std::uint8_t>(Frame.Payload.begin(), Frame.Payload.end()));
        (void)Frame.Holds(Frame.Length);
        return true;
    }

public:
    struct TSeen {
        std::uint8_t Version;
        std::uint32_t MessageID;
        std::vector<std::uint8_t> Payload;   // zero-extended, as the handlers see it
        TSeen(std::uint8_t V, std::uint32_t ID, std::vector<std::uint8_t> P) : Version(V), MessageID(ID), Payload(std::move(P)) {}
    };
    std::vector<TSeen> Frames;
};

void Check(bool Condition)
{
    if (!Condition)
        std::abort();
}

// Each accepted frame built again in its own version and cut again: the same message, the same payload.
void CheckRebuilt(TCutter& Cutter)
{
    const auto seen = std::move(Cutter.Frames);
    Cutter.Frames.clear();
    for (const auto& frame : seen) {
        Cutter.Version = frame.Version == 2 ? TMAVLinkVersion::MAVLink2 : TMAVLinkVersion::MAVLink1;
        TBuffer built;
        // From the component the cutter now takes for the autopilot: a heartbeat in the stream may have
        // named another than component 1, and a frame of any other component tells nothing of the vehicle.
        const std::uint8_t component = Cutter.AutopilotKnown() ? Cutter.AutopilotComponentID() : 1;
        Check(Cutter.FormatPacket(frame.MessageID, frame.Payload, built, component) == S_OK);
        std::vector<std::uint8_t> pending;
        const auto bytes = std::span<const std::uint8_t>(built.AcquireData(), static_cast<size_t>(GetBufferSize(built)));
        const TFeedCounts counts = FeedLikeClient(
            pending, bytes, [&](const TBuffer& B, TAnalyseResult& R, int& V) { Cutter.Analyse(B, R, V); },
            [&](const TBuffer& B) { Cutter.Process(B); });
        Check(counts.Processed == 1 && pending.empty());
        Check(Cutter.Frames.size() == 1 && Cutter.Frames[0].MessageID == frame.MessageID &&
              Cutter.Frames[0].Payload == frame.Payload);
        Cutter.Frames.clear();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0)
        return 0;
    static TCutter cutter;
    cutter.Restart();
    std::vector<std::uint8_t> pending;
    // The first byte sets the size of the pieces the stream arrives in, as reads from a port split it.
    const size_t piece = 1 + Data[0] % 64;
    for (size_t at = 1; at < Size; at += piece) {
        const std::span<const std::uint8_t> bytes(Data + at, std::min(piece, Size - at));
        FeedLikeClient(
            pending, bytes, [&](const TBuffer& B, TAnalyseResult& R, int& V) { cutter.Analyse(B, R, V); },
            [&](const TBuffer& B) { cutter.Process(B); });
        // Waiting for more is only right while what is held could still be the head of one frame.
        Check(pending.size() < LongestFrame);
    }
    CheckRebuilt(cutter);
    return 0;
}
