/*
 * Turns readings of a sensor data set into typed sensor values and change events. Each sensor
 * binds pointers to the readings it cares about in DataAdded. In DataChanged it recognises them by
 * address, converts the variant to its own units, stores it and raises its event only when the
 * stored value really changed; any reading it does not own goes to its base class. Reset drops the
 * bound pointers and values, because the data set frees its readings when it resets. Values other
 * threads read are copied under the read side of the sensor's FSync or kept in relaxed atomics.
 */
#include "Velt.Sensor.Device.h"

#include "Geodesy.h"

#include <algorithm>
#include <type_traits>

namespace {

constexpr double StandardGravity = 9.80665;   // m/s² in one g
constexpr double PascalsPerBar = 100000;

constexpr TPropertyKey TemperatureKey{SensorFamilyEnvironment, 2};
constexpr TPropertyKey HumidityKey{SensorFamilyEnvironment, 3};
constexpr TPropertyKey PressureKey{SensorFamilyEnvironment, 4};   // bar
constexpr TPropertyKey DifferentialPressureKey{SensorFamilyMechanical, 6};   // pascals
constexpr TPropertyKey VoltageKey{SensorFamilyElectrical, 2};
constexpr TPropertyKey CurrentKey{SensorFamilyElectrical, 3};
constexpr TPropertyKey RPMKey{SensorFamilyRotationSpeed, 2};
constexpr TPropertyKey SpeedKey{SensorFamilyMotion, 8};
constexpr TPropertyKey AltitudeKey{SensorFamilyAltitude, 2};
constexpr TPropertyKey AltimeterTypeKey{SensorFamilyAltitude, 3};
constexpr TPropertyKey CapacityKey{SensorFamilyCapacity, 2};
constexpr TPropertyKey CapacityUnitKey{SensorFamilyCapacity, 3};

// The X readings of the axis sensors; Y and Z follow.
constexpr TPropertyKey InclinationXKey{SensorFamilyOrientation, 2};   // degrees
constexpr TPropertyKey CompassXKey{SensorFamilyOrientation, 5};       // degrees
constexpr TPropertyKey AngularVelocityXKey{SensorFamilyMotion, 10};   // degrees per second
constexpr TPropertyKey PositionXKey{SensorFamilyPosition, 2};         // metres
constexpr TPropertyKey AccelerationXKey{SensorFamilyMotion, 2};       // g
constexpr TPropertyKey VelocityXKey{SensorFamilyVelocity, 2};         // metres per second

constexpr TPropertyKey LatitudeKey{SensorFamilyLocation, 2};
constexpr TPropertyKey LongitudeKey{SensorFamilyLocation, 3};
constexpr TPropertyKey SeaLevelAltitudeKey{SensorFamilyLocation, 4};
constexpr TPropertyKey EllipsoidAltitudeKey{SensorFamilyLocation, 5};
constexpr TPropertyKey SpeedKnotsKey{SensorFamilyLocation, 6};
constexpr TPropertyKey TrueHeadingKey{SensorFamilyLocation, 7};
constexpr TPropertyKey MagneticHeadingKey{SensorFamilyLocation, 8};
constexpr TPropertyKey FixTypeKey{SensorFamilyLocation, 11};
constexpr TPropertyKey PDOPKey{SensorFamilyLocation, 12};
constexpr TPropertyKey HDOPKey{SensorFamilyLocation, 13};
constexpr TPropertyKey VDOPKey{SensorFamilyLocation, 14};
constexpr TPropertyKey SatellitesUsedKey{SensorFamilyLocation, 15};
constexpr TPropertyKey SatellitesInViewKey{SensorFamilyLocation, 17};
constexpr TPropertyKey ErrorRadiusKey{SensorFamilyLocation, 22};

bool IsReading(const TSensorData& Data, const TPropertyKey& Key)
{
    // A reading with a sub-key never matches, even one whose key is Key, so range bounds and other
    // qualified readings are left to their own checks.
    return Data.FPropertyKey == Key && Data.FPropertySubKey == NullPropertyKey;
}

// The copy is taken under the read side, so it never overlaps a store made under the write side.
template <class T>
T ReadShared(TCustomSynchronizer& Sync, const T& Field)
{
    const TReadGuard guard(Sync);
    return Field;
}

// Compared under the shared side, stored under the exclusive side; false when Field already holds Value.
template <class T>
bool StoreChanged(TCustomSynchronizer& Sync, T& Field, T Value)
{
    // Example: with the field at 20.5, storing 20.5 returns false and no event follows; storing 21
    // writes it and returns true.
    if (ReadShared(Sync, Field) == Value)
        return false;
    const TWriteGuard guard(Sync);
    Field = Value;
    return true;
}

// An event with no handler assigned is skipped.
void Raise(const TDeviceSensorEvent& Event, TCustomSensor& Sensor, TTimeStamp TimeStamp)
{
    if (Event)
        Event(Sensor, TimeStamp);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Scalar sensors

template <class TValue>
TCustomValueSensor<TValue>::TCustomValueSensor(TSensorDataSet& DataSet, const TPropertyKey& ValueKey, bool Ranged)
    : TCustomDeviceSensor(DataSet), FValueKey(ValueKey), FRanged(Ranged)
{
}

template <class TValue>
void TCustomValueSensor<TValue>::Reset()
{
    // The bound pointers go with the readings the data set frees on reset; the three values return
    // to zero under one write hold, so readers see them zeroed together.
    FValueData = FMinValueData = FMaxValueData = nullptr;
    {
        const TWriteGuard guard(*FSync);
        FValue = FMinValue = FMaxValue = TValue{};
    }
    TCustomDeviceSensor::Reset();
}

// The value key binds the value. With FRanged, range minimum and maximum readings whose sub-key is
// the value key bind the bounds. Example: a thermometer binds TemperatureKey and its range-minimum
// reading, while an unranged hygrometer passes a humidity range reading on to its base.
template <class TValue>
void TCustomValueSensor<TValue>::DataAdded(TSensorData& Data)
{
    if (IsReading(Data, FValueKey))
        FValueData = &Data;
    else if (FRanged && Data.FPropertyKey == SENSOR_PROPERTY_RANGE_MINIMUM && Data.FPropertySubKey == FValueKey)
        FMinValueData = &Data;
    else if (FRanged && Data.FPropertyKey == SENSOR_PROPERTY_RANGE_MAXIMUM && Data.FPropertySubKey == FValueKey)
        FMaxValueData = &Data;
    else
        TCustomDeviceSensor::DataAdded(Data);
}

template <class TValue>
void TCustomValueSensor<TValue>::DataChanged(TSensorData& Data)
{
    const auto value = [&Data] { return static_cast<TValue>(DoubleOf(Data.Value)); };
    // The lambda converts through double for both float and double sensors and runs only for the
    // reading it applies to.
    if (&Data == FValueData)
        SetValue(Data.TimeStamp, value());
    else if (&Data == FMinValueData || &Data == FMaxValueData) {
        // A range bounds the value; it is no change of the value itself, so no event.
        const TWriteGuard guard(*FSync);
        (&Data == FMinValueData ? FMinValue : FMaxValue) = value();
    } else
        TCustomDeviceSensor::DataChanged(Data);
}

template <class TValue>
TValue TCustomValueSensor<TValue>::GetValue() const
{
    return ReadShared(*FSync, FValue);
}

template <class TValue>
TValue TCustomValueSensor<TValue>::GetMinValue() const
{
    return ReadShared(*FSync, FMinValue);
}

template <class TValue>
TValue TCustomValueSensor<TValue>::GetMaxValue() const
{
    return ReadShared(*FSync, FMaxValue);
}

// ValueChanged, which each concrete sensor maps to its own event, runs only for a new value and
// after the write lock is released.
template <class TValue>
void TCustomValueSensor<TValue>::SetValue(TTimeStamp TimeStamp, TValue Value)
{
    if (StoreChanged(*FSync, FValue, Value))
        ValueChanged(TimeStamp);
}

// The members are defined only in this file, so these two value types are the only ones other
// files can use.
template class TCustomValueSensor<float>;
template class TCustomValueSensor<double>;

// Ranged: the thermometer also tracks the source's range minimum and maximum.
TThermometerSensor::TThermometerSensor(TSensorDataSet& DataSet) : TCustomValueSensor(DataSet, TemperatureKey, true) {}

void TThermometerSensor::ValueChanged(TTimeStamp TimeStamp)
{
    Raise(OnTemperatureChanged, *this, TimeStamp);
}

TVoltmeterSensor::TVoltmeterSensor(TSensorDataSet& DataSet) : TCustomValueSensor(DataSet, VoltageKey, true) {}

void TVoltmeterSensor::ValueChanged(TTimeStamp TimeStamp)
{
    Raise(OnVoltageChanged, *this, TimeStamp);
}

TAmperemeterSensor::TAmperemeterSensor(TSensorDataSet& DataSet) : TCustomValueSensor(DataSet, CurrentKey, true) {}

void TAmperemeterSensor::ValueChanged(TTimeStamp TimeStamp)
{
    Raise(OnCurrentChanged, *this, TimeStamp);
}

TTachometerSensor::TTachometerSensor(TSensorDataSet& DataSet) : TCustomValueSensor(DataSet, RPMKey, true) {}

void TTachometerSensor::ValueChanged(TTimeStamp TimeStamp)
{
    Raise(OnRPMChanged, *this, TimeStamp);
}

THygrometerSensor::THygrometerSensor(TSensorDataSet& DataSet) : TCustomValueSensor(DataSet, HumidityKey, false) {}

void THygrometerSensor::ValueChanged(TTimeStamp TimeStamp)
{
    Raise(OnHumiditySaturationChanged, *this, TimeStamp);
}

TSpeedometerSensor::TSpeedometerSensor(TSensorDataSet& DataSet) : TCustomValueSensor(DataSet, SpeedKey, false) {}

void TSpeedometerSensor::ValueChanged(TTimeStamp TimeStamp)
{
    Raise(OnSpeedChanged, *this, TimeStamp);
}

TVariometerSensor::TVariometerSensor(TSensorDataSet& DataSet) : TCustomValueSensor(DataSet, SpeedKey, false) {}

void TVariometerSensor::ValueChanged(TTimeStamp TimeStamp)
{
    Raise(OnVerticalSpeedChanged, *this, TimeStamp);
}

TAltimeterSensor::TAltimeterSensor(TSensorDataSet& DataSet) : TCustomValueSensor(DataSet, AltitudeKey, false) {}

void TAltimeterSensor::Reset()
{
    // Its own binding goes first; the base reset then clears the value and its bounds.
    FAltimeterTypeData = nullptr;
    FAltimeterType.store(atUnknown, std::memory_order_relaxed);
    TCustomValueSensor::Reset();
}

void TAltimeterSensor::DataAdded(TSensorData& Data)
{
    if (IsReading(Data, AltimeterTypeKey))
        FAltimeterTypeData = &Data;
    else
        TCustomValueSensor::DataAdded(Data);
}

void TAltimeterSensor::DataChanged(TSensorData& Data)
{
    // A lone atomic, so readers need no lock and relaxed order is enough.
    if (&Data == FAltimeterTypeData)
        FAltimeterType.store(static_cast<TAltimeterType>(IntegerOf(Data.Value)), std::memory_order_relaxed);
    else
        TCustomValueSensor::DataChanged(Data);
}

void TAltimeterSensor::ValueChanged(TTimeStamp TimeStamp)
{
    Raise(OnAltitudeChanged, *this, TimeStamp);
}

TCapacitySensor::TCapacitySensor(TSensorDataSet& DataSet) : TCustomValueSensor(DataSet, CapacityKey, false) {}

void TCapacitySensor::Reset()
{
    FCapacityUnitData = nullptr;
    FCapacityUnit.store(cuUnknown, std::memory_order_relaxed);
    TCustomValueSensor::Reset();
}

void TCapacitySensor::DataAdded(TSensorData& Data)
{
    if (IsReading(Data, CapacityUnitKey))
        FCapacityUnitData = &Data;
    else
        TCustomValueSensor::DataAdded(Data);
}

void TCapacitySensor::DataChanged(TSensorData& Data)
{
    if (&Data == FCapacityUnitData)
        FCapacityUnit.store(static_cast<TCapacityUnit>(IntegerOf(Data.Value)), std::memory_order_relaxed);
    else
        TCustomValueSensor::DataChanged(Data);
}

void TCapacitySensor::ValueChanged(TTimeStamp TimeStamp)
{
    Raise(OnCapacityChanged, *this, TimeStamp);
}

// ---------------------------------------------------------------------------------------------------
// Pressure sensors

TPressureSensor::TPressureSensor(TSensorDataSet& DataSet) : TCustomDeviceSensor(DataSet) {}

float TPressureSensor::Pressure() const
{
    return ReadShared(*FSync, FPressure);
}

void TPressureSensor::Reset()
{
    FPressureData = nullptr;
    {
        const TWriteGuard guard(*FSync);
        FPressure = 0;
    }
    TCustomDeviceSensor::Reset();
}

void TPressureSensor::DataAdded(TSensorData& Data)
{
    if (IsReading(Data, PressureKey))
        FPressureData = &Data;
    else
        TCustomDeviceSensor::DataAdded(Data);
}

// The pressure is kept in bar, the unit of PressureKey.
void TPressureSensor::DataChanged(TSensorData& Data)
{
    if (&Data == FPressureData)
        SetPressure(Data.TimeStamp, static_cast<float>(DoubleOf(Data.Value)));
    else
        TCustomDeviceSensor::DataChanged(Data);
}

// Every pressure change passes through here, the relative and atmospheric sensors included, so
// PressureChanged fires only on a real change.
void TPressureSensor::SetPressure(TTimeStamp TimeStamp, float Value)
{
    if (StoreChanged(*FSync, FPressure, Value))
        PressureChanged(TimeStamp);
}

void TPressureSensor::PressureChanged(TTimeStamp TimeStamp)
{
    Raise(OnPressureChanged, *this, TimeStamp);
}

void TRelativePressureSensor::Reset()
{
    FRelativePressureData = nullptr;
    TPressureSensor::Reset();
}

void TRelativePressureSensor::DataAdded(TSensorData& Data)
{
    // The differential reading binds here; an absolute pressure reading still binds through the
    // base.
    if (IsReading(Data, DifferentialPressureKey))
        FRelativePressureData = &Data;
    else
        TPressureSensor::DataAdded(Data);
}

void TRelativePressureSensor::DataChanged(TSensorData& Data)
{
    // Pascals to bar: 150000 Pa is stored as 1.5.
    if (&Data == FRelativePressureData)
        SetPressure(Data.TimeStamp, static_cast<float>(DoubleOf(Data.Value) / PascalsPerBar));
    else
        TPressureSensor::DataChanged(Data);
}

float TAtmosphericPressureSensor::AtmosphericPressure() const
{
    return ReadShared(*FSync, FAtmosphericPressure);
}

void TAtmosphericPressureSensor::Reset()
{
    {
        const TWriteGuard guard(*FSync);
        FAtmosphericPressure = 0;
    }
    TPressureSensor::Reset();
}

// Stores the value in pascals before the bar value and its event, so an OnPressureChanged handler
// already sees both. Example: 1.01325 bar gives about 101325 Pa.
void TAtmosphericPressureSensor::SetPressure(TTimeStamp TimeStamp, float Value)
{
    StoreChanged(*FSync, FAtmosphericPressure, static_cast<float>(Value * PascalsPerBar));
    TPressureSensor::SetPressure(TimeStamp, Value);
}

// ---------------------------------------------------------------------------------------------------
// One-axis sensors

template <class TAxisBase>
TDeviceAxisSensor<TAxisBase>::TDeviceAxisSensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale, const TPropertyKey& XKey,
                                                double Factor)
    : TAxisBase(DataSet, Axis, Scale), FAxisKey{XKey.fmtid, XKey.pid + Axis}, FFactor(Factor)
{
}

template <class TAxisBase>
void TDeviceAxisSensor<TAxisBase>::Reset()
{
    FAxisData = nullptr;
    TAxisBase::Reset();
}

template <class TAxisBase>
void TDeviceAxisSensor<TAxisBase>::DataAdded(TSensorData& Data)
{
    // FAxisKey is the X key with its pid advanced by the axis value, so Y and Z follow X. Example:
    // an axis of value 1 built on InclinationXKey binds pid 3 of that family.
    if (IsReading(Data, FAxisKey))
        FAxisData = &Data;
    else
        TAxisBase::DataAdded(Data);
}

template <class TAxisBase>
void TDeviceAxisSensor<TAxisBase>::DataChanged(TSensorData& Data)
{
    if (&Data != FAxisData) {
        TAxisBase::DataChanged(Data);
        return;
    }
    // The factor brings the source's unit to the sensor's: degrees to radians for inclination,
    // compass and angular velocity, g to m/s² for acceleration, 1 for position and velocity.
    // Example: 0.5 g becomes 4.903325 m/s².
    const double value = DoubleOf(Data.Value) * FFactor;
    // Chosen at compile time: a base derived from TCustomAxisRotationSensor takes a float through
    // SetRotation, any other a double through SetPosition.
    if constexpr (std::is_base_of_v<TCustomAxisRotationSensor, TAxisBase>)
        this->SetRotation(Data.TimeStamp, static_cast<float>(value));
    else
        this->SetPosition(Data.TimeStamp, value);
}

// These five axis bases are the only instantiations, and the member definitions exist only here.
template class TDeviceAxisSensor<TAxisRotationSensor>;
template class TDeviceAxisSensor<TCustomAngularVelocitySensor>;
template class TDeviceAxisSensor<TAxisPositionSensor>;
template class TDeviceAxisSensor<TCustomLinearAccelerationSensor>;
template class TDeviceAxisSensor<TCustomLinearVelocitySensor>;

TInclinometerSensor::TInclinometerSensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale)
    : TDeviceAxisSensor(DataSet, Axis, Scale, InclinationXKey, DegreesToRadians)
{
}

