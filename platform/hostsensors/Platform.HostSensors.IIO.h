#pragma once
// Host sensors over Linux IIO devices, read from sysfs. Each iio:deviceN folder gives one sensor per kind of
// channel it has (accelerometer, gyrometer, inclinometer, barometer). A reading is (raw + offset) x scale,
// the kernel's unit, converted to the unit the device sensors expect:
//   in_accel_*     m/s^2   -> g        (/ 9.80665)
//   in_anglvel_*   rad/s   -> deg/s    (x 180 / pi)
//   in_incli_*     degrees -> degrees
//   in_pressure    kPa     -> bar      (/ 100)
// The sensors raise no events: a data source polls them.

#include "Platform.HostSensors.Base.h"
#include "Platform.HostSensors.ProviderBase.h"

#include <filesystem>
#include <string_view>

// The namespace of the name-based IDs below; fixed, since the IDs are stored in user settings.
constexpr TGUID IIOSensorIDNamespace{0x9BD228FC, 0xE02E, 0x4815, {0xB4, 0x9D, 0x9A, 0x6C, 0x57, 0x49, 0xBC, 0x5E}};

// The sensor ID: a version 5 (SHA-1) UUID over "<device name>\n<parent's real path>\n<channel kind>".
// iio:deviceN numbers change from boot to boot; the parent device (the bus address) does not. The channel kind
// tells apart the sensors of one device that has, say, an accelerometer and a gyrometer.
TGUID IIOSensorID(std::string_view DeviceName, std::string_view ParentRealPath, std::string_view ChannelKind);

// Named "<device name> <kind>", e.g. "bmp280 barometer". GetData reads the device at each call: one value per
// readable axis, E_FAIL when no axis could be read (LastError says why), and the state Ready or Error after it.
// The report interval is stored only: it is the poller's business, the device keeps its own sampling frequency.
// Raises no events (only the empty interest is taken); its sink is told of OnLeave only.
class TIIOHostSensor : public THostSensorBase {
public:
    struct TKind;   // one kind of channel: its file prefix, axes, keys, unit factor, type and category

    TIIOHostSensor(const TKind& Kind, std::string DeviceName, std::filesystem::path Folder, const TGUID& ID);

    // What went wrong with the last GetData, naming the file; empty when every axis was read.
    std::string LastError() const;
    std::filesystem::path Folder() const;

    // Called by the provider.
    void MoveTo(std::filesystem::path Folder);
    using THostSensorBase::Leave;

protected:
    HRESULT Refusal(TCall Call, HRESULT Arguments) const override;
    HRESULT FetchData(THostDataReport& Report) override;

private:
    const TKind& FKind;
    std::filesystem::path FFolder;   // under Sync()
    std::string FLastError;          // under Sync()
};

class TIIOHostSensorProvider : public THostSensorProviderBase<TIIOHostSensor> {
public:
    static constexpr const char* DefaultRoot = "/sys/bus/iio/devices";

    // Scans Root once; a missing root gives no sensors.
    explicit TIIOHostSensorProvider(std::filesystem::path Root = DefaultRoot);

    // Reads the root again: new sensors enter (the sink is told), gone ones leave (their sinks are told),
    // renumbered ones keep their object and follow their new folder.
    void Rescan();

private:
    const std::filesystem::path FRoot;
};
