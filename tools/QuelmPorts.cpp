// quelmlite-ports: lists the serial ports QuelmLite can offer for a telemetry link, as the setup page
// shows them, so that a pilot can find the adapter before a flight.

#include "Diagnostics.Hooks.h"
#include "Platform.PortList.h"

#include <cstdio>
#include <cstring>

namespace {

void PrintUsage(std::FILE* To)
{
    std::fprintf(To,
                 "Usage: quelmlite-ports [--help]\n"
                 "Lists the serial ports of this machine, one per line: the name as QuelmLite shows it and,\n"
                 "where one exists, the stable /dev/serial/by-id path that survives replugging.\n");
}

} // namespace

int main(int argc, char** argv)
{
    // First: a crash, an uncaught exception or a failed assertion from here on leaves its line in the log.
    const TErrorHooks hooks;
    if (argc > 1) {
        const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
        PrintUsage(help ? stdout : stderr);
        return help ? 0 : 2;
    }
    const std::vector<TPortEntry> ports = ListSerialPorts();
    if (ports.empty())
        std::printf("No serial ports found.\n");
    for (const TPortEntry& p : ports) {
        if (p.Path != p.DeviceNode)
            std::printf("%s  %s\n", p.DisplayName().c_str(), p.Path.c_str());
        else
            std::printf("%s\n", p.DisplayName().c_str());
    }
    return 0;
}