TMagneticCompassSensor::TMagneticCompassSensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale)
    : TDeviceAxisSensor(DataSet, Axis, Scale, CompassXKey, DegreesToRadians)
{
}

TAngularVelocitySensor::TAngularVelocitySensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale)
    : TDeviceAxisSensor(DataSet, Axis, Scale, AngularVelocityXKey, DegreesToRadians)
{
}

TPositionSensor::TPositionSensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale)
    : TDeviceAxisSensor(DataSet, Axis, Scale, PositionXKey, 1)
{
}

TLinearAccelerationSensor::TLinearAccelerationSensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale)
    : TDeviceAxisSensor(DataSet, Axis, Scale, AccelerationXKey, StandardGravity)
{
}

TLinearVelocitySensor::TLinearVelocitySensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale)
    : TDeviceAxisSensor(DataSet, Axis, Scale, VelocityXKey, 1)
{
}

// ---------------------------------------------------------------------------------------------------
// GPS

std::string FixTypeToString(TGPSFixType FixType)
{
    switch (FixType) {
    case ftNoFix:
        return "no fix";
    case ft2DFix:
        return "2D fix";
    case ft3DFix:
        return "3D fix";
    }
    // Any value outside the three fix types, such as one cast from a source's integer, gives "?".
    return "?";
}

