#pragma once
// Bytes fed to a protocol's analysis and message processing as the client engine feeds them when no
// request is outstanding, on the calling thread: deterministic, for tests and fuzz targets that look at
// the framing and the vehicle state without a link.

#include "Communication.Client.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

struct TFeedCounts {
    int Processed = 0;   // frames handed to message processing
    int Skipped = 0;     // analyses that dropped bytes (noise, other systems, frames refused)
};

// Analyse(const TBuffer&, TAnalyseResult&, int&) and Process(const TBuffer&) are the protocol's hooks.
// Pending keeps what an incomplete frame left for the next call, as the reception buffer does. Bytes are
// read where they lie unless Pending holds the head of a frame: fuzz targets call this for every piece of
// every input, and copying each piece would cost more than analysing it.
template <class TAnalyse, class TProcess>
TFeedCounts FeedLikeClient(std::vector<std::uint8_t>& Pending, std::span<const std::uint8_t> Bytes, TAnalyse&& Analyse,
                           TProcess&& Process)
{
    std::span<const std::uint8_t> stream = Bytes;
    const bool held = !Pending.empty();
    if (held) {
        Pending.insert(Pending.end(), Bytes.begin(), Bytes.end());
        stream = Pending;
    }
    TFeedCounts counts;
    size_t at = 0;
    TBuffer rest, frame;
    while (at < stream.size()) {
        rest.Assign(stream.data() + at, static_cast<std::int32_t>(stream.size() - at), false);
        TAnalyseResult result = arUndefined;
        int value = 1;
        Analyse(rest, result, value);
        value = std::clamp(value, 0, static_cast<int>(stream.size() - at));
        if (result == arIncomplete)
            break;
        if (result == arQuery || result == arAnswer) {
            frame.Assign(stream.data() + at, value, false);
            Process(frame);
            ++counts.Processed;
        } else {
            ++counts.Skipped;
        }
        // The engine drops nothing on a zero count and asks again: that would never end.
        if (value == 0)
            throw std::logic_error("the analysis consumed nothing");
        at += static_cast<size_t>(value);
    }
    if (held)
        Pending.erase(Pending.begin(), Pending.begin() + static_cast<std::ptrdiff_t>(at));
    else
        Pending.assign(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
    return counts;
}
