// quelmlite-video as a user runs it: list, record, info and repair on the test pattern; a recording whose
// program was killed plays after its repair; mistakes end with one line and status 2.

#include "Platform.Media.Pipeline.h"
#include "RunProgram.h"
#include "PlayedDuration.h"
#include "TempFolder.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fstream>

namespace {

// Runs the built tool with the given arguments through RunProgram, passing the folder along; the
// returned TRun gives the exit Status and the Out and Err text that the tests search.
TRun Video(const std::string& Arguments, const TempFolder& Folder)
{
    return RunProgram(std::string(QUELM_VIDEO_BIN) + " " + Arguments, Folder);
}


} // namespace

TEST(VideoTool, ListsRecordsAndTells)
{
    TempFolder folder;
    // The list must name the test pattern source, the UDP source form with its port, and jpegenc
    // marked as the default encoder.
    const TRun list = Video("list", folder);
    ASSERT_EQ(list.Status, 0) << list.Err;
    EXPECT_NE(list.Out.find("test:pattern"), std::string::npos) << list.Out;
    EXPECT_NE(list.Out.find("udp:PORT"), std::string::npos) << list.Out;
    EXPECT_NE(list.Out.find("jpegenc (default)"), std::string::npos) << list.Out;

    const std::string file = folder / "red.avi";
    // Two seconds of the red test source at 320x240 are recorded; this file is reused below as the
    // target of the refused commands.
    const TRun record = Video("record test:red:320x240 " + file + " --seconds 2", folder);
    ASSERT_EQ(record.Status, 0) << record.Err;
    const TRun info = Video("info " + file, folder);
    ASSERT_EQ(info.Status, 0) << info.Err;
    // Each line is searched whole, with its leading spaces and newline, so a change to the layout
    // of the info output fails here as well as a wrong value.
    for (const char* line : {"  video: MJPG 320x240, 25 frames/s\n", "  finished: yes, with its index\n", "    ISGN  RC\n", "    IGNR  FPV\n"})
        EXPECT_NE(info.Out.find(line), std::string::npos) << line << info.Out;
    // The played length may differ from the two seconds asked for by 0.15 s at most.
    EXPECT_NEAR(PlayedDuration(file), 2.0, 0.15);

    // Every mistake must end with status 2 and its message somewhere in Err. Some messages are
    // given only as a tail or a fragment, so only that part of the wording is fixed.
    const struct {
        std::string Arguments, Told;
    } mistakes[] = {
        {"record nosuchcamera " + file, "quelmlite-video: no video source \"nosuchcamera\"; quelmlite-video list shows them\n"},
        {"record test:red:320x240 /nonexistent/x.avi", "quelmlite-video: cannot record into \"/nonexistent/x.avi\": No such file or directory\n"},
        {"record test:red:320x240 " + file + " --encoder nosuchenc", "quelmlite-video: unknown video encoder \"nosuchenc\""},
        {"record udp:47999 " + file + " --seconds 1", "no video came: nothing was recorded\n"},
        {"record test:red:320x240 " + file + " --seconds nan", "--seconds: must be a number of seconds from 0.1 to 86400"},
        {"record test:red:320x240 " + file + " --seconds 0x10", "--seconds: must be a number of seconds from 0.1 to 86400"},
        {"info /nonexistent/x.avi", "quelmlite-video: /nonexistent/x.avi: No such file or directory\n"},
        {"info " + folder / "stderr.txt", "not an AVI file\n"},
        {"repair " + folder.Path().string(), "not a file\n"},
    };
    for (const auto& m : mistakes) {
        const TRun run = Video(m.Arguments, folder);
        EXPECT_EQ(run.Status, 2) << m.Arguments;
        EXPECT_NE(run.Err.find(m.Told), std::string::npos) << m.Arguments << ": " << run.Err;
    }
    // Several mistakes named the good recording as their output; it must still play two seconds,
    // so a refused command must not truncate or overwrite it.
    EXPECT_NEAR(PlayedDuration(file), 2.0, 0.15) << "a refused recording leaves the file alone";
}

TEST(VideoTool, ARecordingKilledAfterTwoSecondsPlaysAfterItsRepair)
{
    TempFolder folder;
    const std::string file = folder / "killed.avi";
    // Killed two seconds after it said that it records.
    const std::string said = folder / "said.txt";
    // The shell starts the recorder in the background with its stderr in said.txt and polls for
    // "Recording" up to 600 times, 0.05 s apart, which is about 30 s. It then waits two seconds
    // and sends SIGKILL, so the recorder cannot finish its file. The final exit 0 keeps the killed
    // status out of the shell's own Status.
    const TRun killed = RunProgram("sh -c '" + std::string(QUELM_VIDEO_BIN) + " record test:smpte:320x240 " + file + " --seconds 60 2>" +
                                       said + " & p=$!; for i in $(seq 600); do grep -q Recording " + said +
                                       " && break; sleep 0.05; done; sleep 2; kill -9 $p; wait $p; exit 0'",
                                   folder);
    ASSERT_EQ(killed.Status, 0) << killed.Err;
    const TRun before = Video("info " + file, folder);
    ASSERT_EQ(before.Status, 0) << before.Err;
    // The info command must still read the unfinished file and report it as not finished.
    EXPECT_NE(before.Out.find("finished: no"), std::string::npos) << before.Out;
    EXPECT_NE(before.Out.find("ISGN  RC"), std::string::npos) << "the tags were written as soon as the header was: " << before.Out;

    const TRun repair = Video("repair " + file, folder);
    ASSERT_EQ(repair.Status, 0) << repair.Err;
    // After the repair the file must play at least 1.5 s of the two seconds it ran.
    EXPECT_NE(repair.Out.find("given its index"), std::string::npos) << repair.Out;
    EXPECT_GE(PlayedDuration(file), 1.5);
    // A second repair of a repaired file must find nothing to do.
    const TRun again = Video("repair " + file, folder);
    EXPECT_NE(again.Out.find("nothing to do"), std::string::npos) << again.Out;
}

TEST(VideoTool, ARecordingWhoseTerminalClosedIsFinished)
{
    TempFolder folder;
    const std::string file = folder / "hangup.avi", said = folder / "said.txt";
    // This waits the same way, then sends SIGHUP after one second, as a closing terminal would.
    // "wait $p" makes the recorder's exit status the shell's status, so 0 means that the recorder
    // ended cleanly on the hangup.
    const TRun run = RunProgram("sh -c '" + std::string(QUELM_VIDEO_BIN) + " record test:smpte:320x240 " + file + " --seconds 60 2>" +
                                    said + " & p=$!; for i in $(seq 600); do grep -q Recording " + said +
                                    " && break; sleep 0.05; done; sleep 1; kill -HUP $p; wait $p'",
                                folder);
    // On failure the recorder's own stderr is shown.
    EXPECT_EQ(run.Status, 0) << ReadWholeFile(said);
    const TRun info = Video("info " + file, folder);
    EXPECT_NE(info.Out.find("finished: yes"), std::string::npos) << info.Out;
}