TGPSSensor::TGPSSensor(TSensorDataSet& DataSet) : TCustomDeviceSensor(DataSet) {}

double TGPSSensor::Latitude() const
{
    return ReadShared(*FSync, FLatitude);
}

double TGPSSensor::Longitude() const
{
    return ReadShared(*FSync, FLongitude);
}

double TGPSSensor::Altitude() const
{
    return ReadShared(*FSync, FAltitude);
}

TTimeStamp TGPSSensor::PositionTimeStamp() const
{
    return ReadShared(*FSync, FPositionTimeStamp);
}

// The coordinates and their time stamp are zeroed together under the write side, and the other
// values one by one as atomics. A position still pending from an unfinished transaction is
// dropped.
void TGPSSensor::Reset()
{
    FLatitudeData = FLongitudeData = FAltitudeData = FCourseData = FGroundSpeedData = FAccuracyData = nullptr;
    FHDOPData = FVDOPData = FPDOPData = FSatellitesUsedData = FSatellitesInViewData = FFixTypeData = nullptr;
    {
        const TWriteGuard guard(*FSync);
        FLatitude = FLongitude = FAltitude = 0;
        FPositionTimeStamp = 0;
    }
    for (std::atomic<float>* field : {&FCourse, &FGroundSpeed, &FAccuracy, &FHDOP, &FVDOP, &FPDOP})
        field->store(0, std::memory_order_relaxed);
    for (std::atomic<std::uint8_t>* field : {&FSatellitesInView, &FSatellitesUsed, &FSatellitesUsable})
        field->store(0, std::memory_order_relaxed);
    // The capability set starts empty again, and BindReading refills it as the readings are added
    // anew.
    FCapabilities.store({}, std::memory_order_relaxed);
    FFixType.store(ftNoFix, std::memory_order_relaxed);
    FPositionChanged = false;
    TCustomDeviceSensor::Reset();
}

