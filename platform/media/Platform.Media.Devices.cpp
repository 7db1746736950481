/*
 * Turns what GStreamer's device monitor reports, network addresses and "test:" identifiers into
 * TMediaSourceInfo records, and a record into the head of a pipeline description. ListVideoSources
 * builds one record per capture device through Properties and StableDeviceID, then appends the
 * test pattern. FindVideoSource tries network addresses, then test patterns, and only then
 * enumerates devices. SourceDescription puts the record's Location into text that gst_parse_launch
 * reads, which is why NetworkSource, TestPatternSource and the Capture case check each character
 * of what they let in.
 */
#include "Platform.Media.Devices.h"

#include "Platform.Media.Pipeline.h"
#include "System.SysUtils.h"

#include <gst/gst.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <stdexcept>

namespace {

// The free function is a template argument, so the deleter holds no state and each pointer stays
// one pointer wide.
template <class T, void (*Free)(T*)>
struct TGstDeleter {
    void operator()(T* P) const noexcept { Free(P); }
};
// gst_object_unref takes a gpointer, so this wrapper gives it the GstDeviceMonitor* signature that
// TGstDeleter's Free parameter needs.
void UnrefMonitor(GstDeviceMonitor* Monitor) { gst_object_unref(Monitor); }
using TMonitorPtr = std::unique_ptr<GstDeviceMonitor, TGstDeleter<GstDeviceMonitor, UnrefMonitor>>;
using TStructurePtr = std::unique_ptr<GstStructure, TGstDeleter<GstStructure, gst_structure_free>>;

// The string-valued properties of a device.
std::map<std::string, std::string> Properties(GstDevice* Device)
{
    std::map<std::string, std::string> result;
    // A device without properties gives a null structure and so an empty map.
    const TStructurePtr properties(gst_device_get_properties(Device));
    if (!properties)
        return result;
    const int count = gst_structure_n_fields(properties.get());
    for (int i = 0; i < count; ++i) {
        const char* name = gst_structure_nth_field_name(properties.get(), static_cast<guint>(i));
        // Fields that are not strings (integers, booleans) give null here and are left out of the
        // map.
        if (const char* value = gst_structure_get_string(properties.get(), name))
            result[name] = value;
    }
    return result;
}

} // namespace

// Example: {"v4l2.device.bus_info": "usb-1"} with the name "Cam" gives "v4l2:usb-1/Cam"; with only
// {"device.serial": "S1"} it gives "v4l2-serial:S1". The three prefixes keep a bus path, a serial
// and a bare name from ever matching one another.
std::string StableDeviceID(const std::map<std::string, std::string>& Properties, const std::string& DisplayName)
{
    const auto get = [&](const char* Name) -> std::string {
        const auto it = Properties.find(Name);
        return it == Properties.end() ? std::string() : it->second;
    };
    // The port it is plugged into: udev's path, then the driver's bus information (V4L2 directly, or
    // through PipeWire's names).
    for (const char* key : {"device.bus_path", "v4l2.device.bus_info", "api.v4l2.cap.bus_info"})
        if (const std::string bus = get(key); !bus.empty())
            return "v4l2:" + bus + "/" + DisplayName;
    if (const std::string serial = get("device.serial"); !serial.empty())
        return "v4l2-serial:" + serial;
    // With no bus, no serial and no name the result is "", and ListVideoSources then leaves the
    // device out.
    return DisplayName.empty() ? std::string() : "v4l2-name:" + DisplayName;
}

TMediaSourceInfo TestPatternSource()
{
    // "test:pattern" always parses (pattern "smpte", size 640x480), so the dereference holds; only
    // the name changes, and the ID stays "test:pattern".
    TMediaSourceInfo source = *TestPatternSource("test:pattern");
    source.Name = "Test pattern";
    return source;
}

std::vector<TMediaSourceInfo> ListVideoSources()
{
    // Throws EMediaError when GStreamer cannot be initialised.
    StartGStreamer();
    std::vector<TMediaSourceInfo> sources;
    const TMonitorPtr monitor(gst_device_monitor_new());
    // A null caps argument accepts any caps within the "Video/Source" class.
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor.get());
    for (GList* item = devices; item; item = item->next) {
        GstDevice* device = GST_DEVICE(item->data);
        // The name is a newly allocated copy, freed once it has been copied into displayName.
        gchar* name = gst_device_get_display_name(device);
        const std::string displayName = name ? name : "";
        g_free(name);
        const auto properties = Properties(device);
        const std::string id = StableDeviceID(properties, displayName);
        const auto path = properties.find("device.path");
        if (!id.empty())
            sources.push_back({displayName, id, TMediaSourceKind::Capture, path == properties.end() ? std::string() : path->second});
    }
    g_list_free_full(devices, [](gpointer Device) { gst_object_unref(Device); });
    sources.push_back(TestPatternSource());
    return sources;
}

