#pragma once
// Host sensors over Linux IIO devices, read from sysfs. Each iio:deviceN folder gives one sensor per kind of
// channel it has (accelerometer, gyrometer, inclinometer, barometer). A reading is (raw + offset) x scale,
// the kernel's unit, converted to the unit the device sensors expect:
//   in_accel_*     m/s^2   -> g        (/ 9.80665)
//   in_anglvel_*   rad/s   -> deg/s    (x 180 / pi)
//   in_incli_*     degrees -> degrees
//   in_pressure    kPa     -> bar      (/ 100)
// The sensors raise no events: a data source polls them.

#include "Platform.HostSensors.h"

#include <filesystem>
#include <shared_mutex>
#include <string_view>

// The namespace of the name-based IDs below; fixed, since the IDs are stored in user settings.
constexpr TGUID IIOSensorIDNamespace{0x9BD228FC, 0xE02E, 0x4815, {0xB4, 0x9D, 0x9A, 0x6C, 0x57, 0x49, 0xBC, 0x5E}};

// The sensor ID: a version 5 (SHA-1) UUID over "<device name>\n<parent's real path>\n<channel kind>".
// iio:deviceN numbers change from boot to boot; the parent device (the bus address) does not. The channel kind
// tells apart the sensors of one device that has, say, an accelerometer and a gyrometer.
TGUID IIOSensorID(std::string_view DeviceName, std::string_view ParentRealPath, std::string_view ChannelKind);

class TIIOHostSensor : public IHostSensor {
public:
    struct TKind;   // one kind of channel: its file prefix, axes, keys, unit factor, type and category

    TIIOHostSensor(const TKind& Kind, std::string DeviceName, std::filesystem::path Folder, const TGUID& ID);

    TGUID GetID() const override;
    TGUID GetType() const override;
    TGUID GetCategory() const override;
    HRESULT GetFriendlyName(std::string& Name) const override;   // "<device name> <kind>", e.g. "bmp280 barometer"
    HRESULT GetState(THostSensorState& State) const override;   // error after a failed GetData
    HRESULT GetProperty(const THostPropertyKey& Key, THostValue& Value) const override;
    HRESULT GetProperties(THostValueList& Values) const override;
    HRESULT SetProperties(const THostValueList& Values) override;
    // One value per readable axis; E_FAIL when no axis could be read (LastError says why).
    HRESULT GetData(THostDataReport& Report) override;
    HRESULT SupportsEvent(THostSensorEvent Kind, bool& Supported) const override;   // always false
    HRESULT SetEventInterest(THostSensorEventSet Kinds) override;   // only the empty set
    HRESULT SetEventSink(const std::shared_ptr<IHostSensorEvents>& Sink) override;   // told of OnLeave only

    // What went wrong with the last GetData, naming the file; empty when every axis was read.
    std::string LastError() const;
    std::filesystem::path Folder() const;

    // Called by the provider.
    void MoveTo(std::filesystem::path Folder);
    void Leave();

private:
    THostValueList StandardProperties() const;   // caller holds the lock

    const TKind& FKind;
    const std::string FDeviceName;
    const TGUID FID;
    mutable std::shared_mutex FSync;
    std::filesystem::path FFolder;
    THostSensorState FState = THostSensorState::Ready;
    bool FLeft = false;
    std::uint64_t FReportIntervalMs = 0;
    std::string FLastError;
    std::weak_ptr<IHostSensorEvents> FSink;
};

class TIIOHostSensorProvider : public IHostSensorProvider {
public:
    static constexpr const char* DefaultRoot = "/sys/bus/iio/devices";

    // Scans Root once; a missing root gives no sensors.
    explicit TIIOHostSensorProvider(std::filesystem::path Root = DefaultRoot);

    // Reads the root again: new sensors enter (the sink is told), gone ones leave (their sinks are told),
    // renumbered ones keep their object and follow their new folder.
    void Rescan();

    HRESULT GetSensorsByType(const TGUID& Type, THostSensorList& Sensors) override;
    HRESULT GetSensorByID(const TGUID& ID, std::shared_ptr<IHostSensor>& Sensor) override;
    HRESULT SetEventSink(const std::shared_ptr<IHostSensorManagerEvents>& Sink) override;

private:
    const std::filesystem::path FRoot;
    mutable std::shared_mutex FSync;
    std::vector<std::shared_ptr<TIIOHostSensor>> FSensors;
    std::weak_ptr<IHostSensorManagerEvents> FSink;
};