void TGPSSensor::Provide(TGPSSensorCapability Capability) noexcept
{
    // Only the source's thread changes the set; readers see the whole byte.
    TGPSSensorCapabilities capabilities = FCapabilities.load(std::memory_order_relaxed);
    capabilities.Include(Capability);
    FCapabilities.store(capabilities, std::memory_order_relaxed);
}

bool TGPSSensor::BindReading(TSensorData& Data)
{
    // In this order: a source with both altitudes or both headings ends with the ellipsoid altitude and the
    // true heading, whichever it published first.
    const TPropertyKey& key = Data.FPropertyKey;
    if (key == LatitudeKey)
        FLatitudeData = &Data;
    else if (key == LongitudeKey)
        FLongitudeData = &Data;
    else if ((key == SeaLevelAltitudeKey && !FAltitudeData) || key == EllipsoidAltitudeKey) {
        FAltitudeData = &Data;
        Provide(gpscAltitude);
    } else if ((key == MagneticHeadingKey && !FCourseData) || key == TrueHeadingKey) {
        FCourseData = &Data;
        Provide(gpscCourse);
    } else if (key == SpeedKnotsKey) {
        FGroundSpeedData = &Data;
        Provide(gpscGroundSpeed);
    } else if (key == ErrorRadiusKey)
        FAccuracyData = &Data;
    else if (key == HDOPKey || key == VDOPKey || key == PDOPKey) {
        (key == HDOPKey ? FHDOPData : key == VDOPKey ? FVDOPData : FPDOPData) = &Data;
        // Each dilution binds its own pointer, but all three provide the same accuracy capability.
        Provide(gpscAccuracy);
    } else if (key == SatellitesUsedKey) {
        FSatellitesUsedData = &Data;
        Provide(gpscSatellitesUsed);
    } else if (key == SatellitesInViewKey) {
        FSatellitesInViewData = &Data;
        Provide(gpscSatellitesInView);
    } else if (key == FixTypeKey) {
        FFixTypeData = &Data;
        Provide(gpscFixType);
    } else
        return false;
    return true;
}

