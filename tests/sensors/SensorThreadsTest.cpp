// Telemetry updates on one thread while other threads read the sensors and the data set: handlers run
// inside the data set's exclusive lock and may read it again; the sensors' short locks never nest.

#include "TestAxes.h"
#include "TempFolder.h"
#include "Velt.Sensor.Persistent.h"
#include "Velt.Sensor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(SensorThreads, ARecordingCountsItsChangesWhileThePusherWritesTheFile)
{
    // The pusher writes the buffered samples, the new data types and the properties every half second while
    // the telemetry thread counts changes into those properties: past two pushes, every count is exact.
    TempFolder folder;
    const std::string file = folder / "pushed.sensor";
    constexpr TPropertyKey Key{{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}}, 2};
    constexpr TTimeStamp Start = 134000000000000000ull;
    int changes = 0;
    {
        TPersistentSensorDataSet dataSet;
        dataSet.SetSensorISamplesInterval(600'000'000);   // one snapshot: every later update is a change
        dataSet.UpdateSensorData(Key, NullPropertyKey, TVariant(0.0), Start);
        ASSERT_EQ(dataSet.StartRecording(file), S_OK);
        std::thread telemetry([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
            for (int i = 1; std::chrono::steady_clock::now() < until; ++i, ++changes) {
                // Now and then a reading not seen before: the pusher then writes the properties too.
                const TPropertyKey key{Key.fmtid, Key.pid + static_cast<std::uint32_t>(i / 50)};
                dataSet.UpdateSensorData(key, NullPropertyKey, TVariant(i * 1.0), Start + static_cast<TTimeStamp>(i) * 10'000);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        telemetry.join();
        ASSERT_EQ(dataSet.StopRecording(), S_OK);
    }
    const std::unique_ptr<TSensorCatalog> catalog = TSensorCatalog::Open(file);
    catalog->OpenCatalog(0);
    ASSERT_EQ(catalog->LoadCatalog(), S_OK);
    ASSERT_EQ(catalog->LoadRecording(), S_OK);
    EXPECT_TRUE(catalog->Recovery().Closed);
    EXPECT_EQ(catalog->Properties().PSamplesCount, static_cast<std::uint32_t>(changes));
}
