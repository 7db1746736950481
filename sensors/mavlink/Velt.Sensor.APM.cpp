/*
 * Extends the MAVLink data source with two readings chosen by the APM sensor set: the radio link
 * quality and the dynamic air pressure. Dialect events arrive either through an event proxy, via a
 * TListener subscribed to it, or through the protocol's own slots. Both paths go through a shared
 * TSlotGuard whose Source StopForDataSet clears under its lock, so a handler never runs on a
 * source that is being torn down. State, initial values and stream rates combine the base class's
 * results with those of the two roles.
 */
#include "Velt.Sensor.APM.h"

#include <algorithm>

namespace {

// Differential pressure uses the same key as the base class's DiffPressureChanged (Mechanical 6),
// and radio quality the same Capacity 2 key and 0..100 range as the base class's capacity
// readings.
constexpr TPropertyKey DifferentialPressureKey{SensorFamilyMechanical, 6};
constexpr TPropertyKey CapacityKey{SensorFamilyCapacity, 2};
constexpr TMAVDataStream Extra2 = 11, Extra3 = 12;

} // namespace

float RadioLinkQuality(const TAPMRadioMsg& Radio) noexcept
{
    // The weaker side decides: RSSI 200 and remote RSSI 153 give 153 * 100 / 255 = 60, and 0 on
    // either side gives 0.
    return static_cast<float>(std::min(Radio.RSSI, Radio.RemoteRSSI) * 100.0 / 255.0);
}

// Hears the dialect's proxy for a source, through the source's guard.
class TAPMSensorDataSource::TListener final : public IAPMEvent {
public:
    explicit TListener(std::shared_ptr<TSlotGuard> Guard) : FGuard(std::move(Guard)) {}
    void DynamicAirPressureChanged(TAPMProtocol&) override { Call(apmsDynamicAirPressure, &TAPMSensorDataSource::DynamicAirPressureChanged); }
    void RadioChanged(TAPMProtocol&) override { Call(apmsRadio, &TAPMSensorDataSource::RadioChanged); }

private:
    void Call(TAPMSensor Sensor, void (TAPMSensorDataSource::*Handler)())
    {
        // The lock keeps StopForDataSet from clearing Source while a handler runs, and the sensor
        // check drops events for roles this source does not carry.
        const std::lock_guard lock(FGuard->Lock);
        if (FGuard->Source && FGuard->Source->FAPMSensors.Contains(Sensor))
            (FGuard->Source->*Handler)();
    }
    std::shared_ptr<TSlotGuard> FGuard;
};

TAPMSensorDataSource::TAPMSensorDataSource(TSensorDataSet& DataSet, const TGUID& SensorCategory, const TGUID& SensorType,
                                           const TGUID& SensorID, TMAVSensors MAVLinkSensors, TAPMSensors APMSensors,
                                           TAPMProtocol& APM, TMAVLinkEventProxy* EventProxy, TAPMEventProxy* APMEventProxy)
    : TMAVLinkSensorDataSource(DataSet, SensorCategory, SensorType, SensorID, MAVLinkSensors, APM, EventProxy), FAPM(APM),
      FAPMSensors(APMSensors), FAPMEventProxy(APMEventProxy)
{
    // Source is set before any subscription or slot assignment, so the very first event already
    // finds the source.
    FGuard->Source = this;
    if (FAPMEventProxy) {
        FListener = std::make_shared<TListener>(FGuard);
        FAPMEventProxy->Subscribe(FListener);
        return;
    }
    // Direct slots hold the guard by shared pointer rather than the source, so a slot fired after
    // StopForDataSet finds Source null and does nothing.
    const auto through = [Guard = FGuard](void (TAPMSensorDataSource::*Handler)()) {
        return [Guard, Handler](TAPMProtocol&) {
            const std::lock_guard lock(Guard->Lock);
            if (Guard->Source)
                (Guard->Source->*Handler)();
        };
    };
    // Without a proxy, one slot each: the role that follows the pressure or the radio sets it.
    if (FAPMSensors.Contains(apmsDynamicAirPressure))
        FAPM.OnDynamicAirPressureChanged = through(&TAPMSensorDataSource::DynamicAirPressureChanged);
    if (FAPMSensors.Contains(apmsRadio))
        FAPM.OnRadioChanged = through(&TAPMSensorDataSource::RadioChanged);
}

TAPMSensorDataSource::~TAPMSensorDataSource()
{
    StopForDataSet();
}

