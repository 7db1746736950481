#pragma once
// The serial ports of this machine, for the setup page and `quelmlite-ports`.

#include <string>
#include <vector>

struct TPortEntry {
    std::string FriendlyName;   // "FTDI FT232R USB UART"
    std::string Path;           // the stable /dev/serial/by-id/... path where one exists, else /dev/ttyUSB0
    std::string DeviceNode;     // /dev/ttyUSB0
    // "Friendly name (/dev/ttyUSB0)"
    std::string DisplayName() const { return FriendlyName + " (" + DeviceNode + ")"; }
};

// Ports through libudev, or from sysfs when udev answers nothing; legacy ttyS ports without hardware
// behind them are left out. Sorted by device node.
std::vector<TPortEntry> ListSerialPorts();
// The same from sysfs alone; SysRoot and DevRoot move the folders read, for tests.
std::vector<TPortEntry> ListSerialPortsFromSysfs(const std::string& SysRoot = "/sys", const std::string& DevRoot = "/dev");
// The port between the first "(" and the following ")" of a display name; empty when there is none.
std::string PortFromDisplayName(const std::string& Name);