void TGPSSensor::DataAdded(TSensorData& Data)
{
    // Readings without a sub-key go to BindReading. The range maximum of satellites used is read
    // at once as the usable count, since no bound pointer catches it in DataChanged. Everything
    // else goes to the base.
    if (Data.FPropertySubKey == NullPropertyKey) {
        if (BindReading(Data))
            return;
    } else if (Data.FPropertyKey == SENSOR_PROPERTY_RANGE_MAXIMUM && Data.FPropertySubKey == SatellitesUsedKey) {
        // Taken once: the source states it when it connects.
        FSatellitesUsable.store(static_cast<std::uint8_t>(IntegerOf(Data.Value)), std::memory_order_relaxed);
        return;
    }
    TCustomDeviceSensor::DataAdded(Data);
}

// Dispatches by the address of the bound reading. Course and ground speed are stored without
// raising an event, and ground speed is converted from knots to m/s. Position, accuracy and
// satellite values go through their helpers, which raise events only on a change.
void TGPSSensor::DataChanged(TSensorData& Data)
{
    const TTimeStamp timeStamp = Data.TimeStamp;
    const auto asFloat = [&Data] { return static_cast<float>(DoubleOf(Data.Value)); };
    const auto asByte = [&Data] { return static_cast<std::uint8_t>(IntegerOf(Data.Value)); };
    if (&Data == FLatitudeData)
        ChangePosition(FLatitude, Data);
    else if (&Data == FLongitudeData)
        ChangePosition(FLongitude, Data);
    else if (&Data == FAltitudeData)
        ChangePosition(FAltitude, Data);
    else if (&Data == FCourseData)
        FCourse.store(asFloat(), std::memory_order_relaxed);
    else if (&Data == FGroundSpeedData)
        FGroundSpeed.store(static_cast<float>(DoubleOf(Data.Value) * KnotsToMetresPerSecond), std::memory_order_relaxed);
    else if (&Data == FAccuracyData)
        ChangeAccuracy(timeStamp, asFloat());
    else if (&Data == FHDOPData)
        ChangeDilution(FHDOP, timeStamp, asFloat());
    else if (&Data == FVDOPData)
        ChangeDilution(FVDOP, timeStamp, asFloat());
    else if (&Data == FPDOPData)
        ChangeDilution(FPDOP, timeStamp, asFloat());
    else if (&Data == FSatellitesUsedData)
        ChangeSolution(FSatellitesUsed, timeStamp, asByte());
    else if (&Data == FSatellitesInViewData)
        ChangeSolution(FSatellitesInView, timeStamp, asByte());
    else if (&Data == FFixTypeData)
        ChangeSolution(FFixType, timeStamp, static_cast<TGPSFixType>(IntegerOf(Data.Value)));
    else
        TCustomDeviceSensor::DataChanged(Data);
}

