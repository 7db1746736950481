#include "Platform.PortList.h"

#include "System.SysUtils.h"

#include <libudev.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// What both sources (udev and plain sysfs) learn about one tty; the choices made from it are shared so
// that the two lists agree.
struct TTtyFacts {
    std::string KernelName;                   // ttyUSB0
    std::string DeviceNode;                   // /dev/ttyUSB0
    std::string Driver;                       // of the hardware behind the tty, not of the serial core's port
    std::optional<unsigned long long> UartType, IoPort, IoMem;
    bool OnUsb = false;
    std::string Vendor, Model;                // tidied; empty when unknown
    std::vector<std::string> DevLinks;        // from udev only
};

std::string Trim(const std::string& Text)
{
    const auto first = Text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return Text.substr(first, Text.find_last_not_of(" \t\r\n") - first + 1);
}

// Device strings as a name: runs of spaces collapsed, and parentheses turned into brackets because the
// setup page finds the port again between the first "(" and ")" of the display name.
std::string Tidy(std::string Text, bool UnderscoresAreSpaces)
{
    std::string out;
    for (char c : Text) {
        if (UnderscoresAreSpaces && c == '_')
            c = ' ';
        else if (c == '(')
            c = '[';
        else if (c == ')')
            c = ']';
        else if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
        if (c == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out += c;
    }
    return Trim(out);
}

std::optional<std::string> ReadAttribute(const fs::path& Path)
{
    std::ifstream in(Path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return Trim(text.str());
}

std::optional<unsigned long long> ParseNumber(const char* Text)
{
    if (!Text || !*Text)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(Text, &end, 0);   // "0x3F8" as well as "4"
    if (end == Text || *end != '\0')
        return std::nullopt;
    return value;
}

std::optional<unsigned long long> ParseNumber(const std::optional<std::string>& Text)
{
    return Text ? ParseNumber(Text->c_str()) : std::nullopt;
}

// serial8250 registers a fixed number of ports whether or not a UART answers; those that found none
// report type 0 (PORT_UNKNOWN) or have no base address. An unreadable attribute proves nothing.
bool IsLegacyPortWithoutUart(const TTtyFacts& Facts)
{
    if (Facts.Driver != "serial8250")
        return false;
    if (Facts.UartType && *Facts.UartType == 0)
        return true;
    return Facts.IoPort && *Facts.IoPort == 0 && Facts.IoMem.value_or(0) == 0;
}

std::string FriendlyName(const TTtyFacts& Facts)
{
    if (!Facts.Model.empty()) {
        if (Facts.Vendor.empty())
            return Facts.Model;
        // "FTDI" + "FTDI USB Serial" or "u-blox AG" + "u-blox 7 ...": the model already names the maker.
        const std::string_view word = std::string_view(Facts.Vendor).substr(0, Facts.Vendor.find(' '));
        const std::string_view head = std::string_view(Facts.Model).substr(0, word.size());
        const bool boundary = Facts.Model.size() == word.size() ||
                              !std::isalnum(static_cast<unsigned char>(Facts.Model[word.size()]));
        if (SameText(head, word) && boundary)
            return Facts.Model;
        return Facts.Vendor + " " + Facts.Model;
    }
    if (!Facts.OnUsb)
        return "Serial port " + Facts.KernelName;
    return Facts.KernelName;
}

std::string LinkFromFolder(const std::string& Node, const std::string& DevRoot)
{
    std::error_code ec;
    const fs::path node = fs::weakly_canonical(Node, ec);
    if (ec)
        return {};
    std::string best;
    for (fs::directory_iterator it(fs::path(DevRoot) / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
        // Followed by hand: weakly_canonical does not follow a link whose node is missing.
        std::error_code linkEc;
        const fs::path pointsAt = fs::read_symlink(it->path(), linkEc);
        if (linkEc)
            continue;
        const fs::path target = fs::weakly_canonical(it->path().parent_path() / pointsAt, linkEc);
        const std::string link = it->path().string();
        if (!linkEc && target == node && (best.empty() || link < best))
            best = link;
    }
    return best;
}

// A by-id link survives replugging into another socket and renumbering, so the settings keep it.
std::string StablePath(const TTtyFacts& Facts, const std::string& DevRoot)
{
    const std::string prefix = (fs::path(DevRoot) / "serial" / "by-id").string() + "/";
    std::string best;
    for (const std::string& link : Facts.DevLinks)
        if (link.starts_with(prefix) && (best.empty() || link < best))
            best = link;
    if (best.empty())
        best = LinkFromFolder(Facts.DeviceNode, DevRoot);
    return best.empty() ? Facts.DeviceNode : best;
}

// Digits compare as numbers, so ttyUSB2 comes before ttyUSB10.
bool NodeLess(const TPortEntry& A, const TPortEntry& B)
{
    const std::string& a = A.DeviceNode;
    const std::string& b = B.DeviceNode;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            const std::string_view x = std::string_view(a).substr(i, ei - i), y = std::string_view(b).substr(j, ej - j);
            const std::string_view xs = x.substr(std::min(x.find_first_not_of('0'), x.size()));
            const std::string_view ys = y.substr(std::min(y.find_first_not_of('0'), y.size()));
            if (xs.size() != ys.size())
                return xs.size() < ys.size();
            if (xs != ys)
                return xs < ys;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    return a < b;
}

std::vector<TPortEntry> Finish(const std::vector<TTtyFacts>& Ttys, const std::string& DevRoot)
{
    std::vector<TPortEntry> ports;
    for (const TTtyFacts& facts : Ttys) {
        if (facts.DeviceNode.empty() || IsLegacyPortWithoutUart(facts))
            continue;
        ports.push_back({FriendlyName(facts), StablePath(facts, DevRoot), facts.DeviceNode});
    }
    std::sort(ports.begin(), ports.end(), NodeLess);
    return ports;
}

// ---- sysfs

std::string LinkName(const fs::path& Link)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(Link, ec);
    return ec ? std::string() : target.filename().string();
}

std::optional<std::string> UeventValue(const fs::path& Folder, const std::string& Key)
{
    std::ifstream in(Folder / "uevent");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(Key) && line.size() > Key.size() && line[Key.size()] == '=')
            return Trim(line.substr(Key.size() + 1));
    return std::nullopt;
}

std::optional<TTtyFacts> FactsFromSysfs(const fs::path& Tty, const fs::path& Devices, const std::string& DevRoot)
{
    std::error_code ec;
    // Virtual terminals, the console and ptmx have no device behind them.
    if (!fs::is_symlink(Tty / "device", ec))
        return std::nullopt;
    fs::path device = fs::canonical(Tty / "device", ec);
    if (ec)
        return std::nullopt;

    TTtyFacts facts;
    facts.KernelName = Tty.filename().string();
    const std::string devName = UeventValue(Tty, "DEVNAME").value_or(facts.KernelName);
    facts.DeviceNode = (fs::path(DevRoot) / devName).string();

    // Since Linux 6.5 a UART's tty hangs below the serial core's own port and controller devices; the
    // driver that matters is the one of the hardware above them.
    fs::path hardware = device;
    while (LinkName(hardware / "subsystem") == "serial-base" && hardware.has_parent_path() &&
           hardware.parent_path() != Devices)
        hardware = hardware.parent_path();
    facts.Driver = LinkName(hardware / "driver");

    facts.UartType = ParseNumber(ReadAttribute(Tty / "type"));
    facts.IoPort = ParseNumber(ReadAttribute(Tty / "port"));
    facts.IoMem = ParseNumber(ReadAttribute(Tty / "iomem_base"));

    // The USB device (not its interface) is the folder that holds idVendor, some levels above the tty.
    for (fs::path p = device; p.has_parent_path() && p != Devices && p != p.parent_path(); p = p.parent_path()) {
        if (fs::exists(p / "idVendor", ec)) {
            facts.OnUsb = true;
            facts.Vendor = Tidy(ReadAttribute(p / "manufacturer").value_or(""), false);
            facts.Model = Tidy(ReadAttribute(p / "product").value_or(""), false);
            break;
        }
    }
    return facts;
}

// ---- udev

struct TUdevRelease {
    void operator()(udev* Context) const { udev_unref(Context); }
    void operator()(udev_enumerate* Enumerate) const { udev_enumerate_unref(Enumerate); }
    void operator()(udev_device* Device) const { udev_device_unref(Device); }
};

std::string Property(udev_device* Device, const char* Key)
{
    const char* value = udev_device_get_property_value(Device, Key);
    return value ? value : "";
}

// udev's own string from the device unless the device gave none and udev fell back to the hex ID; then
// the hardware database's name.
std::string UdevName(udev_device* Device, const char* Key, const char* IdKey, const char* DatabaseKey)
{
    const std::string own = Property(Device, Key);
    if (!own.empty() && own != Property(Device, IdKey))
        return Tidy(own, true);
    return Tidy(Property(Device, DatabaseKey), false);
}

std::optional<TTtyFacts> FactsFromUdev(udev_device* Device)
{
    const char* node = udev_device_get_devnode(Device);
    udev_device* parent = udev_device_get_parent(Device);   // owned by Device
    if (!node || !parent)
        return std::nullopt;

    TTtyFacts facts;
    facts.KernelName = udev_device_get_sysname(Device);
    facts.DeviceNode = node;

    udev_device* hardware = parent;
    while (hardware) {
        const char* subsystem = udev_device_get_subsystem(hardware);
        if (!subsystem || std::string_view(subsystem) != "serial-base")
            break;
        hardware = udev_device_get_parent(hardware);
    }
    if (hardware) {
        const char* driver = udev_device_get_driver(hardware);
        facts.Driver = driver ? driver : "";
    }

    facts.UartType = ParseNumber(udev_device_get_sysattr_value(Device, "type"));
    facts.IoPort = ParseNumber(udev_device_get_sysattr_value(Device, "port"));
    facts.IoMem = ParseNumber(udev_device_get_sysattr_value(Device, "iomem_base"));

    facts.Vendor = UdevName(Device, "ID_VENDOR", "ID_VENDOR_ID", "ID_VENDOR_FROM_DATABASE");
    facts.Model = UdevName(Device, "ID_MODEL", "ID_MODEL_ID", "ID_MODEL_FROM_DATABASE");
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(Device, "usb", "usb_device")) {
        facts.OnUsb = true;
        // Without udev's rules (a container, an early boot) the properties are missing but sysfs is not.
        if (facts.Model.empty()) {
            const char* manufacturer = udev_device_get_sysattr_value(usb, "manufacturer");
            const char* product = udev_device_get_sysattr_value(usb, "product");
            facts.Vendor = Tidy(manufacturer ? manufacturer : "", false);
            facts.Model = Tidy(product ? product : "", false);
        }
    }

    std::istringstream links(Property(Device, "DEVLINKS"));
    for (std::string link; links >> link;)
        facts.DevLinks.push_back(link);
    return facts;
}

