#pragma once
// Property keys: every reading of a sensor data set is named by a key and a sub-key, each a GUID and a
// property number, in the manner of the platform sensor interfaces the recordings were first made with.
// The GUIDs and numbers below are stored in recordings: never change them.

#include "System.Guid.h"

#include <compare>
#include <cstdint>

struct TPropertyKey {
    TGUID fmtid;
    std::uint32_t pid = 0;
    friend constexpr auto operator<=>(const TPropertyKey&, const TPropertyKey&) = default;
};

constexpr TPropertyKey NullPropertyKey{};

// The reading list's hash of a key pair: it orders the list; ties are broken on the keys themselves.
std::int32_t SensorKeyIndex(const TPropertyKey& Key, const TPropertyKey& SubKey) noexcept;

// ---- Key families -------------------------------------------------------------------------------------------

constexpr TGUID SensorFamilyCommon{0x7F8383EC, 0xD3EC, 0x495C, {0xA8, 0xCF, 0xB8, 0xBB, 0xE8, 0x5C, 0x29, 0x20}};
constexpr TGUID SensorFamilyCategory{0x8F052D93, 0xABCA, 0x4FC5, {0xA5, 0xAC, 0xB0, 0x1D, 0xF4, 0xDB, 0xE5, 0x98}};
constexpr TGUID SensorFamilyTransaction{0xB2834CB6, 0xC611, 0x4C13, {0x97, 0xCB, 0x9B, 0x2B, 0x7F, 0x85, 0x8E, 0x32}};
constexpr TGUID SensorFamilyLocation{0x055C74D8, 0xCA6F, 0x47D6, {0x95, 0xC6, 0x1E, 0xD3, 0x63, 0x7A, 0x0F, 0xF4}};
constexpr TGUID SensorFamilyMotion{0x3F8A69A2, 0x07C5, 0x4E48, {0xA9, 0x65, 0xCD, 0x79, 0x7A, 0xAB, 0x56, 0xD5}};
constexpr TGUID SensorFamilyOrientation{0x1637D8A2, 0x4248, 0x4275, {0x86, 0x5D, 0x55, 0x8D, 0xE8, 0x4A, 0xED, 0xFD}};
constexpr TGUID SensorFamilyVelocity{0x1E1C70D9, 0xAA79, 0x4762, {0x9E, 0xB0, 0x9A, 0xBC, 0xFD, 0xF0, 0x30, 0xA7}};
constexpr TGUID SensorFamilyPosition{0x918BBB93, 0xF001, 0x4E77, {0xAF, 0x07, 0x03, 0x69, 0x63, 0x1C, 0xE5, 0x98}};
constexpr TGUID SensorFamilyEnvironment{0x8B0AA2F1, 0x2D57, 0x42EE, {0x8C, 0xC0, 0x4D, 0x27, 0x62, 0x2B, 0x46, 0xC4}};
constexpr TGUID SensorFamilyMechanical{0x38564A7C, 0xF2F2, 0x49BB, {0x9B, 0x2B, 0xBA, 0x60, 0xF6, 0x6A, 0x58, 0xDF}};
constexpr TGUID SensorFamilyElectrical{0xBBB246D1, 0xE242, 0x4780, {0xA2, 0xD3, 0xCD, 0xED, 0x84, 0xF3, 0x58, 0x42}};
constexpr TGUID SensorFamilyCapacity{0x41E14E63, 0xB418, 0x4DCD, {0x97, 0x1F, 0xCC, 0xB4, 0x92, 0x36, 0x21, 0x41}};
constexpr TGUID SensorFamilyAltitude{0xA850C1DA, 0xB428, 0x46A8, {0x8A, 0x98, 0x00, 0x99, 0x7B, 0x8D, 0x6E, 0x15}};
constexpr TGUID SensorFamilyRotationSpeed{0x20DF5FF2, 0xC461, 0x4B00, {0xBC, 0x44, 0xA7, 0x86, 0xE4, 0xF4, 0x96, 0x06}};

// The category every sensor belongs to, the default of a data set without a category reading.
constexpr TGUID SENSOR_CATEGORY_ALL{0xC317C286, 0xC468, 0x4288, {0x99, 0x75, 0xD4, 0xC4, 0x58, 0x7C, 0x44, 0x2C}};

// ---- The data set's own readings ------------------------------------------------------------------------------

constexpr TPropertyKey SENSOR_PROPERTY_TYPE{SensorFamilyCommon, 2};
constexpr TPropertyKey SENSOR_PROPERTY_STATE{SensorFamilyCommon, 3};
constexpr TPropertyKey SENSOR_PROPERTY_PERSISTENT_UNIQUE_ID{SensorFamilyCommon, 5};
constexpr TPropertyKey SENSOR_PROPERTY_FRIENDLY_NAME{SensorFamilyCommon, 9};
constexpr TPropertyKey SENSOR_PROPERTY_CURRENT_REPORT_INTERVAL{SensorFamilyCommon, 13};
constexpr TPropertyKey SENSOR_PROPERTY_RANGE_MINIMUM{SensorFamilyCommon, 20};   // sub-key: the key it bounds
constexpr TPropertyKey SENSOR_PROPERTY_RANGE_MAXIMUM{SensorFamilyCommon, 21};
constexpr TPropertyKey SENSOR_PROPERTY_CATEGORY{SensorFamilyCategory, 2};
constexpr TPropertyKey SENSOR_DATA_TYPE_BEGIN_TRANSACTION{SensorFamilyTransaction, 2};
constexpr TPropertyKey SENSOR_DATA_TYPE_END_TRANSACTION{SensorFamilyTransaction, 3};

// Sensor states, as the platform sensor interfaces number them.
enum TSensorState : std::uint32_t {
    SENSOR_STATE_READY = 0,
    SENSOR_STATE_NOT_AVAILABLE = 1,
    SENSOR_STATE_NO_DATA = 2,
    SENSOR_STATE_INITIALIZING = 3,
    SENSOR_STATE_ACCESS_DENIED = 4,
    SENSOR_STATE_ERROR = 5,
};