void TAPMSensorDataSource::StopForDataSet() noexcept
{
    // Base events stop first, then the proxy subscription; clearing Source under the lock waits
    // for a handler already running and turns away any later one.
    StopEvents();
    if (FAPMEventProxy)
        FAPMEventProxy->UnSubscribe(FListener);
    const std::lock_guard lock(FGuard->Lock);
    FGuard->Source = nullptr;
}

void TAPMSensorDataSource::InitializeData(TSensorDataDataList& List)
{
    // Base readings first, then the APM ones, all with one shared time stamp.
    TMAVLinkSensorDataSource::InitializeData(List);
    const TTimeStamp now = CurrentTimeStamp();
    const auto put = [&](const TPropertyKey& K, const TVariant& Value, const TPropertyKey& SubKey = NullPropertyKey) {
        DataSet().UpdateSensorData(List, K, SubKey, Value, now);
    };
    // The current values, as the handlers would publish them.
    if (FAPMSensors.Contains(apmsDynamicAirPressure) && AirSpeedEnabled())
        put(DifferentialPressureKey, TVariant(static_cast<double>(FAPM.DynamicAirPressure())));
    if (FAPMSensors.Contains(apmsRadio)) {
        put(TPropertyKey{SensorFamilyCapacity, 3}, TVariant(std::int32_t{1}));
        put(SENSOR_PROPERTY_RANGE_MINIMUM, TVariant(std::int32_t{0}), CapacityKey);
        put(SENSOR_PROPERTY_RANGE_MAXIMUM, TVariant(std::int32_t{100}), CapacityKey);
        const float quality = RadioLinkQuality(FAPM.Radio());
        // The same threshold as RadioChanged: a quality of 1% or less counts as no data, e.g. both
        // RSSIs at 2 give 0.78%.
        FRadioState = quality <= 1.0f ? SENSOR_STATE_NO_DATA : SENSOR_STATE_READY;
        put(CapacityKey, TVariant(static_cast<double>(quality)));
    }
}

std::uint32_t TAPMSensorDataSource::GetState() const
{
    const std::uint32_t state = TMAVLinkSensorDataSource::GetState();
    // Only a healthy device lets the roles decide, and the pressure role takes precedence over the
    // radio role when a source carries both.
    if (FAPM.DeviceStatus() != dsOk)
        return state;
    if (FAPMSensors.Contains(apmsDynamicAirPressure))
        return AirSpeedEnabled() ? SENSOR_STATE_READY : SENSOR_STATE_ACCESS_DENIED;
    if (FAPMSensors.Contains(apmsRadio))
        return FRadioState;
    return state;
}

void TAPMSensorDataSource::RequestUpdateRate(std::int32_t Rate)
{
    TMAVLinkSensorDataSource::RequestUpdateRate(Rate);
    // As with the base streams, each dialect stream is raised to the requested rate but never
    // lowered, so other sources sharing it keep their rate.
    const auto raise = [&](TMAVDataStream Stream) { FAPM.SetUpdateRate(Stream, std::max(FAPM.GetUpdateRate(Stream), Rate)); };
    if (FAPMSensors.Contains(apmsDynamicAirPressure))
        raise(Extra2);
    if (FAPMSensors.Contains(apmsRadio))
        raise(Extra3);
}

std::int32_t TAPMSensorDataSource::GetMaxUpdateRate() const
{
    std::int32_t rate = TMAVLinkSensorDataSource::GetMaxUpdateRate();
    if (FAPMSensors.Contains(apmsDynamicAirPressure))
        rate = std::max(rate, FAPM.GetUpdateRate(Extra2));
    if (FAPMSensors.Contains(apmsRadio))
        rate = std::max(rate, FAPM.GetUpdateRate(Extra3));
    return rate;
}

void TAPMSensorDataSource::DynamicAirPressureChanged()
{
    if (AirSpeedEnabled())
        Publish(DifferentialPressureKey, TVariant(static_cast<double>(FAPM.DynamicAirPressure())), CurrentTimeStamp());
}

void TAPMSensorDataSource::RadioChanged()
{
    // Recomputes FRadioState with the same rule as InitializeData so GetState and the published
    // value agree; the state goes out before the quality.
    const float quality = RadioLinkQuality(FAPM.Radio());
    FRadioState = quality <= 1.0f ? SENSOR_STATE_NO_DATA : SENSOR_STATE_READY;
    UpdateState(FRadioState);
    Publish(CapacityKey, TVariant(static_cast<double>(quality)), CurrentTimeStamp());
}
