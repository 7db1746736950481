// Sensor data sets: UpdateSensorData with an unchanged value (the common case at stream rates: the
// vehicle repeats most readings), and with a changed value fanned out to four thermometers, each
// converting it, storing it under its lock and raising its event.

#include "Velt.Sensor.Device.h"

#include <benchmark/benchmark.h>

namespace {

constexpr TPropertyKey Temperature{SensorFamilyEnvironment, 2};

// A data set with the readings a live source keeps, so that lookups search a list of realistic size.
void Populate(TSensorDataSet& DataSet)
{
    for (std::uint32_t pid = 2; pid < 40; ++pid)
        DataSet.UpdateSensorData(TPropertyKey{SensorFamilyMotion, pid}, NullPropertyKey, TVariant(1.0 * pid), 1);
}

} // namespace

static void BM_UpdateUnchanged(benchmark::State& state)
{
    TSensorDataSet dataSet;
    Populate(dataSet);
    dataSet.UpdateSensorData(Temperature, NullPropertyKey, TVariant(21.5f), 1);
    TTimeStamp time = 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(dataSet.UpdateSensorData(Temperature, NullPropertyKey, TVariant(21.5f), ++time));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateUnchanged);

static void BM_UpdateChangedToFourSensors(benchmark::State& state)
{
    TSensorDataSet dataSet;
    std::int64_t events = 0;
    for (int i = 0; i < 4; ++i)
        MakeSensor<TThermometerSensor>(dataSet).OnTemperatureChanged = [&events](TCustomSensor&, TTimeStamp) { ++events; };
    Populate(dataSet);
    TTimeStamp time = 1;
    float value = 0;
    for (auto _ : state) {
        value += 0.25f;
        benchmark::DoNotOptimize(dataSet.UpdateSensorData(Temperature, NullPropertyKey, TVariant(value), ++time));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["events/update"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UpdateChangedToFourSensors);
