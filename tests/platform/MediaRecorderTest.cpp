// Recordings of GStreamer's test source: the AVI has its index, its tags and the length it was recorded
// for, a paused span included; a recording whose program died is given its index back and plays; damaged
// files and impossible requests are told, never crash.

#include "Platform.Media.Recorder.h"

#include "Eventually.h"
#include "PlayedDuration.h"
#include "TempFolder.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A live 320×240 test source at 25 frames a second whose frames go to Recorder while Recording is set.
class TCapture {
public:
    // Starts the live pipeline at once, so frames reach the callback before the constructor
    // returns; a failed Play is reported, but the object is still built.
    explicit TCapture(TMediaRecorder& Recorder)
    {
        TPipelineOptions options;
        // Runs for every captured sample and drops samples while Recording is false, which is how
        // the tests pause a recording without stopping the source.
        options.OnRecordSample = [this, &Recorder](_GstSample* Sample) {
            if (Recording)
                Recorder.Push(Sample);
        };
        // Recording is declared before FPipeline, so the flag exists before the pipeline is
        // created and can call back.
        FPipeline = std::make_unique<TMediaPipeline>(
            "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=25/1 ! appsink name=record", std::move(options));
        EXPECT_EQ(FPipeline->Play(), S_OK) << FPipeline->LastError();
    }
    // Stops the pipeline in the destructor body, before any member is destroyed, so the callback
    // never reads Recording after it is gone; the tests call Finish only after this scope ends.
    ~TCapture() { FPipeline->Stop(); }
    // Atomic because the test thread writes it while the pipeline's callback reads it.
    std::atomic<bool> Recording{true};

private:
    std::unique_ptr<TMediaPipeline> FPipeline;
};


// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& File)
{
    std::ifstream in(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& File, const std::string& Bytes)
{
    // Truncates first, so a shorter write leaves none of the old bytes behind.
    std::ofstream(File, std::ios::binary | std::ios::trunc) << Bytes;
}

// Writes Value little-endian, as RIFF stores its sizes: 0x00000104 becomes the bytes 04 01 00 00.
// Bytes must already hold At + 4 characters.
void Put32(std::string& Bytes, std::size_t At, std::uint32_t Value)
{
    for (int i = 0; i < 4; ++i)
        Bytes[At + i] = static_cast<char>(Value >> (8 * i));
}

// Returns the text of the first tag with that ID, or "(missing)" so that a lost tag fails the
// comparison with a readable value.
std::string Tag(const TAviFileInfo& Info, const std::string& ID)
{
    for (const auto& [id, text] : Info.Tags)
        if (id == ID)
            return text;
    return "(missing)";
}

} // namespace

TEST(MediaRecorder, ThreeSecondsOfTheTestSourceMakeAnIndexedTaggedFileOfThreeSeconds)
{
    TempFolder folder;
    const std::string file = folder / "flight.avi";
    // The comment tag carries non-ASCII text to check that it comes back byte for byte.
    const std::vector<TAviTag> tags{{"IGNR", "FPV"}, {"ISGN", "RC"}, {"INAM", "My trip"}, {"ICMT", "été, 45°"}};
    TMediaRecorder recorder(file, "", tags);
    {
        TCapture capture(recorder);
        std::this_thread::sleep_for(3s);
        capture.Recording = false;
    }
    ASSERT_EQ(recorder.Finish(), S_OK) << recorder.LastError();
    // A second Finish reports S_FALSE because the file is already finished.
    EXPECT_EQ(recorder.Finish(), S_FALSE);

    const TAviFileInfo info = ReadAviFile(file);
    EXPECT_TRUE(info.Indexed);
    EXPECT_TRUE(info.Finalised);
    ASSERT_EQ(info.Streams.size(), 1u) << "no audio stream without audio";
    EXPECT_EQ(info.Streams[0].Type, "vids");
    EXPECT_EQ(info.Streams[0].Handler, "MJPG");
    EXPECT_EQ(info.Streams[0].Width, 320);
    EXPECT_EQ(info.Streams[0].Height, 240);
    // 0.15 s of slack covers the pipeline's start and the last frame; a real player's length must
    // then match the header within 0.05 s.
    EXPECT_NEAR(info.Duration, 3.0, 0.15);
    EXPECT_NEAR(PlayedDuration(file), info.Duration, 0.05);
    for (const auto& [id, text] : tags)
        EXPECT_EQ(Tag(info, id), text) << id;
}

