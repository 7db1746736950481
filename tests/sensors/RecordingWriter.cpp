// Records the scripted stream into the file it is given, and says "ready" once it has written the index
// records of the number of intervals asked for. It then goes on recording until it is killed: the test that
// runs it kills it with SIGKILL in the middle of its writing. With "quiet", it records that many intervals'
// worth of updates with the default snapshot interval, says "ready" and then nothing changes any more.

#include "ScriptedRecording.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: recording_writer FILE INTERVALS [quiet]\n");
        return 2;
    }
    const std::uint64_t readyAfter = std::strtoull(argv[2], nullptr, 10) * scripted::Interval / scripted::Step;
    const bool quiet = argc == 4 && std::string(argv[3]) == "quiet";
    TPersistentSensorDataSet dataSet;
    if (!quiet)
        dataSet.SetSensorISamplesInterval(scripted::Interval);
    scripted::Update(dataSet, 0);
    if (dataSet.StartRecording(argv[1]) != S_OK)
        return 1;
    if (quiet) {
        for (std::uint64_t i = 1; i <= readyAfter; ++i)
            scripted::Update(dataSet, i);
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 3;
    }
    // Bounded, so that a test that fails to kill it leaves no endless writer behind.
    for (std::uint64_t i = 1; i < 5'000'000; ++i) {
        scripted::Update(dataSet, i);
        if (i == readyAfter) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    }
    return 3;
}
