#pragma once
// Host sensors: the sensors attached to the ground station itself (an inclinometer, an accelerometer, a
// barometer, a GPS receiver). One narrow interface with the operations a sensor data source calls, a
// manager that joins several providers (Linux IIO, gpsd, simulated), and the result codes they return.
// Keys and values are this layer's own small types: the sensor layer maps them onto its readings.

#include "System.Guid.h"
#include "System.HResult.h"

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

// ---- Result codes ---------------------------------------------------------------------------------------------

// A sensor that refuses to give its data to this user answers E_ACCESSDENIED.
// No sensor with the ID asked for (the code other programs return for "element not found").
constexpr HRESULT E_HOSTSENSOR_NOT_FOUND = static_cast<HRESULT>(0x80070490u);
// The sensor has left: its object stays valid but every call on it fails with this code.
constexpr HRESULT E_HOSTSENSOR_DISCONNECTED = static_cast<HRESULT>(0x8007048Fu);

// ---- Keys and values ------------------------------------------------------------------------------------------

struct THostPropertyKey {
    TGUID fmtid;
    std::uint32_t pid = 0;
    friend constexpr auto operator<=>(const THostPropertyKey&, const THostPropertyKey&) = default;
};

struct THostKeyValue;
// A value collection; a value may itself be a collection (its elements then carry sub-keys).
using THostValueList = std::vector<THostKeyValue>;
using THostValue =
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, THostValueList>;

struct THostKeyValue {
    THostPropertyKey Key;
    THostValue Value;
    friend bool operator==(const THostKeyValue&, const THostKeyValue&) = default;
};

// The value under Key in Values, or nullptr.
const THostValue* FindHostValue(const THostValueList& Values, const THostPropertyKey& Key) noexcept;
// One property out of a sensor's GetProperties: E_HOSTSENSOR_NOT_FOUND for a key it lacks.
class IHostSensor;
HRESULT GetHostProperty(const IHostSensor& Sensor, const THostPropertyKey& Key, THostValue& Value);
// The report interval a SetProperties list carries, the only writable property: E_INVALIDARG for any
// other key or a value that is not an unsigned count, and then nothing is taken.
HRESULT ReportIntervalOf(const THostValueList& Values, std::optional<std::uint64_t>& IntervalMs);

// One reading of a sensor's data.
struct THostDataReport {
    std::uint64_t TimeStamp = 0;   // 100 ns units since 1601-01-01 UTC
    THostValueList Values;
    friend bool operator==(const THostDataReport&, const THostDataReport&) = default;
};

// Now, in the time stamps' unit and base.
std::uint64_t HostTimeStampNow() noexcept;