std::optional<TMediaSourceInfo> NetworkSource(const std::string& Address)
{
    // "udp:5600" gives port 5600. "udp:" fails in from_chars, "udp:5600x" leaves at short of end,
    // and "udp:70000" is out of range; each returns nothing.
    if (Address.rfind("udp:", 0) == 0) {
        int port = 0;
        const char* end = Address.data() + Address.size();
        const auto [at, ec] = std::from_chars(Address.data() + 4, end, port);
        if (ec != std::errc() || at != end || port < 1 || port > 65535)
            return std::nullopt;
        // Location is printed again from the parsed number, so "udp:05600" keeps that ID but has
        // the Location "5600".
        return TMediaSourceInfo{"RTP H.264 on UDP port " + std::to_string(port), Address, TMediaSourceKind::RtpH264, std::to_string(port)};
    }
    // Quoted into the pipeline's description: nothing that could end the quotes.
    const bool safe = std::all_of(Address.begin(), Address.end(), [](unsigned char C) { return C > ' ' && C < 127 && C != '"' && C != '\\'; });
    if (Address.rfind("rtsp://", 0) == 0 && Address.size() > 7 && safe)
        return TMediaSourceInfo{"RTSP " + Address, Address, TMediaSourceKind::Rtsp, Address};
    return std::nullopt;
}

std::optional<TMediaSourceInfo> TestPatternSource(const std::string& ID)
{
    if (ID.rfind("test:", 0) != 0)
        return std::nullopt;
    // Example: "test:ball:320x240" gives the pattern "ball" and the size "320x240"; "test:ball"
    // keeps the default size.
    std::string pattern = ID.substr(5), size = "640x480";
    if (const auto colon = pattern.find(':'); colon != std::string::npos) {
        size = pattern.substr(colon + 1);
        pattern.erase(colon);
    }
    // "test:" and "test:pattern" both mean videotestsrc's "smpte" pattern.
    if (pattern == "pattern" || pattern.empty())
        pattern = "smpte";
    int width = 0, height = 0;
    const auto x = size.find('x');
    const char* end = size.data() + size.size();
    // Accepts sizes from 16x16 to 7680x4320; the height's digits must run to the end of the text.
    // The pattern may hold only letters, digits and hyphens, because it goes into the description
    // unquoted.
    if (x == std::string::npos || std::from_chars(size.data(), size.data() + x, width).ec != std::errc() ||
        std::from_chars(size.data() + x + 1, end, height).ptr != end || width < 16 || height < 16 || width > 7680 || height > 4320 ||
        !std::all_of(pattern.begin(), pattern.end(), [](unsigned char C) { return std::isalnum(C) || C == '-'; }))
        return std::nullopt;
    // Location holds the whole videotestsrc description, and SourceDescription returns it
    // unchanged.
    return TMediaSourceInfo{"Test pattern (" + pattern + ", " + size + ")", ID, TMediaSourceKind::TestPattern,
                            "videotestsrc name=source is-live=true pattern=" + pattern + " ! video/x-raw,width=" + std::to_string(width) +
                                ",height=" + std::to_string(height) + ",framerate=25/1"};
}

// Network addresses are tried with Name first, test patterns with ID first. When both are empty,
// no source can match and the result is nothing.
std::optional<TMediaSourceInfo> FindVideoSource(const std::string& Name, const std::string& ID)
{
    for (const std::string& address : {Name, ID})
        if (auto source = NetworkSource(address); source)
            return source;
    for (const std::string& pattern : {ID, Name})
        if (auto source = TestPatternSource(pattern); source)
            return source;
    for (const TMediaSourceInfo& source : ListVideoSources())
        if ((Name.empty() || SameText(source.Name, Name)) && (ID.empty() || source.ID == ID) && !(Name.empty() && ID.empty()))
            return source;
    return std::nullopt;
}

std::string SourceDescription(const TMediaSourceInfo& Source)
{
    switch (Source.Kind) {
    case TMediaSourceKind::Capture: {
        // A device path holding any other character becomes /dev/null, so the pipeline fails to
        // open the device instead of reading extra elements from the path.
        const bool safe = std::all_of(Source.Location.begin(), Source.Location.end(), [](unsigned char C) { return std::isalnum(C) || C == '/' || C == '_' || C == '-' || C == '.'; });
        return "v4l2src name=source device=" + (safe ? Source.Location : std::string("/dev/null")) + " ! decodebin";
    }
    case TMediaSourceKind::TestPattern:
        return Source.Location;   // the test pattern's description, made with it
    case TMediaSourceKind::RtpH264:
        // The jitter buffer waits 50 ms for packets out of order: enough on a radio link, little delay.
        return "udpsrc name=source port=" + Source.Location +
               " caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name=H264\" ! rtpjitterbuffer latency=50 ! "
               "rtph264depay ! h264parse ! decodebin";
    case TMediaSourceKind::Rtsp:
        // The address sits inside double quotes; NetworkSource's character check keeps quotes and
        // backslashes out of it.
        return "rtspsrc name=source location=\"" + Source.Location + "\" latency=100 ! decodebin";
    }
    // Reached only for a Kind value outside the four enumerators.
    return "videotestsrc is-live=true";
}