TEST(MediaRecorder, APausedSpanStaysASpanInTheFile)
{
    TempFolder folder;
    const std::string file = folder / "paused.avi";
    TMediaRecorder recorder(file, "", {});
    {
        TCapture capture(recorder);
        std::this_thread::sleep_for(1s);
        capture.Recording = false;
        std::this_thread::sleep_for(2s);
        capture.Recording = true;
        std::this_thread::sleep_for(1s);
    }
    ASSERT_EQ(recorder.Finish(), S_OK) << recorder.LastError();
    const TAviFileInfo info = ReadAviFile(file);
    // At 25 frames a second the two recorded seconds give about 50 frames and four seconds would
    // give 100, so fewer than 60 shows the paused seconds were not pushed.
    EXPECT_LT(recorder.FramesPushed(), 60u) << "two seconds were not given";
    EXPECT_NEAR(info.Duration, 4.0, 0.2) << "the last frame before the pause fills it";
}

TEST(MediaRecorder, AFileLeftByAKilledProgramIsGivenItsIndexAndPlays)
{
    TempFolder folder;
    const std::string whole = folder / "whole.avi";
    TMediaRecorder recorder(whole, "", {});
    {
        TCapture capture(recorder);
        std::this_thread::sleep_for(2s);
    }
    ASSERT_EQ(recorder.Finish(), S_OK) << recorder.LastError();
    const TAviFileInfo finished = ReadAviFile(whole);

    // What the muxer leaves when its program dies: the header as first written (no sizes, no frames), every
    // frame written so far, the last one cut short, and no index.
    std::string bytes = ReadAll(whole);
    // movi is the offset of the LIST header 8 bytes before the "movi" fourcc, so movi + 4 is that
    // list's size and movi + 12 its first frame chunk; index is where the idx1 chunk starts.
    const std::size_t movi = bytes.find("movi") - 8, index = bytes.rfind("idx1");
    ASSERT_NE(index, std::string::npos);
    // Drops idx1 and everything after it, so the frames become the last data in the file.
    bytes.resize(index);
    // Appending the first 100 bytes of the first frame chunk, its 8-byte header included, gives a
    // last frame that ends before its declared size.
    const std::string partial = bytes.substr(movi + 12, 100);
    bytes += partial;
    // The RIFF size as first written counts the bytes after the RIFF header up to the movi fourcc:
    // with movi at 2048 it is 2048 + 12 - 8 = 2052.
    Put32(bytes, 4, static_cast<std::uint32_t>(movi + 12 - 8));
    // The movi list's size covers only its own fourcc, as before any frame was written.
    Put32(bytes, movi + 4, 4);
    // Offset 16 in the main header's body is its total frame count.
    Put32(bytes, bytes.find("avih") + 8 + 16, 0);
    // Offset 32 in the stream header's body is the stream's length in frames; find takes the first
    // strh, the only stream here.
    Put32(bytes, bytes.find("strh") + 8 + 32, 0);
    // The body of the OpenDML dmlh chunk starts with the total frame count.
    Put32(bytes, bytes.find("dmlh") + 8, 0);
    const std::string killed = folder / "killed.avi";
    WriteAll(killed, bytes);
    const TAviFileInfo before = ReadAviFile(killed);
    EXPECT_FALSE(before.Indexed);
    EXPECT_FALSE(before.Finalised);
    EXPECT_EQ(before.Frames, finished.Frames) << "the header says none; the whole frames are counted";

    // A damaged copy: one frame's chunk name in the middle overwritten.
    const std::string damaged = folder / "damaged.avi";
    std::string broken = bytes;
    // Searches for a stream-0 frame chunk from halfway through the movi data, so that whole frames
    // lie on both sides of the damage.
    const std::size_t third = broken.find("00db", movi + 12 + (index - movi) / 2);
    ASSERT_NE(third, std::string::npos);
    // Overwriting only the four id bytes keeps the chunk's size field, so every byte after it
    // stays where it was.
    broken.replace(third, 4, "\xff\xff\xff\xff");
    WriteAll(damaged, broken);

    const TAviRepair repair = RepairAviFile(killed);
    EXPECT_TRUE(repair.Repaired);
    EXPECT_EQ(repair.Frames, finished.Frames);
    // All 100 appended bytes of the cut frame are set aside instead of being counted as a frame.
    EXPECT_EQ(repair.BytesSetAside, partial.size());
    const TAviFileInfo after = ReadAviFile(killed);
    EXPECT_TRUE(after.Indexed);
    EXPECT_TRUE(after.Finalised);
    EXPECT_NEAR(PlayedDuration(killed), finished.Duration, 0.05);
    // The header and the frames as the muxer finished them, and the frame cut short kept as padding after
    // them (the muxer's index counts from the file's start, ours from the movi list: both are read).
    const std::string repaired = ReadAll(killed), finishedBytes = ReadAll(whole);
    // The frame bytes, from the first chunk to where idx1 began, must match the finished file
    // exactly.
    EXPECT_TRUE(repaired.compare(movi + 12, index - movi - 12, finishedBytes, movi + 12, index - movi - 12) == 0) << "the frames changed";
    EXPECT_EQ(repaired.substr(index, 4), "JUNK");
    // The JUNK header takes the place of the cut frame's 8-byte header, and its body holds the
    // rest of that frame's bytes unchanged.
    EXPECT_EQ(repaired.substr(index + 8, partial.size() - 8), partial.substr(8));

    // Repairing the repaired file must find nothing to do.
    const TAviRepair again = RepairAviFile(killed);
    EXPECT_FALSE(again.Repaired) << "a whole file is left alone";

    // Damage in the middle: the frames before it play, and nothing after it is lost.
    const TAviRepair middle = RepairAviFile(damaged);
    EXPECT_TRUE(middle.Repaired);
    // Frames past the overwritten id are not counted, so fewer frames remain than in the whole
    // file, but more than none.
    EXPECT_LT(middle.Frames, finished.Frames);
    EXPECT_GT(middle.Frames, 0u);
    EXPECT_TRUE(ReadAviFile(damaged).Finalised);
    const std::string kept = ReadAll(damaged);
    // The repaired file is no shorter than the damaged one, so no bytes were cut off.
    EXPECT_GE(kept.size(), broken.size());
    // Bytes from the damaged chunk's body up to the old idx1 offset stay in place.
    EXPECT_EQ(kept.substr(third + 8, index - third - 8), broken.substr(third + 8, index - third - 8)) << "the frames after the damage";
    // The played length scales with the frames kept: 50 of 100 frames from a 2 s recording should
    // play for about 1 s.
    EXPECT_NEAR(PlayedDuration(damaged), finished.Duration * static_cast<double>(middle.Frames) / static_cast<double>(finished.Frames), 0.05);
}