std::vector<TPortEntry> ListFromUdev()
{
    std::unique_ptr<udev, TUdevRelease> context(udev_new());
    if (!context)
        return {};
    std::unique_ptr<udev_enumerate, TUdevRelease> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return {};

    std::vector<TTtyFacts> ttys;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        std::unique_ptr<udev_device, TUdevRelease> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device)
            continue;   // gone since the scan
        if (auto facts = FactsFromUdev(device.get()))
            ttys.push_back(std::move(*facts));
    }
    return Finish(ttys, "/dev");
}

} // namespace

std::vector<TPortEntry> ListSerialPorts()
{
    try {
        std::vector<TPortEntry> ports = ListFromUdev();
        if (!ports.empty())
            return ports;
    } catch (const std::exception&) {
        // fall through to sysfs
    }
    return ListSerialPortsFromSysfs();
}

std::vector<TPortEntry> ListSerialPortsFromSysfs(const std::string& SysRoot, const std::string& DevRoot)
{
    try {
        std::error_code ec;
        const fs::path devices = fs::weakly_canonical(fs::path(SysRoot) / "devices", ec);
        std::vector<TTtyFacts> ttys;
        for (fs::directory_iterator it(fs::path(SysRoot) / "class" / "tty", ec), end; !ec && it != end;
             it.increment(ec)) {
            try {
                if (auto facts = FactsFromSysfs(it->path(), devices, DevRoot))
                    ttys.push_back(std::move(*facts));
            } catch (const std::exception&) {
                // one tty that vanished or cannot be read does not hide the others
            }
        }
        return Finish(ttys, DevRoot);
    } catch (const std::exception&) {
        return {};
    }
}

std::string PortFromDisplayName(const std::string& Name)
{
    const size_t open = Name.find('(');
    if (open == std::string::npos)
        return {};
    const size_t close = Name.find(')', open + 1);
    if (close == std::string::npos)
        return {};
    return Name.substr(open + 1, close - open - 1);
}
