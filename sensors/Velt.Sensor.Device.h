#pragma once
// The device sensors: each watches some readings of its data set, converts them into the system's units and
// raises an event when its value changes. Scalar sensors follow one value (with its range where the source
// gives one); one-axis sensors feed the axis setters of the sensor model, and their three-axis owners
// combine them into the application's axes; the GPS sensor gathers a position fix and its quality.
//
// Make them with MakeSensor before the source fills the data set: a sensor learns of the readings added
// after it, and of all of them again after each reset of the data set.

#include "Velt.Sensor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

// Metres per second in one knot, as every part of the system converts it: sources divide by it and the
// sensors multiply by it, so a speed comes back as it went out. Use this one, never 1852 / 3600.
constexpr double KnotsToMetresPerSecond = 0.5144443101111111;

// Raised after the sensor's lock is released, on the thread that updates the data set.
using TDeviceSensorEvent = std::function<void(TCustomSensor& Sensor, TTimeStamp TimeStamp)>;

// ---- Scalar sensors -----------------------------------------------------------------------------------------

// One value read from one reading, and the reading's range readings when Ranged. The value and its range
// are read under the shared side of FSync and written under the exclusive side.
template <class TValue>
class TCustomValueSensor : public TCustomDeviceSensor {
public:
    void Reset() override;
    void DataAdded(TSensorData& Data) override;
    void DataChanged(TSensorData& Data) override;

protected:
    TCustomValueSensor(TSensorDataSet& DataSet, const TPropertyKey& ValueKey, bool Ranged);
    TValue GetValue() const;
    TValue GetMinValue() const;
    TValue GetMaxValue() const;
    // Nothing when Value is the stored one; otherwise stores it and calls ValueChanged.
    void SetValue(TTimeStamp TimeStamp, TValue Value);
    // Calls the class's event.
    virtual void ValueChanged(TTimeStamp TimeStamp) = 0;

private:
    const TPropertyKey FValueKey;
    const bool FRanged;
    PSensorData FValueData = nullptr, FMinValueData = nullptr, FMaxValueData = nullptr;
    TValue FValue{}, FMinValue{}, FMaxValue{};
};
extern template class TCustomValueSensor<float>;
extern template class TCustomValueSensor<double>;

// Degrees Celsius.
class TThermometerSensor : public TCustomValueSensor<float> {
public:
    explicit TThermometerSensor(TSensorDataSet& DataSet);
    float Temperature() const { return GetValue(); }
    float MinTemperature() const { return GetMinValue(); }
    float MaxTemperature() const { return GetMaxValue(); }
    TDeviceSensorEvent OnTemperatureChanged;

protected:
    void ValueChanged(TTimeStamp TimeStamp) override;
};

// Volts.
class TVoltmeterSensor : public TCustomValueSensor<double> {
public:
    explicit TVoltmeterSensor(TSensorDataSet& DataSet);
    double Voltage() const { return GetValue(); }
    double MinVoltage() const { return GetMinValue(); }
    double MaxVoltage() const { return GetMaxValue(); }
    TDeviceSensorEvent OnVoltageChanged;

protected:
    void ValueChanged(TTimeStamp TimeStamp) override;
};

// Amperes.
class TAmperemeterSensor : public TCustomValueSensor<double> {
public:
    explicit TAmperemeterSensor(TSensorDataSet& DataSet);
    double Current() const { return GetValue(); }
    double MinCurrent() const { return GetMinValue(); }
    double MaxCurrent() const { return GetMaxValue(); }
    TDeviceSensorEvent OnCurrentChanged;

protected:
    void ValueChanged(TTimeStamp TimeStamp) override;
};

// Revolutions per minute.
class TTachometerSensor : public TCustomValueSensor<float> {
public:
    explicit TTachometerSensor(TSensorDataSet& DataSet);
    float RPM() const { return GetValue(); }
    float MinRPM() const { return GetMinValue(); }
    float MaxRPM() const { return GetMaxValue(); }
    TDeviceSensorEvent OnRPMChanged;

protected:
    void ValueChanged(TTimeStamp TimeStamp) override;
};

// Relative humidity, percent.
class THygrometerSensor : public TCustomValueSensor<float> {
public:
    explicit THygrometerSensor(TSensorDataSet& DataSet);
    float HumiditySaturation() const { return GetValue(); }
    TDeviceSensorEvent OnHumiditySaturationChanged;

protected:
    void ValueChanged(TTimeStamp TimeStamp) override;
};

// Metres per second. The speedometer and the variometer read the same key: the role of the data set says
// which speed it carries.
class TSpeedometerSensor : public TCustomValueSensor<double> {
public:
    explicit TSpeedometerSensor(TSensorDataSet& DataSet);
    double Speed() const { return GetValue(); }
    TDeviceSensorEvent OnSpeedChanged;

protected:
    void ValueChanged(TTimeStamp TimeStamp) override;
};