// The keys, categories, types and event IDs that other programs use for the same sensors; the sensor
// layer's recordings hold the same GUIDs and pids, so readings pass through unchanged.
namespace HostKeys {
constexpr TGUID Common{0x7F8383EC, 0xD3EC, 0x495C, {0xA8, 0xCF, 0xB8, 0xBB, 0xE8, 0x5C, 0x29, 0x20}};
constexpr TGUID CategoryFamily{0x8F052D93, 0xABCA, 0x4FC5, {0xA5, 0xAC, 0xB0, 0x1D, 0xF4, 0xDB, 0xE5, 0x98}};
constexpr TGUID Location{0x055C74D8, 0xCA6F, 0x47D6, {0x95, 0xC6, 0x1E, 0xD3, 0x63, 0x7A, 0x0F, 0xF4}};
constexpr TGUID Motion{0x3F8A69A2, 0x07C5, 0x4E48, {0xA9, 0x65, 0xCD, 0x79, 0x7A, 0xAB, 0x56, 0xD5}};
constexpr TGUID Orientation{0x1637D8A2, 0x4248, 0x4275, {0x86, 0x5D, 0x55, 0x8D, 0xE8, 0x4A, 0xED, 0xFD}};
constexpr TGUID Environment{0x8B0AA2F1, 0x2D57, 0x42EE, {0x8C, 0xC0, 0x4D, 0x27, 0x62, 0x2B, 0x46, 0xC4}};

// Properties (values as stored: GUIDs as braced text, the state and the interval as unsigned integers).
constexpr THostPropertyKey Type{Common, 2};
constexpr THostPropertyKey State{Common, 3};
constexpr THostPropertyKey PersistentUniqueID{Common, 5};
constexpr THostPropertyKey FriendlyName{Common, 9};
constexpr THostPropertyKey CurrentReportInterval{Common, 13};   // milliseconds
constexpr THostPropertyKey Category{CategoryFamily, 2};

// Data.
constexpr THostPropertyKey TiltXDegrees{Orientation, 2};
constexpr THostPropertyKey TiltYDegrees{Orientation, 3};
constexpr THostPropertyKey TiltZDegrees{Orientation, 4};
constexpr THostPropertyKey AccelerationXG{Motion, 2};
constexpr THostPropertyKey AccelerationYG{Motion, 3};
constexpr THostPropertyKey AccelerationZG{Motion, 4};
constexpr THostPropertyKey AngularVelocityXDegreesPerSecond{Motion, 10};
constexpr THostPropertyKey AngularVelocityYDegreesPerSecond{Motion, 11};
constexpr THostPropertyKey AngularVelocityZDegreesPerSecond{Motion, 12};
constexpr THostPropertyKey AtmosphericPressureBar{Environment, 4};

// Categories and types.
constexpr TGUID CategoryAll{0xC317C286, 0xC468, 0x4288, {0x99, 0x75, 0xD4, 0xC4, 0x58, 0x7C, 0x44, 0x2C}};
constexpr TGUID CategoryLocation{0xBFA794E4, 0xF964, 0x4FDB, {0x90, 0xF6, 0x51, 0x05, 0x6B, 0xFE, 0x4B, 0x44}};
constexpr TGUID CategoryOrientation{0x9E6C04B6, 0x96FE, 0x4954, {0xB7, 0x26, 0x68, 0x68, 0x2A, 0x47, 0x3F, 0x69}};
constexpr TGUID CategoryMotion{0xCD09DAF1, 0x3B2E, 0x4C3D, {0xB5, 0x98, 0xB5, 0xE5, 0xFF, 0x93, 0xFD, 0x46}};
constexpr TGUID CategoryEnvironmental{0x323439AA, 0x7F66, 0x492B, {0xBA, 0x0C, 0x73, 0xE9, 0xAA, 0x0A, 0x65, 0xD5}};
constexpr TGUID TypeGPS{0xED4CA589, 0x327A, 0x4FF9, {0xA5, 0x60, 0x91, 0xDA, 0x4B, 0x48, 0x27, 0x5E}};
constexpr TGUID TypeInclinometer3D{0xB84919FB, 0xEA85, 0x4976, {0x84, 0x44, 0x6F, 0x6F, 0x5C, 0x6D, 0x31, 0xDB}};
constexpr TGUID TypeAccelerometer3D{0xC2FB0F5F, 0xE2D2, 0x4C78, {0xBC, 0xD0, 0x35, 0x2A, 0x95, 0x82, 0x81, 0x9D}};
constexpr TGUID TypeGyrometer3D{0x09485F5A, 0x759E, 0x42C2, {0xBD, 0x4B, 0xA3, 0x49, 0xB7, 0x5C, 0x86, 0x43}};
constexpr TGUID TypeBarometer{0x0E903829, 0xFF8A, 0x4A93, {0x97, 0xDF, 0x3D, 0xCB, 0xDE, 0x40, 0x22, 0x88}};

// Event IDs.
constexpr TGUID EventDataUpdated{0x2ED0F2A4, 0x0087, 0x41D3, {0x87, 0xDB, 0x67, 0x73, 0x37, 0x0B, 0x3C, 0x88}};
constexpr TGUID EventStateChanged{0xBFD96016, 0x6BD7, 0x4560, {0xAD, 0x34, 0xF2, 0xF6, 0x60, 0x7E, 0x8F, 0x81}};
constexpr TGUID EventPropertyChanged{0x2358F099, 0x84C9, 0x4D3D, {0x90, 0xDF, 0xC2, 0x42, 0x1E, 0x2B, 0x20, 0x45}};
}   // namespace HostKeys

// ---- Sensors --------------------------------------------------------------------------------------------------

// Numbered as the stored state readings number them.
enum class THostSensorState : std::uint32_t {
    Ready = 0,
    NotAvailable = 1,
    NoData = 2,
    Initializing = 3,
    AccessDenied = 4,
    Error = 5,
};

// The three event kinds a sensor may raise itself; a set of them is a bit mask of HostEventBit.
enum class THostSensorEvent { DataUpdated, StateChanged, PropertyChanged };
using THostSensorEventSet = std::uint8_t;
constexpr THostSensorEventSet HostEventBit(THostSensorEvent Kind) noexcept
{
    return static_cast<THostSensorEventSet>(1u << static_cast<unsigned>(Kind));
}
constexpr THostSensorEventSet AllHostSensorEvents = 0b111;

