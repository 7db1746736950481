// quelmlite-ports: lists the serial ports QuelmLite can offer for a telemetry link, as the setup page
// shows them, so that a pilot can find the adapter before a flight.

#include "Diagnostics.Hooks.h"
#include "Platform.PortList.h"
#include "ToolCommandLine.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // First: a crash, an uncaught exception or a failed assertion from here on leaves its line in the log.
    const TErrorHooks hooks;
    TToolCommandLine commandLine("quelmlite-ports",
                                 "Lists the serial ports of this machine, one per line: the name as QuelmLite shows it and,\n"
                                 "where one exists, the stable /dev/serial/by-id path that survives replugging.");
    if (const auto status = commandLine.Parse(argc, argv))
        return *status;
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