class TVariometerSensor : public TCustomValueSensor<double> {
public:
    explicit TVariometerSensor(TSensorDataSet& DataSet);
    double VerticalSpeed() const { return GetValue(); }
    TDeviceSensorEvent OnVerticalSpeedChanged;

protected:
    void ValueChanged(TTimeStamp TimeStamp) override;
};

enum TAltimeterType : std::uint8_t { atUnknown, atGPS, atBarometric, atRadar };

// Metres, and what measured them.
class TAltimeterSensor : public TCustomValueSensor<double> {
public:
    explicit TAltimeterSensor(TSensorDataSet& DataSet);
    double Altitude() const { return GetValue(); }
    TAltimeterType AltimeterType() const noexcept { return FAltimeterType.load(std::memory_order_relaxed); }
    void Reset() override;
    void DataAdded(TSensorData& Data) override;
    void DataChanged(TSensorData& Data) override;
    TDeviceSensorEvent OnAltitudeChanged;

protected:
    void ValueChanged(TTimeStamp TimeStamp) override;

private:
    PSensorData FAltimeterTypeData = nullptr;
    std::atomic<TAltimeterType> FAltimeterType{atUnknown};   // no lock, no event: it comes with the altitude
};

enum TCapacityUnit : std::uint8_t { cuUnknown, cuPercentage, cuAmpereHour, cuCubicMeter, cuGram, cuByte };

// A remaining quantity (battery, tank, link quality, ...) in the unit the source says.
class TCapacitySensor : public TCustomValueSensor<float> {
public:
    explicit TCapacitySensor(TSensorDataSet& DataSet);
    float Capacity() const { return GetValue(); }
    TCapacityUnit CapacityUnit() const noexcept { return FCapacityUnit.load(std::memory_order_relaxed); }
    void Reset() override;
    void DataAdded(TSensorData& Data) override;
    void DataChanged(TSensorData& Data) override;
    TDeviceSensorEvent OnCapacityChanged;

protected:
    void ValueChanged(TTimeStamp TimeStamp) override;

private:
    PSensorData FCapacityUnitData = nullptr;
    std::atomic<TCapacityUnit> FCapacityUnit{cuUnknown};   // no lock, no event: it comes with the capacity
};

// ---- Pressure sensors ---------------------------------------------------------------------------------------

// Bar. The setter is virtual so that a descendant can derive its own values from every change.
class TPressureSensor : public TCustomDeviceSensor {
public:
    explicit TPressureSensor(TSensorDataSet& DataSet);
    float Pressure() const;
    void Reset() override;
    void DataAdded(TSensorData& Data) override;
    void DataChanged(TSensorData& Data) override;
    TDeviceSensorEvent OnPressureChanged;

protected:
    // Nothing when Value (bar) is the stored pressure; otherwise stores it and calls PressureChanged.
    virtual void SetPressure(TTimeStamp TimeStamp, float Value);
    virtual void PressureChanged(TTimeStamp TimeStamp);

private:
    PSensorData FPressureData = nullptr;
    float FPressure = 0;   // under FSync
};

// A differential pressure, published in pascals; a source without one gives a plain pressure in bar.
class TRelativePressureSensor : public TPressureSensor {
public:
    using TPressureSensor::TPressureSensor;
    void Reset() override;
    void DataAdded(TSensorData& Data) override;
    void DataChanged(TSensorData& Data) override;

private:
    PSensorData FRelativePressureData = nullptr;
};

// The air pressure in bar as Pressure, and in pascals as AtmosphericPressure.
class TAtmosphericPressureSensor : public TPressureSensor {
public:
    using TPressureSensor::TPressureSensor;
    float AtmosphericPressure() const;
    void Reset() override;

protected:
    void SetPressure(TTimeStamp TimeStamp, float Value) override;

private:
    float FAtmosphericPressure = 0;   // pascals, under FSync
};

// ---- One-axis sensors and their three-axis owners -----------------------------------------------------------

// A one-axis sensor fed by the reading of its own axis: the readings of X, Y and Z have consecutive property
// ids from XKey, and Factor turns the source's unit into the system's before the axis scale applies.
template <class TAxisBase>
class TDeviceAxisSensor : public TAxisBase {
public:
    void Reset() override;
    void DataAdded(TSensorData& Data) override;
    void DataChanged(TSensorData& Data) override;

protected:
    TDeviceAxisSensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale, const TPropertyKey& XKey, double Factor);

private:
    const TPropertyKey FAxisKey;
    const double FFactor;
    PSensorData FAxisData = nullptr;
};
extern template class TDeviceAxisSensor<TAxisRotationSensor>;
extern template class TDeviceAxisSensor<TCustomAngularVelocitySensor>;
extern template class TDeviceAxisSensor<TAxisPositionSensor>;
extern template class TDeviceAxisSensor<TCustomLinearAccelerationSensor>;
extern template class TDeviceAxisSensor<TCustomLinearVelocitySensor>;

