// Live telemetry end to end: MAVLink frames cut from a byte buffer, checked, decoded into the vehicle state,
// and published by a data source for every role into its data set, whose sensors raise their change
// events. The frames are a simulated flight's, so that values change as they do in the air.

#include "FakeVehicle.h"
#include "SimFlight.h"
#include "Velt.Sensor.Device.h"
#include "Velt.Sensor.MAVLink.h"

#include <benchmark/benchmark.h>

namespace {

class TBenchProtocol : public TMAVLinkProtocol {
public:
    TBenchProtocol() : TMAVLinkProtocol(nullptr) {}
    ~TBenchProtocol() override { Shutdown(); }
    // Cuts and handles every frame of Bytes, as the client thread does.
    void Feed(const std::vector<std::uint8_t>& Bytes)
    {
        size_t at = 0;
        while (at < Bytes.size()) {
            TBuffer rest;
            rest.Assign(Bytes.data() + at, static_cast<std::int32_t>(Bytes.size() - at), false);
            TAnalyseResult result = arUndefined;
            int value = 1;
            DoAnalyseAnswer(nullptr, rest, result, value);
            if (result == arQuery) {
                TBuffer frame;
                frame.Assign(Bytes.data() + at, value, false);
                DoProcessMessage(frame);
            }
            at += static_cast<size_t>(std::max(value, 1));
        }
    }

protected:
    HRESULT DoSetupDevice() override { return S_FALSE; }
};

// Counts what its data set announces.
class TCountingSensor : public TCustomSensor {
public:
    TCountingSensor(TSensorDataSet& DataSet, std::int64_t& Count) : TCustomSensor(DataSet), FCount(Count) {}
    void DataChanged(TSensorData& Data) override
    {
        ++FCount;
        TCustomSensor::DataChanged(Data);
    }

private:
    std::int64_t& FCount;
};

// A minute of flight, ten rounds of every stream a second.
std::vector<std::uint8_t> FlightBytes(int& Frames)
{
    const TSimFlight flight;
    std::vector<std::uint8_t> bytes;
    std::uint8_t sequence = 0;
    Frames = 0;
    const auto add = [&](std::uint8_t MsgID, const std::vector<std::uint8_t>& Payload) {
        const auto f = FakeEncodeFrame({sequence++, 1, 1, MsgID, Payload});
        bytes.insert(bytes.end(), f.begin(), f.end());
        ++Frames;
    };
    for (int step = 0; step < 600; ++step) {
        TFakeTelemetry t = flight.At(step / 10.0);
        const auto ms = static_cast<std::uint32_t>(1000 + step * 100);
        t.Attitude.TimeBootMs = t.GlobalPosition.TimeBootMs = t.ScaledPressure.TimeBootMs = t.RCChannelsRaw.TimeBootMs = ms;
        t.RawIMU.TimeUSec = t.GPSRaw.TimeUSec = std::uint64_t{ms} * 1000;
        add(0, TFakeWriter().U32(0).U8(1).U8(3).U8(0x51).U8(4).U8(3).Take());
        add(1, FakeEncode(t.SysStatus));
        add(24, FakeEncode(t.GPSRaw));
        add(27, FakeEncode(t.RawIMU));
        add(29, FakeEncode(t.ScaledPressure));
        add(30, FakeEncode(t.Attitude));
        add(33, FakeEncode(t.GlobalPosition));
        add(35, FakeEncode(t.RCChannelsRaw));
        add(62, FakeEncode(t.NavControllerOutput));
        add(74, FakeEncode(t.VFRHud));
    }
    return bytes;
}

} // namespace

static void BM_FramesToRoleSensors(benchmark::State& state)
{
    int frames = 0;
    const std::vector<std::uint8_t> bytes = FlightBytes(frames);
    TBenchProtocol protocol;
    TMAVLinkEventProxy proxy(&protocol);
    std::int64_t changes = 0;
    struct TRole {
        TSensorDataSet DataSet;
        std::unique_ptr<TMAVLinkSensorDataSource> Source;
    };
    std::vector<std::unique_ptr<TRole>> roles;
    const TCoordinatesSystem axes{csRightHanded, {XAxis, 1}, {YAxis, 1}, {ZAxis, 1}};
    for (int flag = mavsLinearAcceleration; flag <= mavsLocalRSSI; ++flag) {
        auto role = std::make_unique<TRole>();
        MakeSensor<TCountingSensor>(role->DataSet, changes);
        switch (static_cast<TMAVSensor>(flag)) {
        case mavsAttitude: MakeSensor<TAttitudeSensor>(role->DataSet, axes, axes); break;
        case mavsGPS: MakeSensor<TGPSSensor>(role->DataSet); break;
        case mavsLinearAcceleration: MakeSensor<T3AxisAccelerometerSensor>(role->DataSet, axes, axes); break;
        case mavsAngularVelocity: MakeSensor<T3AxisGyrometerSensor>(role->DataSet, axes, axes); break;
        case mavsVoltage: MakeSensor<TVoltmeterSensor>(role->DataSet); break;
        case mavsGroundSpeed: MakeSensor<TSpeedometerSensor>(role->DataSet); break;
        case mavsPressure: MakeSensor<TAtmosphericPressureSensor>(role->DataSet); break;
        default: break;
        }
        role->Source = MakeDataSource<TMAVLinkSensorDataSource>(role->DataSet, TGUID{}, TGUID{}, TGUID{},
                                                                 TMAVSensors{static_cast<TMAVSensor>(flag)}, protocol, &proxy);
        roles.push_back(std::move(role));
    }
    for (auto _ : state) {
        protocol.InitializeConnection();   // each pass a new connection, so that the clocks never run back
        protocol.Feed(bytes);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["changes/frame"] = static_cast<double>(changes) / static_cast<double>(state.iterations() * frames);
    roles.clear();
}
BENCHMARK(BM_FramesToRoleSensors)->Unit(benchmark::kMillisecond);