void TGPSSensor::ChangePosition(double& Field, const TSensorData& Data)
{
    if (!StoreChanged(*FSync, Field, DoubleOf(Data.Value)))
        return;
    // Latitude, longitude and altitude of one transaction make one position: it is told at the end.
    const TTimeStamp transaction = TransactionTimeStamp();
    // A reading carrying the open transaction's time stamp only marks the position pending, so
    // three coordinates updated in one transaction give one event at its end rather than three;
    // outside a transaction each raises the event at once.
    if (transaction != 0 && Data.TimeStamp == transaction)
        FPositionChanged = true;
    else
        NotifyPosition(Data.TimeStamp);
}

void TGPSSensor::NotifyPosition(TTimeStamp TimeStamp)
{
    {
        const TWriteGuard guard(*FSync);
        // Stored before the event, so a handler reading PositionTimeStamp gets this change's time.
        FPositionTimeStamp = TimeStamp;
    }
    PositionChanged(TimeStamp);
}

void TGPSSensor::EndTransaction(TTimeStamp TimeStamp)
{
    // The base runs first; a pending position is then reported with the transaction's end time and
    // the flag cleared.
    TCustomDeviceSensor::EndTransaction(TimeStamp);
    if (!FPositionChanged)
        return;
    FPositionChanged = false;
    NotifyPosition(TimeStamp);
}

