#pragma once
// The video sources a pilot can pick: capture devices (V4L2 cameras and USB grabbers, found by GStreamer's
// device monitor), the test pattern, and network video (RTP H.264 over UDP, RTSP). Each has an identifier
// that stays the same after a replug or a reboot: a camera's comes from where it sits on its bus, never from
// its /dev/video number, which the kernel hands out in the order devices appear.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class TMediaSourceKind : std::uint8_t { Capture, TestPattern, RtpH264, Rtsp };

struct TMediaSourceInfo {
    std::string Name;       // for the user
    std::string ID;         // stable: what the settings keep
    TMediaSourceKind Kind = TMediaSourceKind::Capture;
    std::string Location;   // the device node, the UDP port, or the address
};

// The identifier of a capture device from its properties (as GStreamer's device monitor gives them) and its
// name: its physical place on its bus where the device tells it, else its serial, else its name. "" when
// nothing stable is known.
std::string StableDeviceID(const std::map<std::string, std::string>& Properties, const std::string& DisplayName);

// The test pattern, always there: the demo and the tests use it.
TMediaSourceInfo TestPatternSource();

// A network source from its address: "udp:PORT" (RTP H.264, as today's ground stations take it) or an
// "rtsp://" address. Nothing for anything else or a port out of range.
std::optional<TMediaSourceInfo> NetworkSource(const std::string& Address);

// The test pattern with a pattern of GStreamer's test source and a size: "test:red:320x240". Nothing for a
// text that is no test pattern.
std::optional<TMediaSourceInfo> TestPatternSource(const std::string& ID);

// The source of that name (case-blind) and, when ID is not empty, that identifier; network addresses and
// test patterns stand for themselves. Nothing when it is not there.
std::optional<TMediaSourceInfo> FindVideoSource(const std::string& Name, const std::string& ID);

// The start of a pipeline description that gives the source's raw video.
std::string SourceDescription(const TMediaSourceInfo& Source);

// The capture devices present now, then the test pattern. No capture device is no error: the list then
// holds the test pattern alone. Throws std::runtime_error when GStreamer cannot be started.
std::vector<TMediaSourceInfo> ListVideoSources();
