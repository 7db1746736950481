#include "Platform.PortList.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// Where the kernel hangs a UART's tty: straight below the serial8250 platform device, or (Linux 6.5 on)
// below the serial core's controller and port devices, which carry drivers of their own.
enum class TUartLayout { Direct, SerialBase };

// A sysfs and /dev tree as the kernel and udev lay them out, in a temporary folder.
class TFakeMachine {
public:
    std::string Sys() const { return FRoot / "sys"; }
    std::string Dev() const { return FRoot / "dev"; }

    void Folder(const fs::path& Path) { fs::create_directories(Path); }
    void Attribute(const fs::path& Path, const std::string& Text)
    {
        Folder(Path.parent_path());
        WriteWholeFile(Path, Text + "\n");
    }
    // Relative, as sysfs and udev make them.
    void Link(const fs::path& At, const fs::path& Target)
    {
        Folder(At.parent_path());
        fs::create_symlink(fs::relative(Target, At.parent_path()), At);
    }
    void Bind(const fs::path& Device, const std::string& Bus, const std::string& Driver)
    {
        if (fs::is_symlink(Device / "driver"))
            return;   // the serial8250 platform device holds all four legacy ports
        Folder(Device);
        Link(Device / "subsystem", Sys() + "/bus/" + Bus);
        Link(Device / "driver", Sys() + "/bus/" + Bus + "/drivers/" + Driver);
    }
    // The tty's own folder below Parent, its class link, its device link unless Parent is null, and its node.
    fs::path Tty(const std::string& Name, const fs::path& Parent, const fs::path& Below)
    {
        const fs::path tty = Below / "tty" / Name;
        Attribute(tty / "uevent", "MAJOR=188\nMINOR=0\nDEVNAME=" + Name);
        if (!Parent.empty())
            Link(tty / "device", Parent);
        Link(Sys() + "/class/tty/" + Name, tty);
        Folder(Dev());
        WriteWholeFile(Dev() + "/" + Name, "");
        return tty;
    }
    fs::path UsbDevice(const std::string& Port, const std::string& Manufacturer, const std::string& Product)
    {
        const fs::path usb = Sys() + "/devices/pci0000:00/0000:00:14.0/usb1/" + Port;
        Attribute(usb / "idVendor", "0403");
        Attribute(usb / "idProduct", "6001");
        if (!Manufacturer.empty())
            Attribute(usb / "manufacturer", Manufacturer);
        if (!Product.empty())
            Attribute(usb / "product", Product);
        return usb;
    }
    void UsbSerialAdapter(const std::string& Manufacturer, const std::string& Product)
    {
        const fs::path usbSerial = UsbDevice("1-1", Manufacturer, Product) / "1-1:1.0" / "ttyUSB0";
        Bind(usbSerial, "usb-serial", "ftdi_sio");
        Tty("ttyUSB0", usbSerial, usbSerial);
    }
    // Type 0 is PORT_UNKNOWN: nothing answered at that address.
    fs::path Uart(TUartLayout Layout, int Line, int Type, const std::string& IoPort)
    {
        const fs::path platform = Sys() + "/devices/platform/serial8250";
        Bind(platform, "platform", "serial8250");
        fs::path parent = platform;
        if (Layout == TUartLayout::SerialBase) {
            Bind(platform / "serial8250:0", "serial-base", "ctrl");
            parent = platform / "serial8250:0" / ("serial8250:0." + std::to_string(Line));
            Bind(parent, "serial-base", "port");
        }
        const fs::path tty = Tty("ttyS" + std::to_string(Line), parent, parent);
        Attribute(tty / "type", std::to_string(Type));
        Attribute(tty / "port", IoPort);
        Attribute(tty / "iomem_base", "0x0");
        return tty;
    }

private:
    TempFolder FRoot;
};

using TRow = std::tuple<std::string, std::string, std::string>;   // node, friendly name, path

std::vector<TRow> Rows(const std::vector<TPortEntry>& Ports)
{
    std::vector<TRow> rows;
    for (const TPortEntry& p : Ports)
        rows.emplace_back(p.DeviceNode, p.FriendlyName, p.Path);
    return rows;
}

} // namespace

