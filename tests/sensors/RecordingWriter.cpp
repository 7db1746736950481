// Records the scripted stream into the file it is given, and says "ready" once it has written the index
// records of the number of intervals asked for. It then goes on recording until it is killed: the test that
// runs it kills it with SIGKILL in the middle of its writing.

#include "ScriptedRecording.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: recording_writer FILE INTERVALS\n");
        return 2;
    }
    const std::uint64_t readyAfter = std::strtoull(argv[2], nullptr, 10) * scripted::Interval / scripted::Step;
    TPersistentSensorDataSet dataSet;
    dataSet.SetSensorISamplesInterval(scripted::Interval);
    scripted::Update(dataSet, 0);
    if (dataSet.StartRecording(argv[1]) != S_OK)
        return 1;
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
