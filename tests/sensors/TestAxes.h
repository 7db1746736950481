#pragma once
// Device axes for the sensor tests: each passes the reading of its own key (pid 2 + axis) to the axis setter
// as it is.

#include "Velt.Sensor.h"

constexpr TGUID TestFamily{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr TPropertyKey DeviceAxisKey(TAxisName Axis) { return TPropertyKey{TestFamily, 2u + Axis}; }

// One device axis: its reading goes to SetRotation as it is.
class TTestRotationAxis : public TAxisRotationSensor {
public:
    using TAxisRotationSensor::TAxisRotationSensor;
    void DataAdded(TSensorData& Data) override
    {
        if (Data.FPropertyKey == DeviceAxisKey(Axis()))
            FValueData = &Data;
        else
            TAxisRotationSensor::DataAdded(Data);
    }
    void DataChanged(TSensorData& Data) override
    {
        if (&Data == FValueData)
            SetRotation(Data.TimeStamp, static_cast<float>(Data.Value.AsDouble()));
        else
            TAxisRotationSensor::DataChanged(Data);
    }
    void Reset() override
    {
        TAxisRotationSensor::Reset();
        FValueData = nullptr;
    }

private:
    PSensorData FValueData = nullptr;
};

class TTestPositionAxis : public TAxisPositionSensor {
public:
    using TAxisPositionSensor::TAxisPositionSensor;
    void DataAdded(TSensorData& Data) override
    {
        if (Data.FPropertyKey == DeviceAxisKey(Axis()))
            FValueData = &Data;
        else
            TAxisPositionSensor::DataAdded(Data);
    }
    void DataChanged(TSensorData& Data) override
    {
        if (&Data == FValueData)
            SetPosition(Data.TimeStamp, Data.Value.AsDouble());
        else
            TAxisPositionSensor::DataChanged(Data);
    }

private:
    PSensorData FValueData = nullptr;
};
