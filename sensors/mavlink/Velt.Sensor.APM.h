#pragma once
// The data source the application creates for every telemetry role: the MAVLink source on the
// autopilot's own protocol, adding the radio link quality and the dynamic air pressure, and naming the
// modes after each vehicle type's own. The attitude estimator's state that the autopilot also sends (gyro
// drift estimates, error averages) is not the attitude: it is kept by the protocol and published under no
// reading, so that the attitude and rates the sensors show stay those of the vehicle.

#include "Velt.Sensor.Providers.h"
#include "Velt.MAVLink.APM.Event.h"
#include "Velt.MAVLink.APM.h"
#include "Velt.Sensor.MAVLink.h"

#include <memory>

enum TAPMSensor : std::uint8_t { apmsDynamicAirPressure, apmsRadio };
using TAPMSensors = TEnumSet<TAPMSensor, std::uint8_t>;


// Radio link quality in percent: the weaker end of the link, out of the radios' 0..255 scale.
float RadioLinkQuality(const TAPMRadioMsg& Radio) noexcept;

class TAPMSensorDataSource : public TMAVLinkSensorDataSource {
public:
    TAPMSensorDataSource(TSensorDataSet& DataSet, const TGUID& SensorCategory, const TGUID& SensorType, const TGUID& SensorID,
                         TMAVSensors MAVLinkSensors, TAPMSensors APMSensors, TAPMProtocol& APM, TMAVLinkEventProxy* EventProxy,
                         TAPMEventProxy* APMEventProxy = nullptr);
    ~TAPMSensorDataSource() override;

    void InitializeData(TSensorDataDataList& List) override;
    std::uint32_t GetState() const override;
    TGUID GetProviderID() override { return APMProviderID; }

    TAPMProtocol& APM() const noexcept { return FAPM; }
    TAPMSensors APMSensors() const noexcept { return FAPMSensors; }

protected:
    void RequestUpdateRate(std::int32_t Rate) override;
    std::int32_t GetMaxUpdateRate() const override;
    void StopForDataSet() noexcept override;

private:
    // The protocol's dialect slots, or the dialect's proxy, call through it, so that none reaches a source
    // that is going.
    struct TSlotGuard {
        std::mutex Lock;
        TAPMSensorDataSource* Source = nullptr;
    };
    class TListener;
    void DynamicAirPressureChanged();
    void RadioChanged();

    TAPMProtocol& FAPM;
    const TAPMSensors FAPMSensors;
    std::shared_ptr<TSlotGuard> FGuard = std::make_shared<TSlotGuard>();
    TAPMEventProxy* FAPMEventProxy;
    std::shared_ptr<IAPMEvent> FListener;   // subscribed to FAPMEventProxy
    std::atomic<std::uint32_t> FRadioState{SENSOR_STATE_NO_DATA};
};
