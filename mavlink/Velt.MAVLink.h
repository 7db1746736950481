#pragma once
// TMAVLinkProtocol: MAVLink 1.0 over a communication client. This unit holds the framing: cutting frames
// (0xFE, length, sequence, system, component, message id, payload, X.25 checksum with the message's
// CRC_EXTRA seed) out of the reception buffer, counting sequence gaps per sender, starting the device
// set-up at the autopilot's first heartbeat, and building, posting and sending frames. The message
// handling of the vehicle state builds on it.

#include "Communication.Protocol.h"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <span>
#include <unordered_map>

constexpr std::uint8_t MAVLINK_STX = 0xFE;
constexpr int MAVLINK_FRAME_OVERHEAD = 8;   // header and checksum: also the client's minimum read
constexpr std::uint8_t MAVLINK_MSG_ID_HEARTBEAT = 0;
constexpr std::uint8_t MAVLINK_MSG_ID_RADIO_STATUS = 109;
constexpr std::uint8_t MAVLINK_MSG_ID_RADIO = 166;
constexpr std::uint8_t MAV_AUTOPILOT_INVALID = 8;

// One received frame, viewed in the reception buffer.
struct TMAVFrame {
    std::uint8_t Length = 0;
    std::uint8_t Sequence = 0;
    std::uint8_t SystemID = 0;
    std::uint8_t ComponentID = 0;
    std::uint8_t MessageID = 0;
    std::span<const std::uint8_t> Payload;   // empty for a zero-length payload
    std::span<const std::uint8_t> Bytes;     // the whole frame
    // The frame at the head of Bytes; nullopt when it is not a whole frame.
    static std::optional<TMAVFrame> View(std::span<const std::uint8_t> Bytes);
};

class TMAVLinkProtocol : public TCustomProtocol {
public:
    explicit TMAVLinkProtocol(TThreadPtr<TCustomClientThread> Client);
    ~TMAVLinkProtocol() override;

    // A complete frame of MessageID carrying Payload (at most 255 bytes, else E_INVALIDARG).
    HRESULT FormatPacket(std::uint8_t MessageID, std::span<const std::uint8_t> Payload, TBuffer& Frame, std::uint8_t ComponentID);
    // TimeOut -1: no answer awaited; 0: the protocol's TimeOut; positive: that plus TimeOut. Retry -1: DefaultRetry.
    HRESULT PostFrame(std::uint8_t MessageID, std::span<const std::uint8_t> Payload, std::uint8_t ComponentID, int TimeOut = -1,
                      int Retry = -1);
    HRESULT SendFrame(std::uint8_t MessageID, std::span<const std::uint8_t> Payload, TBuffer* Answer, std::uint8_t ComponentID,
                      int TimeOut = 0, int Retry = -1);

    std::atomic<bool> CRCExtra{true};
    std::atomic<std::uint8_t> MAVSystemID{1};
    std::atomic<std::uint8_t> GCSSystemID{255};
    std::int32_t PacketsLost() const noexcept { return FPacketsLost; }
    // The component whose heartbeats describe the vehicle: the first that named a real autopilot; 0 until then.
    std::uint8_t AutopilotComponentID() const noexcept { return FAutopilotComponent; }

protected:
    void DoAnalyseAnswer(const TBuffer* Transmitted, const TBuffer& Received, TAnalyseResult& Result, int& Value) override;
    void DoProcessMessage(const TBuffer& Data) override;
    void DoSetupClient() override;
    HRESULT DoInitializeConnection() override;

    // Whether Received answers Sent (both with valid checksums); unsolicited by default.
    virtual TAnalyseResult AnalyseAnswer(const TMAVFrame& Sent, const TMAVFrame& Received);
    // The message dispatcher; false for a frame it refuses (logged as invalid). The base knows no message
    // and logs each unknown id once.
    virtual bool ProcessMessage(const TMAVFrame& Frame);
    // Hooks of the vehicle state: cleared at each new connection; data streams asked for again when a
    // configured device comes back.
    virtual void ResetVehicleState() {}
    virtual void RequestDataStreams() {}
    // Whether Frame comes from the vehicle's autopilot (not a gimbal or a companion computer).
    bool IsAutopilotFrame(const TMAVFrame& Frame) const noexcept;
    // Starts SetupDevice on the protocol's own command thread unless one is already running.
    void StartDeviceSetup();
    // True once the protocol is being destroyed: long operations stop.
    bool Stopping() const noexcept { return FStopping; }
    // Also ends the set-up thread: stopping the client fails every send it waits on, and it is joined
    // before the client goes.
    void Shutdown() noexcept override;

private:
    bool ChecksumValid(const TMAVFrame& Frame) const;
    void CountSequence(const TMAVFrame& Frame);
    void HandleHeartbeat(const TMAVFrame& Frame);

    std::atomic<std::uint8_t> FGCSSequenceID{0};
    std::atomic<std::int32_t> FPacketsLost{0};
    std::unordered_map<std::uint16_t, std::uint8_t> FSequences;   // last sequence per (system, component); client thread
    std::atomic<std::uint8_t> FAutopilotComponent{0};
    std::bitset<256> FUnknownLogged;                             // client thread
    std::atomic_flag FSetupStarted = ATOMIC_FLAG_INIT;
    std::atomic<bool> FStopping{false};
    std::mutex FSetupLock;
    TThreadPtr<TCustomAsyncCommandThread> FSetupThread;
};
