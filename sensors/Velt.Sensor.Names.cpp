/*
 * Turns a reading's key and sub-key into text a user can read by looking each key's GUID up in a
 * fixed table of families. A family names its readings either from an explicit list of pids or,
 * for numbered families, by counting from a first pid. DataTypeName joins the key's name and the
 * sub-key's name.
 */
#include "Velt.Sensor.Names.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace {

// One row of the name table. A key matches a row by its GUID, Name is the prefix shown before the
// colon, and Readings gives fixed names to particular pids.
struct TFamilyNames {
    TGUID Family;
    const char* Name;
    std::initializer_list<std::pair<std::uint32_t, const char*>> Readings;
    // Families that number their readings (mission items, parameters): the reading's name and the first pid.
    const char* Numbered = nullptr;
    // The pid that counts as number 0: with FirstPid 2, pid 2 is "item 0" and pid 5 is "item 3".
    // Pids below it fall through to the unknown-key form.
    std::uint32_t FirstPid = 2;
};

// The readings the data sources publish and the device sensors read, with the units they hold.
const std::array Families{
    TFamilyNames{SensorFamilyCommon, "Sensor", {{2, "type"}, {3, "state"}, {5, "unique ID"}, {9, "name"}, {12, "least report interval (ms)"},
                                               {13, "report interval (ms)"}, {20, "range minimum"}, {21, "range maximum"}}},
    TFamilyNames{SensorFamilyCategory, "Sensor", {{2, "category"}}},
    TFamilyNames{SensorFamilyTransaction, "Transaction", {{2, "begin"}, {3, "end"}}},
    TFamilyNames{SensorFamilyLocation, "Location", {{2, "latitude (°)"}, {3, "longitude (°)"}, {4, "altitude above sea level (m)"},
                                                   {5, "altitude above the ellipsoid (m)"}, {6, "ground speed (knots)"},
                                                   {7, "true heading (°)"}, {8, "magnetic heading (°)"}, {10, "fix quality"},
                                                   {11, "fix type"}, {12, "position dilution"}, {13, "horizontal dilution"},
                                                   {14, "vertical dilution"}, {15, "satellites used"}, {17, "satellites in view"},
                                                   {22, "error radius (m)"}, {32, "GPS operation mode"}, {33, "GPS status"}}},
    TFamilyNames{SensorFamilyMotion, "Motion", {{2, "acceleration X (g)"}, {3, "acceleration Y (g)"}, {4, "acceleration Z (g)"},
                                               {5, "angular acceleration X (°/s²)"}, {6, "angular acceleration Y (°/s²)"},
                                               {7, "angular acceleration Z (°/s²)"}, {8, "speed (m/s)"}, {10, "angular velocity X (°/s)"},
                                               {11, "angular velocity Y (°/s)"}, {12, "angular velocity Z (°/s)"}}},
    TFamilyNames{SensorFamilyOrientation, "Orientation", {{2, "roll (°)"}, {3, "pitch (°)"}, {4, "yaw (°)"}, {5, "compass X (°)"},
                                                         {6, "compass Y (°)"}, {7, "compass Z (°)"}}},
    TFamilyNames{SensorFamilyVelocity, "Velocity", {{2, "X (m/s)"}, {3, "Y (m/s)"}, {4, "Z (m/s)"}}},
    TFamilyNames{SensorFamilyPosition, "Position", {{2, "X (m)"}, {3, "Y (m)"}, {4, "Z (m)"}}},
    TFamilyNames{SensorFamilyEnvironment, "Environment", {{2, "temperature (°C)"}, {3, "humidity (%)"}, {4, "pressure (bar)"}}},
    TFamilyNames{SensorFamilyMechanical, "Mechanical", {{6, "differential pressure (Pa)"}}},
    TFamilyNames{SensorFamilyElectrical, "Electrical", {{2, "voltage (V)"}, {3, "current (A)"}}},
    TFamilyNames{SensorFamilyCapacity, "Capacity", {{2, "level"}, {3, "unit"}}},
    TFamilyNames{SensorFamilyAltitude, "Altitude", {{2, "altitude (m)"}, {3, "altimeter type"}}},
    TFamilyNames{SensorFamilyRotationSpeed, "Rotation speed", {{2, "speed (rpm)"}}},
    TFamilyNames{SensorFamilyCourse, "Course", {{2, "course over ground (°)"}}},
    TFamilyNames{SensorFamilyField, "Magnetic field", {{2, "X"}, {3, "Y"}, {4, "Z"}}},
    TFamilyNames{SensorFamilyAutopilot, "Autopilot", {{2, "supported modes"}, {3, "mode"}, {4, "roll (°)"}, {5, "pitch (°)"},
                                                     {6, "bearing (°)"}, {7, "speed error (m/s)"}, {8, "cross-track error (m)"},
                                                     {9, "target bearing (°)"}, {10, "waypoint distance (m)"},
                                                     {11, "altitude error (m)"}}},
    TFamilyNames{SensorFamilyComputer, "Flight computer", {{2, "state"}, {3, "motors armed"}, {4, "parameter count"}}},
    TFamilyNames{SensorFamilyMission, "Mission", {{2, "name"}, {3, "active item"}, {4, "item reached"}, {5, "item count"}, {6, "missions"}}},
    TFamilyNames{SensorFamilyItem, "Mission", {}, "item", 2},
    TFamilyNames{SensorFamilyItemParameter, "Mission item", {}, "parameter", 2},
    TFamilyNames{SensorFamilyItemScaledParameter, "Mission item", {}, "scaled parameter", 2},
    TFamilyNames{SensorFamilyRegister, "Flight computer", {}, "parameter", 2},
    TFamilyNames{SensorFamilyRegisterCount, "Parameter", {{2, "value count"}}},
    TFamilyNames{SensorFamilyRegisterValue, "Parameter", {}, "value", 2},
};

// Scans the rows in table order. A row with the right GUID that neither names nor numbers this pid
// does not end the search: later rows are tried, and the raw form comes last.
std::string KeyName(const TPropertyKey& Key)
{
    for (const TFamilyNames& f : Families) {
        if (f.Family != Key.fmtid)
            continue;
        for (const auto& [pid, name] : f.Readings)
            if (pid == Key.pid)
                return std::string(f.Name) + ": " + name;
        // A named pid wins over numbering. For the register family, pid 7 gives "Flight computer:
        // parameter 5". The unsigned subtraction cannot wrap, since pid is at least FirstPid here.
        if (f.Numbered && Key.pid >= f.FirstPid)
            return std::string(f.Name) + ": " + f.Numbered + " " + std::to_string(Key.pid - f.FirstPid);
    }
    // No row matched: the GUID's text and the decimal pid are joined by a slash, so keys without
    // names stay distinguishable.
    return Key.fmtid.ToString() + "/" + std::to_string(Key.pid);
}

} // namespace

std::string DataTypeName(const TPropertyKey& Key, const TPropertyKey& SubKey)
{
    std::string name = KeyName(Key);
    // A null sub-key, the default, adds nothing. Otherwise the sub-key is named the same way after
    // a dash: a range minimum whose sub-key is roll reads "Sensor: range minimum — Orientation:
    // roll (°)".
    if (SubKey != NullPropertyKey)
        name += " — " + KeyName(SubKey);
    return name;
}
