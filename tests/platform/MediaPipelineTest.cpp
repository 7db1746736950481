// Pipelines on GStreamer's test source: frames reach the mailbox as BGRx the right colour, the newest
// only; a size change reaches it at the new size; errors and the end of a stream are told.

#include "Platform.Media.Pipeline.h"

#include "Eventually.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

// Post overwrites the held frame and numbers it. The two frames replaced before any Take count as
// dropped, and the taken frame carries Sequence 3 as the third one posted.
TEST(FrameMailbox, KeepsTheNewestFrameAndCountsTheOnesNeverTaken)
{
    TFrameMailbox mailbox;
    for (int i = 1; i <= 3; ++i) {
        TVideoFrame frame;
        frame.Width = i;
        mailbox.Post(frame);
    }
    const auto taken = mailbox.Take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->Width, 3);
    EXPECT_EQ(taken->Sequence, 3u);
    EXPECT_EQ(mailbox.Dropped(), 2u);
    // Take empties the mailbox, so a second Take with no new post returns nothing.
    EXPECT_FALSE(mailbox.Take()) << "taken already";
}

TEST(MediaPipeline, ARedPatternArrivesRedAndItsEndIsTold)
{
    TFrameMailbox mailbox;
    std::mutex lock;
    std::vector<TPipelineEvent> events;
    // num-buffers=3 makes the source end after three frames, so the pipeline reaches Ended and the
    // mailbox holds the last one.
    TMediaPipeline pipeline("videotestsrc pattern=red num-buffers=3 ! video/x-raw,width=64,height=48 ! videoconvert ! appsink name=video",
                            &mailbox, [&](TPipelineEvent Event, const std::string&) {
                                const std::lock_guard guard(lock);
                                events.push_back(Event);
                            });
    ASSERT_EQ(pipeline.Play(), S_OK) << pipeline.LastError();
    ASSERT_TRUE(Eventually([&] { return pipeline.Ended(); }, 10s));
    const auto frame = mailbox.Take();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Width, 64);
    EXPECT_EQ(frame->Height, 48);
    ASSERT_EQ(frame->Pixels.size(), 64u * 48u * 4u);
    // BGRx order puts blue first, so pure red reads 0, 0, 255 in the first pixel.
    EXPECT_EQ(frame->Pixels[0], 0);     // blue
    EXPECT_EQ(frame->Pixels[1], 0);     // green
    EXPECT_EQ(frame->Pixels[2], 255);   // red
    EXPECT_GT(frame->Time, 0) << "the third frame's time, in 100 ns";
    const std::lock_guard guard(lock);
    EXPECT_EQ(events, std::vector<TPipelineEvent>{TPipelineEvent::EndOfStream});
}

TEST(MediaPipeline, ANewSizeMidStreamArrivesAtTheNewSize)
{
    TFrameMailbox mailbox;
    // A live source runs until stopped, and naming the capsfilter "size" lets the test fetch it
    // through Element and change the caps mid-stream.
    TMediaPipeline pipeline("videotestsrc is-live=true ! capsfilter name=size caps=video/x-raw,width=64,height=48 ! videoconvert ! "
                            "appsink name=video",
                            &mailbox);
    ASSERT_EQ(pipeline.Play(), S_OK) << pipeline.LastError();
    TVideoFrame frame;
    // The condition is asked once more after it holds: it keeps the last frame taken.
    ASSERT_TRUE(Eventually([&] {
        mailbox.TakeInto(frame);
        return frame.Width == 64;
    }, 10s));
    GstCaps* caps = gst_caps_from_string("video/x-raw,width=32,height=24");
    g_object_set(pipeline.Element("size"), "caps", caps, nullptr);
    // g_object_set takes its own reference to the caps, so the test releases the one it created.
    gst_caps_unref(caps);
    EXPECT_TRUE(Eventually([&] {
        mailbox.TakeInto(frame);
        return frame.Width == 32 && frame.Height == 24;
    }, 10s));
    EXPECT_EQ(pipeline.Stop(), S_OK);
}

TEST(MediaPipeline, AMistakeIsToldWithWhatIsWrong)
{
    try {
        // An unknown element makes the constructor throw EMediaError, whose message names that
        // element.
        TMediaPipeline pipeline("nosuchelement ! fakesink", nullptr);
        FAIL() << "built";
    } catch (const EMediaError& e) {
        EXPECT_NE(std::string(e.what()).find("nosuchelement"), std::string::npos) << e.what();
    }
    std::mutex lock;
    std::string told;
    // This description builds, because the missing file is found only on playing. The failure then
    // arrives through the callback as Error and shows in LastError.
    TMediaPipeline missing("filesrc location=/nonexistent/flight.avi ! avidemux ! fakesink", nullptr,
                           [&](TPipelineEvent Event, const std::string& Text) {
                               const std::lock_guard guard(lock);
                               if (Event == TPipelineEvent::Error)
                                   told = Text;
                           });
    // Play's result is not checked here; the error is awaited through the callback instead.
    missing.Play();
    ASSERT_TRUE(Eventually([&] {
        const std::lock_guard guard(lock);
        return !told.empty();
    }, 10s));
    EXPECT_NE(missing.LastError().find("/nonexistent/flight.avi"), std::string::npos) << missing.LastError();
}