void TGPSSensor::ChangeAccuracy(TTimeStamp TimeStamp, float Value)
{
    // Example: with only HDOP bound, a radius of 5 leaves HDOP at its reading, sets VDOP and PDOP
    // to 5, and raises one accuracy event.
    if (FAccuracy.load(std::memory_order_relaxed) == Value)
        return;
    FAccuracy.store(Value, std::memory_order_relaxed);
    // A source that gives the error radius but not every dilution: the missing ones follow the radius.
    if (!FHDOPData)
        FHDOP.store(Value, std::memory_order_relaxed);
    if (!FVDOPData)
        FVDOP.store(Value, std::memory_order_relaxed);
    if (!FPDOPData)
        FPDOP.store(Value, std::memory_order_relaxed);
    AccuracyChanged(TimeStamp);
}

void TGPSSensor::ChangeDilution(std::atomic<float>& Field, TTimeStamp TimeStamp, float Value)
{
    if (Field.load(std::memory_order_relaxed) == Value)
        return;
    Field.store(Value, std::memory_order_relaxed);
    // When an error radius is bound, it alone is the accuracy, so a dilution changes only its own
    // field and raises nothing.
    if (FAccuracyData)
        return;
    // Without an error radius the accuracy is the worst dilution; a new position dilution stands for the
    // whole fix on its own.
    const float accuracy = &Field == &FPDOP ? Value
                                            : std::max({FHDOP.load(std::memory_order_relaxed), FVDOP.load(std::memory_order_relaxed),
                                                        FPDOP.load(std::memory_order_relaxed)});
    // Example: with HDOP 1.2, VDOP 2.5 and PDOP 2.0, a new HDOP of 1.4 gives accuracy 2.5, while a
    // new PDOP of 1.8 gives 1.8.
    FAccuracy.store(accuracy, std::memory_order_relaxed);
    AccuracyChanged(TimeStamp);
}

// Satellites used, satellites in view and fix type share one event: a change in any of them raises
// SatellitesSolutionChanged once, and an unchanged value raises nothing.
template <class T>
void TGPSSensor::ChangeSolution(std::atomic<T>& Field, TTimeStamp TimeStamp, T Value)
{
    if (Field.load(std::memory_order_relaxed) == Value)
        return;
    Field.store(Value, std::memory_order_relaxed);
    SatellitesSolutionChanged(TimeStamp);
}

// These three go through Raise, so each fires only when a handler is assigned.
void TGPSSensor::PositionChanged(TTimeStamp TimeStamp)
{
    Raise(OnPositionChanged, *this, TimeStamp);
}

void TGPSSensor::AccuracyChanged(TTimeStamp TimeStamp)
{
    Raise(OnAccuracyChanged, *this, TimeStamp);
}

void TGPSSensor::SatellitesSolutionChanged(TTimeStamp TimeStamp)
{
    Raise(OnSatellitesSolutionChanged, *this, TimeStamp);
}