TEST(PortListSysfs, KeepsOnlyPortsWithHardwareInEitherUartLayout)
{
    for (TUartLayout layout : {TUartLayout::Direct, TUartLayout::SerialBase}) {
        SCOPED_TRACE(layout == TUartLayout::Direct ? "tty below serial8250" : "tty below serial-base port");
        TFakeMachine m;
        m.UsbSerialAdapter("FTDI", "FT232R USB UART");
        const std::string byId = m.Dev() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
        m.Link(byId, m.Dev() + "/ttyUSB0");
        // A link left behind by an adapter that is gone must not be given to another port.
        m.Link(m.Dev() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_B0001-if00-port0", m.Dev() + "/ttyUSB1");

        const fs::path acm = m.UsbDevice("1-2", "Arduino (www.arduino.cc)", "Arduino Mega 2560 (CDC ACM)") / "1-2:1.0";
        m.Bind(acm, "usb", "cdc_acm");
        m.Tty("ttyACM0", acm, acm);

        m.Uart(layout, 0, 4, "0x3F8");
        m.Uart(layout, 1, 0, "0x2F8");
        m.Uart(layout, 2, 0, "0x3E8");
        m.Uart(layout, 3, 0, "0x2E8");
        m.Tty("tty0", {}, m.Sys() + "/devices/virtual");

        const std::string dev = m.Dev();
        const std::vector<TPortEntry> ports = ListSerialPortsFromSysfs(m.Sys(), dev);
        EXPECT_EQ(Rows(ports), (std::vector<TRow>{
                                   {dev + "/ttyACM0", "Arduino Mega 2560 [CDC ACM]", dev + "/ttyACM0"},
                                   {dev + "/ttyS0", "Serial port ttyS0", dev + "/ttyS0"},
                                   {dev + "/ttyUSB0", "FTDI FT232R USB UART", byId},
                               }));
        // The setup page stores the display name and finds the port in it again.
        for (const TPortEntry& p : ports)
            EXPECT_EQ(PortFromDisplayName(p.DisplayName()), p.DeviceNode) << p.DisplayName();
    }
}

TEST(PortListSysfs, ListsWhatItCanReadAndSkipsTheRest)
{
    TFakeMachine m;
    m.UsbSerialAdapter("", "");   // an adapter that gives no strings
    // A UART whose type cannot be read still has a base address: no reason to hide it.
    const fs::path ttyS0 = m.Uart(TUartLayout::Direct, 0, 4, "0x3F8");
    fs::remove(ttyS0 / "type");
    m.Folder(ttyS0 / "type");
    // An adapter pulled out between the listing and the look at its device.
    m.Link(m.Sys() + "/class/tty/ttyUSB1", m.Sys() + "/devices/pci0000:00/0000:00:14.0/usb1/1-3/tty/ttyUSB1");

    const std::string dev = m.Dev();
    EXPECT_EQ(Rows(ListSerialPortsFromSysfs(m.Sys(), dev)), (std::vector<TRow>{
                                                                {dev + "/ttyS0", "Serial port ttyS0", dev + "/ttyS0"},
                                                                {dev + "/ttyUSB0", "ttyUSB0", dev + "/ttyUSB0"},
                                                            }));
    EXPECT_TRUE(ListSerialPortsFromSysfs(m.Sys() + "/missing", dev).empty());
}

TEST(PortListHost, ListsOnlyDeviceNodes)
{
    for (const TPortEntry& p : ListSerialPorts()) {
        EXPECT_TRUE(p.DeviceNode.starts_with("/dev/")) << p.DeviceNode;
        EXPECT_FALSE(p.FriendlyName.empty()) << p.DeviceNode;
    }
}

TEST(PortListDisplayName, TakesTheTextInTheFirstParentheses)
{
    struct Case {
        const char* name;
        const char* port;
    } cases[] = {
        {"FTDI FT232R USB UART (/dev/ttyUSB0)", "/dev/ttyUSB0"},
        {"Serial port ttyS0 (/dev/ttyS0) (old)", "/dev/ttyS0"},
        {"()", ""},
        {"No port here", ""},
        {"Unclosed (/dev/ttyACM0", ""},
        {"Closed first ) then (/dev/ttyACM1)", "/dev/ttyACM1"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortFromDisplayName(c.name), c.port) << c.name;
}
