// Telemetry updates on one thread while other threads read the sensors and the data set: handlers run
// inside the data set's exclusive lock and may read it again; the sensors' short locks never nest.

#include "TestAxes.h"
#include "Velt.Sensor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(SensorThreads, UpdatesOnOneThreadAndReadersOnOthers)
{
    TSensorDataSet dataSet;
    const TCoordinatesSystem axes{csRightHanded, {XAxis, 1}, {YAxis, 1}, {ZAxis, 1}};
    auto& position = MakeSensor<T3AxisPositionSensor>(dataSet, axes, axes, AxisSensorFactory<TTestPositionAxis>());
    std::atomic<int> events{0};
    double seenInHandler = 0;
    position.OnPositionChanged = [&](TCustomSensor&, TTimeStamp, std::int64_t) {
        ++events;
        // A handler reads the data set it is called from, inside its exclusive lock.
        seenInHandler = dataSet.GetDataValue(DeviceAxisKey(ZAxis)).AsDouble();
    };

    constexpr int Rounds = 2000;
    std::atomic<bool> done{false};
    std::thread telemetry([&] {
        for (int i = 1; i <= Rounds; ++i) {
            TSensorDataTransaction transaction(dataSet, 1000u + static_cast<TTimeStamp>(i));
            for (TAxisName axis : {XAxis, YAxis, ZAxis})
                transaction.Update(DeviceAxisKey(axis), NullPropertyKey, TVariant(i * 10.0 + static_cast<int>(axis)));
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
            dataSet.GetDataValue(DeviceAxisKey(YAxis));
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