// Tilt of one axis, published in degrees; radians.
class TInclinometerSensor : public TDeviceAxisSensor<TAxisRotationSensor> {
public:
    TInclinometerSensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale);
};

// Compass angle of one axis, published in degrees; radians.
class TMagneticCompassSensor : public TDeviceAxisSensor<TAxisRotationSensor> {
public:
    TMagneticCompassSensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale);
};

// Published in degrees per second; radians per second.
class TAngularVelocitySensor : public TDeviceAxisSensor<TCustomAngularVelocitySensor> {
public:
    TAngularVelocitySensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale);
};

// Metres.
class TPositionSensor : public TDeviceAxisSensor<TAxisPositionSensor> {
public:
    TPositionSensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale);
};

// Published in g; metres per second squared.
class TLinearAccelerationSensor : public TDeviceAxisSensor<TCustomLinearAccelerationSensor> {
public:
    TLinearAccelerationSensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale);
};

// Metres per second. Its three-axis owner is T3AxisLinearVelocitySensor made with
// AxisSensorFactory<TLinearVelocitySensor>().
class TLinearVelocitySensor : public TDeviceAxisSensor<TCustomLinearVelocitySensor> {
public:
    TLinearVelocitySensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale);
};

class TAttitudeSensor : public T3AxisRotationSensor {
public:
    TAttitudeSensor(TSensorDataSet& DataSet, const TCoordinatesSystem& SensorsCoordinatesSystem,
                    const TCoordinatesSystem& CoordinatesSystem)
        : T3AxisRotationSensor(DataSet, SensorsCoordinatesSystem, CoordinatesSystem, AxisSensorFactory<TInclinometerSensor>())
    {
    }
};

class T3AxisMagneticCompassSensor : public T3AxisRotationSensor {
public:
    T3AxisMagneticCompassSensor(TSensorDataSet& DataSet, const TCoordinatesSystem& SensorsCoordinatesSystem,
                                const TCoordinatesSystem& CoordinatesSystem)
        : T3AxisRotationSensor(DataSet, SensorsCoordinatesSystem, CoordinatesSystem, AxisSensorFactory<TMagneticCompassSensor>())
    {
    }
};

class T3AxisGyrometerSensor : public T3AxisAngularVelocitySensor {
public:
    T3AxisGyrometerSensor(TSensorDataSet& DataSet, const TCoordinatesSystem& SensorsCoordinatesSystem,
                          const TCoordinatesSystem& CoordinatesSystem)
        : T3AxisAngularVelocitySensor(DataSet, SensorsCoordinatesSystem, CoordinatesSystem,
                                      AxisSensorFactory<TAngularVelocitySensor>())
    {
    }
};

class T3DPositionSensor : public T3AxisPositionSensor {
public:
    T3DPositionSensor(TSensorDataSet& DataSet, const TCoordinatesSystem& SensorsCoordinatesSystem,
                      const TCoordinatesSystem& CoordinatesSystem)
        : T3AxisPositionSensor(DataSet, SensorsCoordinatesSystem, CoordinatesSystem, AxisSensorFactory<TPositionSensor>())
    {
    }
};

class T3AxisAccelerometerSensor : public T3AxisLinearAccelerationSensor {
public:
    T3AxisAccelerometerSensor(TSensorDataSet& DataSet, const TCoordinatesSystem& SensorsCoordinatesSystem,
                              const TCoordinatesSystem& CoordinatesSystem)
        : T3AxisLinearAccelerationSensor(DataSet, SensorsCoordinatesSystem, CoordinatesSystem,
                                         AxisSensorFactory<TLinearAccelerationSensor>())
    {
    }
};

// ---- GPS ----------------------------------------------------------------------------------------------------

enum TGPSFixType : std::uint8_t { ftNoFix = 0, ft2DFix = 1, ft3DFix = 2 };

// "no fix", "2D fix", "3D fix"; "?" for any other value.
std::string FixTypeToString(TGPSFixType FixType);

// Which readings the source provides.
enum TGPSSensorCapability : std::uint8_t {
    gpscAltitude,
    gpscCourse,
    gpscGroundSpeed,
    gpscAccuracy,
    gpscSatellitesUsed,
    gpscSatellitesInView,
    gpscFixType
};

