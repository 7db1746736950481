// Telemetry updates on one thread while other threads read the sensors and the data set: handlers run
// inside the data set's exclusive lock and may read it again; the sensors' short locks never nest.

#include "Velt.Sensor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr TGUID TestFamily{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr TPropertyKey AxisKey(TAxisName Axis) { return TPropertyKey{TestFamily, 2u + Axis}; }

// A device axis whose reading goes to SetPosition as it is.
class TPositionAxis : public TAxisPositionSensor {
public:
    using TAxisPositionSensor::TAxisPositionSensor;
    void DataAdded(TSensorData& Data) override
    {
        if (Data.FPropertyKey == AxisKey(Axis()))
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

} // namespace

TEST(SensorThreads, UpdatesOnOneThreadAndReadersOnOthers)
{
    TSensorDataSet dataSet;
    const TCoordinatesSystem axes{csRightHanded, {XAxis, 1}, {YAxis, 1}, {ZAxis, 1}};
    auto& position = MakeSensor<T3AxisPositionSensor>(dataSet, axes, axes, AxisSensorFactory<TPositionAxis>());
    std::atomic<int> events{0};
    double seenInHandler = 0;
    position.OnPositionChanged = [&](TCustomSensor&, TTimeStamp, std::int64_t) {
        ++events;
        // A handler reads the data set it is called from, inside its exclusive lock.
        seenInHandler = dataSet.GetDataValue(AxisKey(ZAxis)).AsDouble();
    };

    constexpr int Rounds = 2000;
    std::atomic<bool> done{false};
    std::thread telemetry([&] {
        for (int i = 1; i <= Rounds; ++i) {
            TSensorDataTransaction transaction(dataSet, 1000u + static_cast<TTimeStamp>(i));
            for (TAxisName axis : {XAxis, YAxis, ZAxis})
                transaction.Update(AxisKey(axis), NullPropertyKey, TVariant(i * 10.0 + static_cast<int>(axis)));
        }
        done = true;
    });
    auto reader = [&] {
        double last = 0;
        while (!done) {
            const double x = position.XPosition();
            EXPECT_GE(x, last);   // values only grow
            last = x;
            position.Look();
            dataSet.GetDataValue(AxisKey(YAxis));
            dataSet.LastTimeStamp();
            dataSet.State();
            dataSet.Name();
        }
    };
    std::thread ui(reader), render(reader);
    telemetry.join();
    ui.join();
    render.join();

    EXPECT_EQ(events, Rounds);
    EXPECT_DOUBLE_EQ(position.XPosition(), Rounds * 10.0);
    EXPECT_DOUBLE_EQ(position.ZPosition(), Rounds * 10.0 + 2);
    EXPECT_DOUBLE_EQ(seenInHandler, Rounds * 10.0 + 2);
    EXPECT_EQ(dataSet.LastTimeStamp(), 1000u + Rounds);
}
