#pragma once
// A ground station written by hand, for the tests of the fake vehicle: frames built from byte lists, and
// answers read back at their wire offsets.

#include "FakeVehicle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

constexpr uint8_t GCSSys = 255, GCSComp = 190;

inline std::vector<uint8_t> Le16(uint16_t V) { return {static_cast<uint8_t>(V), static_cast<uint8_t>(V >> 8)}; }
inline std::vector<uint8_t> Le32(uint32_t V)
{
    return {static_cast<uint8_t>(V), static_cast<uint8_t>(V >> 8), static_cast<uint8_t>(V >> 16),
            static_cast<uint8_t>(V >> 24)};
}
inline std::vector<uint8_t> FloatBytes(float V) { return Le32(std::bit_cast<uint32_t>(V)); }
inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& B, size_t At, size_t Size)
{
    return {B.begin() + static_cast<ptrdiff_t>(At), B.begin() + static_cast<ptrdiff_t>(At + Size)};
}
inline uint16_t U16At(const std::vector<uint8_t>& B, size_t At) { return static_cast<uint16_t>(B[At] | B[At + 1] << 8); }

// The ground station's end of the link: payloads as byte lists.
class TGroundStation {
public:
    explicit TGroundStation(int Fd) : FFd(Fd) {}

    std::vector<uint8_t> Frame(uint8_t MsgID, std::vector<uint8_t> Payload)
    {
        return FakeEncodeFrame({FSeq++, GCSSys, GCSComp, MsgID, std::move(Payload)});
    }
    void Write(const std::vector<uint8_t>& Bytes)
    {
        ASSERT_EQ(write(FFd, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
    }
    void Send(uint8_t MsgID, std::vector<uint8_t> Payload) { Write(Frame(MsgID, std::move(Payload))); }

    // The next frame of MsgID; frames of other ids are passed over.
    std::optional<TFakeFrame> Next(uint8_t MsgID, std::chrono::milliseconds Timeout = std::chrono::seconds(3))
    {
        const auto deadline = std::chrono::steady_clock::now() + Timeout;
        while (auto f = NextFrame(deadline))
            if (f->MsgID == MsgID)
                return f;
        return std::nullopt;
    }

    // Every frame up to and including the next one of MsgID, which is last; empty if it never came.
    std::vector<TFakeFrame> Until(uint8_t MsgID, std::chrono::milliseconds Timeout = std::chrono::seconds(3))
    {
        const auto deadline = std::chrono::steady_clock::now() + Timeout;
        std::vector<TFakeFrame> frames;
        while (auto f = NextFrame(deadline)) {
            frames.push_back(std::move(*f));
            if (frames.back().MsgID == MsgID)
                return frames;
        }
        return {};
    }

private:
    std::optional<TFakeFrame> NextFrame(std::chrono::steady_clock::time_point Deadline)
    {
        while (FPending.empty()) {
            // What has already arrived is read even once the time is up.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
            pollfd in{FFd, POLLIN, 0};
            if (poll(&in, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) <= 0) {
                if (left.count() <= 0)
                    return std::nullopt;
                continue;
            }
            uint8_t buffer[512];
            const ssize_t n = read(FFd, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            for (TFakeFrame& f : FParser.Feed(std::span(buffer, static_cast<size_t>(n))))
                FPending.push_back(std::move(f));
        }
        TFakeFrame f = std::move(FPending.front());
        FPending.erase(FPending.begin());
        return f;
    }

    int FFd;
    uint8_t FSeq = 0;
    TFakeFrameParser FParser;
    std::vector<TFakeFrame> FPending;
};

struct TSocketPair {
    int Vehicle = -1, Ground = -1;
    TSocketPair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair failed");
        Vehicle = fds[0];
        Ground = fds[1];
    }
    ~TSocketPair()
    {
        close(Vehicle);
        close(Ground);
    }
    TSocketPair(const TSocketPair&) = delete;
    TSocketPair& operator=(const TSocketPair&) = delete;
};

inline TFakeVehicleOptions QuietVehicle()
{
    TFakeVehicleOptions o;
    o.HeartbeatPeriodMs = 0;   // only the answers under test on the wire
    return o;
}