class TGPSSensorCapabilities {
public:
    constexpr TGPSSensorCapabilities() noexcept = default;
    constexpr TGPSSensorCapabilities(std::initializer_list<TGPSSensorCapability> Items) noexcept
    {
        for (const TGPSSensorCapability item : Items)
            Include(item);
    }
    constexpr bool Contains(TGPSSensorCapability Item) const noexcept { return (FBits >> Item) & 1u; }
    constexpr void Include(TGPSSensorCapability Item) noexcept
    {
        FBits = static_cast<std::uint8_t>(FBits | (1u << Item));
    }
    constexpr std::uint8_t Bits() const noexcept { return FBits; }
    friend constexpr bool operator==(TGPSSensorCapabilities, TGPSSensorCapabilities) noexcept = default;

private:
    std::uint8_t FBits = 0;
};

using TGPSSensorEvent = TDeviceSensorEvent;

// A position fix (degrees and metres), course and ground speed, the fix's quality and its satellites.
// Latitude, longitude and altitude published in one data transaction raise one OnPositionChanged at its
// end; the other values are single words, stored without the lock.
class TGPSSensor : public TCustomDeviceSensor {
public:
    explicit TGPSSensor(TSensorDataSet& DataSet);

    void EndTransaction(TTimeStamp TimeStamp) override;
    void Reset() override;
    void DataAdded(TSensorData& Data) override;
    void DataChanged(TSensorData& Data) override;

    TGPSSensorCapabilities Capabilities() const noexcept
    {
        return FCapabilities.load(std::memory_order_relaxed);
    }
    double Latitude() const;
    double Longitude() const;
    double Altitude() const;
    // The time stamp of the last position change; 0 before the first.
    TTimeStamp PositionTimeStamp() const;
    // Degrees; metres per second; the error radius in metres.
    float Course() const noexcept { return FCourse.load(std::memory_order_relaxed); }
    float GroundSpeed() const noexcept { return FGroundSpeed.load(std::memory_order_relaxed); }
    float Accuracy() const noexcept { return FAccuracy.load(std::memory_order_relaxed); }
    float HDOP() const noexcept { return FHDOP.load(std::memory_order_relaxed); }
    float VDOP() const noexcept { return FVDOP.load(std::memory_order_relaxed); }
    float PDOP() const noexcept { return FPDOP.load(std::memory_order_relaxed); }
    std::uint8_t SatellitesUsable() const noexcept { return FSatellitesUsable.load(std::memory_order_relaxed); }
    void SetSatellitesUsable(std::uint8_t Value) noexcept { FSatellitesUsable.store(Value, std::memory_order_relaxed); }
    std::uint8_t SatellitesUsed() const noexcept { return FSatellitesUsed.load(std::memory_order_relaxed); }
    std::uint8_t SatellitesInView() const noexcept { return FSatellitesInView.load(std::memory_order_relaxed); }
    TGPSFixType FixType() const noexcept { return FFixType.load(std::memory_order_relaxed); }

    TGPSSensorEvent OnPositionChanged;
    TGPSSensorEvent OnAccuracyChanged;
    TGPSSensorEvent OnSatellitesSolutionChanged;

protected:
    virtual void PositionChanged(TTimeStamp TimeStamp);
    virtual void AccuracyChanged(TTimeStamp TimeStamp);
    virtual void SatellitesSolutionChanged(TTimeStamp TimeStamp);

private:
    bool BindReading(TSensorData& Data);
    void Provide(TGPSSensorCapability Capability) noexcept;
    void ChangePosition(double& Field, const TSensorData& Data);
    void NotifyPosition(TTimeStamp TimeStamp);
    void ChangeAccuracy(TTimeStamp TimeStamp, float Value);
    void ChangeDilution(std::atomic<float>& Field, TTimeStamp TimeStamp, float Value);
    template <class T>
    void ChangeSolution(std::atomic<T>& Field, TTimeStamp TimeStamp, T Value);

    double FLatitude = 0, FLongitude = 0, FAltitude = 0;   // under FSync
    std::atomic<float> FCourse{0}, FGroundSpeed{0};
    std::atomic<float> FAccuracy{0}, FHDOP{0}, FVDOP{0}, FPDOP{0};
    std::atomic<std::uint8_t> FSatellitesInView{0}, FSatellitesUsed{0}, FSatellitesUsable{0};
    std::atomic<TGPSSensorCapabilities> FCapabilities{};
    TTimeStamp FPositionTimeStamp = 0;   // under FSync
    std::atomic<TGPSFixType> FFixType{ftNoFix};
    PSensorData FLatitudeData = nullptr, FLongitudeData = nullptr, FAltitudeData = nullptr, FCourseData = nullptr,
                FGroundSpeedData = nullptr, FAccuracyData = nullptr, FHDOPData = nullptr, FVDOPData = nullptr,
                FPDOPData = nullptr, FSatellitesUsedData = nullptr, FSatellitesInViewData = nullptr, FFixTypeData = nullptr;
    bool FPositionChanged = false;   // source thread only: a position change waits for the end of the transaction
};
