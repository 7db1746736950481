#pragma once
// How long a recording plays as GStreamer's own AVI demuxer reads it, for the media tests.

#include "Platform.Media.Pipeline.h"

#include <gst/gst.h>

#include <string>

// Seconds, or -1 when the file does not preroll within 5 s.
inline double PlayedDuration(const std::string& File)
{
    TMediaPipeline player("filesrc name=file ! avidemux ! fakesink", nullptr);
    g_object_set(player.Element("file"), "location", File.c_str(), nullptr);
    player.Pause();
    if (player.WaitForState(5000) != S_OK)
        return -1;
    const auto duration = player.Duration();
    return duration ? static_cast<double>(*duration) / 1e7 : -1;
}