TEST(MediaRecorder, TagsThatDoNotFitLeaveTheFileAsItWas)
{
    TempFolder folder;
    const std::string file = folder / "tags.avi";
    TMediaRecorder recorder(file, "", {{"INAM", "first"}});
    {
        TCapture capture(recorder);
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_EQ(recorder.Finish(), S_OK) << recorder.LastError();
    const std::string before = ReadAll(file);
    // A comment of AviTagRoom characters plus its chunk header cannot fit the room for tags, so
    // the write must throw.
    const std::vector<TAviTag> huge{{"ICMT", std::string(AviTagRoom, 'x')}};
    EXPECT_THROW(WriteAviTags(file, huge), EAviError);
    // Every id must have four characters, and the valid first tag must not be written before the
    // bad second one is found.
    const std::vector<TAviTag> bad{{"NAME", "a"}, {"TOOLONG", "b"}};
    EXPECT_THROW(WriteAviTags(file, bad), EAviError);
    // Neither failed write may change a single byte.
    EXPECT_EQ(ReadAll(file), before);
    EXPECT_EQ(Tag(ReadAviFile(file), "INAM"), "first");
}

TEST(MediaRecorder, DamagedFilesAndImpossibleRequestsAreToldByName)
{
    TempFolder folder;
    // Each entry gives the file's bytes and the words its error must hold besides the file's name.
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Told;
    } files[] = {
        {"empty.avi", "", "not an AVI file"},
        {"text.avi", "this is no video", "not an AVI file"},
        {"wave.avi", std::string("RIFF\x24\0\0\0WAVE", 12), "not an AVI file"},
        {"header.avi", std::string("RIFF\x24\0\0\0AVI LIST\xff\xff\xff\x7fhdrl", 24), "damaged"},
        {"nomain.avi", std::string("RIFF\x10\0\0\0AVI LIST\x04\0\0\0hdrl", 24), "no AVI main header"},
    };
    for (const auto& f : files) {
        WriteAll(folder / f.Name, f.Bytes);
        try {
            // The result is ignored: the case passes only if an EAviError names the file and the
            // fault.
            ReadAviFile(folder / f.Name);
            ADD_FAILURE() << f.Name << " was read";
        } catch (const EAviError& e) {
            EXPECT_NE(std::string(e.what()).find(f.Name), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(f.Told), std::string::npos) << e.what();
        }
        // Repair must refuse the same files and leave their bytes untouched.
        EXPECT_THROW(RepairAviFile(folder / f.Name), EAviError) << f.Name;
        EXPECT_EQ(ReadAll(folder / f.Name), f.Bytes) << f.Name << " was changed";
    }
    EXPECT_THROW(ReadAviFile(folder / "missing.avi"), EAviError);
    // A path that exists but is a folder must be refused as well.
    EXPECT_THROW(ReadAviFile(folder.Path().string()), EAviError) << "a folder";

    try {
        // An unknown encoder fails at construction, and the message must list the installed
        // encoders.
        TMediaRecorder recorder(folder / "x.avi", "nosuchenc", {});
        ADD_FAILURE() << "recording with no encoder";
    } catch (const EMediaError& e) {
        EXPECT_NE(std::string(e.what()).find("jpegenc"), std::string::npos) << "the installed ones are named: " << e.what();
    }
    try {
        // A file in a folder that does not exist fails at construction, with the path in the
        // message.
        TMediaRecorder recorder("/nonexistent/folder/x.avi", "", {});
        ADD_FAILURE() << "recording into a missing folder";
    } catch (const EMediaError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/folder/x.avi"), std::string::npos) << e.what();
    }
    const std::vector<std::string> encoders = ListVideoEncoders();
    ASSERT_FALSE(encoders.empty());
    // jpegenc must be installed and listed first.
    EXPECT_EQ(encoders.front(), "jpegenc");
}