class IHostSensor;

// What a sensor tells its sink. Calls come on any thread, never with the sensor's lock held.
class IHostSensorEvents {
public:
    virtual ~IHostSensorEvents() = default;
    virtual void OnDataUpdated(IHostSensor& Sensor, const THostDataReport& Report) = 0;
    virtual void OnStateChanged(IHostSensor& Sensor, THostSensorState State) = 0;
    virtual void OnPropertyChanged(IHostSensor& Sensor, const THostValueList& Values) = 0;
    virtual void OnLeave(const TGUID& SensorID) = 0;
};

class IHostSensor {
public:
    virtual ~IHostSensor() = default;

    virtual TGUID GetID() const = 0;   // persistent: the same sensor has the same ID after a restart
    virtual TGUID GetType() const = 0;
    virtual TGUID GetCategory() const = 0;
    virtual HRESULT GetFriendlyName(std::string& Name) const = 0;
    virtual HRESULT GetState(THostSensorState& State) const = 0;

    // GetProperty: E_HOSTSENSOR_NOT_FOUND for a key the sensor does not have.
    virtual HRESULT GetProperty(const THostPropertyKey& Key, THostValue& Value) const = 0;
    virtual HRESULT GetProperties(THostValueList& Values) const = 0;   // every property
    // Only the current report interval (unsigned milliseconds) is writable; anything else is E_INVALIDARG.
    virtual HRESULT SetProperties(const THostValueList& Values) = 0;

    // S_OK with a report; S_FALSE when there is no data yet (Report untouched); E_ACCESSDENIED; other failures.
    virtual HRESULT GetData(THostDataReport& Report) = 0;

    virtual HRESULT SupportsEvent(THostSensorEvent Kind, bool& Supported) const = 0;
    // Only events in the interest reach the sink; the interest starts empty.
    virtual HRESULT SetEventInterest(THostSensorEventSet Kinds) = 0;
    // The sensor keeps a weak reference, so a sink that owns the sensor makes no cycle. Null removes it.
    virtual HRESULT SetEventSink(const std::shared_ptr<IHostSensorEvents>& Sink) = 0;
};

using THostSensorList = std::vector<std::shared_ptr<IHostSensor>>;

// ---- Providers and the manager ---------------------------------------------------------------------------------

// Told of every sensor that arrives (or comes back: a new object with the old ID).
class IHostSensorManagerEvents {
public:
    virtual ~IHostSensorManagerEvents() = default;
    virtual void OnSensorEnter(const std::shared_ptr<IHostSensor>& Sensor, THostSensorState State) = 0;
};

class IHostSensorProvider {
public:
    virtual ~IHostSensorProvider() = default;
    // Type = HostKeys::CategoryAll or the null GUID lists every sensor. S_OK, even when none matches.
    virtual HRESULT GetSensorsByType(const TGUID& Type, THostSensorList& Sensors) = 0;
    virtual HRESULT GetSensorByID(const TGUID& ID, std::shared_ptr<IHostSensor>& Sensor) = 0;
    // Kept as a weak reference; null removes it.
    virtual HRESULT SetEventSink(const std::shared_ptr<IHostSensorManagerEvents>& Sink) = 0;
};

// Joins several providers: lists them all, asks each in turn for an ID, and tells every listener of a sensor
// that arrives in any of them.
class THostSensorManager : public IHostSensorProvider {
public:
    THostSensorManager();
    void AddProvider(std::shared_ptr<IHostSensorProvider> Provider);

    HRESULT GetSensorsByType(const TGUID& Type, THostSensorList& Sensors) override;
    HRESULT GetSensorByID(const TGUID& ID, std::shared_ptr<IHostSensor>& Sensor) override;
    // Many data sources share one manager: each sink set is a listener of its own, kept as a weak
    // reference until it goes. Null removes them all.
    HRESULT SetEventSink(const std::shared_ptr<IHostSensorManagerEvents>& Sink) override;

private:
    class TListeners;
    std::vector<std::shared_ptr<IHostSensorProvider>> ProvidersCopy() const;

    mutable std::shared_mutex FSync;
    std::vector<std::shared_ptr<IHostSensorProvider>> FProviders;
    std::shared_ptr<TListeners> FListeners;   // the one sink every provider is given
};
