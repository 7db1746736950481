// Any bytes as what a vehicle's link delivers, through the whole receive path of the protocol the
// application creates: cutting, checking, sequencing, the message handlers of both dialects and the
// vehicle state, with listeners attached that read it as the sensors do. A crash, a hang, undefined
// behaviour or a read outside a payload is a fault.
//
// One receiver serves every input, set back to a new connection's state before each; the set-up a
// heartbeat starts runs in place instead of on a thread of its own.

#include "MAVLinkFeed.h"
#include "Velt.MAVLink.APM.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class TReceiver final : public TAPMProtocol {
public:
    TReceiver() : TAPMProtocol(nullptr)
    {
        // Listeners that read what changed, as the data sources do.
        OnAttitudeChanged = [](TMAVLinkProtocol& P, TTimeStamp, std::uint32_t) { Sink += P.Roll() + P.Pitch() + P.Yaw(); };
        OnGPSChanged = [](TMAVLinkProtocol& P, TTimeStamp, std::uint32_t) { Sink += P.GPSLatitude() + P.HDOP(); };
        OnAttributeChanged = [](TMAVLinkProtocol&, TCustomAttribute& A) { Sink += static_cast<double>(A.GetName().size()); };
        OnMissionItemChanged = [](TMAVLinkProtocol&, const TMAVMissionItemMsg& M) { Sink += M.X; };
        OnNotification = [](TMAVLinkProtocol&, TMAVSeverity, const std::string& Text) { Sink += static_cast<double>(Text.size()); };
        OnGPSStatusChanged = [](TMAVLinkProtocol& P) { Sink += P.GPSStatus().SatellitesVisible; };
        OnRadioChanged = [](TAPMProtocol& P) { Sink += P.Radio().RSSI; };
    }
    ~TReceiver() override { Shutdown(); }
    void Restart() { InitializeConnection(); }
    void Analyse(const TBuffer& Buffer, TAnalyseResult& Result, int& Value) { DoAnalyseAnswer(nullptr, Buffer, Result, Value); }
    void Process(const TBuffer& Buffer) { DoProcessMessage(Buffer); }
    static inline double Sink = 0;

protected:
    // No link to set up: the set-up would only wait for answers.
    HRESULT DoSetupDevice() override { return S_FALSE; }
    void StartSetupThread(std::function<HRESULT()> Work) override { Work(); }
    TTimeStamp GroundTime() const override { return 134000000000000000ull; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0)
        return 0;
    static TReceiver receiver;
    receiver.Restart();
    std::vector<std::uint8_t> pending;
    const size_t piece = 1 + Data[0] % 64;
    for (size_t at = 1; at < Size; at += piece)
        FeedLikeClient(
            pending, std::span<const std::uint8_t>(Data + at, std::min(piece, Size - at)),
            [&](const TBuffer& B, TAnalyseResult& R, int& V) { receiver.Analyse(B, R, V); },
            [&](const TBuffer& B) { receiver.Process(B); });
    TReceiver::Sink += receiver.AltitudeOffset() + receiver.ActiveMissionItem() + receiver.PacketsLost();
    return 0;
}