TEST(MediaRecorder, OtherEncodersAndASourceThatChangesItsShapeMakeFilesThatPlay)
{
    TempFolder folder;
    // Encoders that hold frames back (x264's look-ahead) give every one of them at the end.
    constexpr int frames = 38;
    for (const char* encoder : {"x264enc", "avenc_mpeg4"}) {
        const std::string file = folder / (std::string(encoder) + ".avi");
        TMediaRecorder recorder(file, encoder, {{"ISGN", "RC"}});
        TPipelineOptions options;
        // There is no Recording gate here, so every frame of the finite source is pushed.
        options.OnRecordSample = [&](_GstSample* Sample) { recorder.Push(Sample); };
        TMediaPipeline source("videotestsrc num-buffers=" + std::to_string(frames) + " ! video/x-raw,width=320,height=240,framerate=25/1 ! "
                              "appsink name=record",
                              std::move(options));
        ASSERT_EQ(source.Play(), S_OK) << source.LastError();
        // num-buffers ends the source after its frames, so the pipeline reaches its end without a
        // Stop.
        ASSERT_TRUE(source.WaitForEnd(10000)) << encoder;
        ASSERT_EQ(recorder.Finish(), S_OK) << encoder << ": " << recorder.LastError();
        // All 38 must be counted, even for an encoder that delays its output.
        EXPECT_EQ(recorder.FramesPushed(), static_cast<std::uint64_t>(frames)) << encoder;
        const TAviFileInfo info = ReadAviFile(file);
        EXPECT_TRUE(info.Finalised) << encoder;
        // The message prints the header's frame count to tell held-back frames from missing ones.
        EXPECT_NEAR(PlayedDuration(file), frames * 0.04, 0.05) << encoder << ", frames in the file: " << info.Frames;
        EXPECT_EQ(Tag(info, "ISGN"), "RC") << encoder;
    }

    // A network stream that changes its size and its pixel shape mid-way: the file goes on as it began.
    const std::string file = folder / "changing.avi";
    TMediaRecorder recorder(file, "", {});
    TPipelineOptions options;
    options.OnRecordSample = [&](_GstSample* Sample) { recorder.Push(Sample); };
    // The named capsfilter lets the test change the source's shape while it runs.
    TMediaPipeline source("videotestsrc is-live=true ! capsfilter name=shape caps=video/x-raw,width=320,height=240,framerate=25/1 ! "
                          "appsink name=record",
                          std::move(options));
    ASSERT_EQ(source.Play(), S_OK);
    std::this_thread::sleep_for(1s);
    // One second in, the size, the pixel aspect ratio and the frame rate change together.
    GstCaps* caps = gst_caps_from_string("video/x-raw,width=640,height=360,pixel-aspect-ratio=4/3,framerate=30/1");
    g_object_set(source.Element("shape"), "caps", caps, nullptr);
    // The property keeps its own reference, so the test drops its own right after setting it.
    gst_caps_unref(caps);
    std::this_thread::sleep_for(1s);
    source.Stop();
    ASSERT_EQ(recorder.Finish(), S_OK) << recorder.LastError();
    const TAviFileInfo info = ReadAviFile(file);
    EXPECT_TRUE(info.Finalised);
    ASSERT_EQ(info.Streams.size(), 1u);
    // The width stays at the first shape's 320 after the change.
    EXPECT_EQ(info.Streams[0].Width, 320);
    // One second at each shape gives about two seconds of playback.
    EXPECT_NEAR(PlayedDuration(file), 2.0, 0.2);
}
