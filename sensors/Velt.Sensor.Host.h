#pragma once
// The data source over a sensor attached to the ground station itself (an inclinometer, a GPS receiver, a
// barometer), reached through the host-sensor layer and named by its persistent ID. Readings keep the
// layer's property keys, so the device sensors read them as they read any other source's. The sensor's
// own events fill the data set; for each event kind the sensor does not raise, a poller thread of the
// source's own polls it instead.
//
// Events arrive on the provider's threads, polls on the poller thread and InitializeData on the thread
// that connects the data set. They reach the source through a guard that the destructor detaches, and the
// poller is joined by Disconnect and the destructor: neither can reach a destroyed source. Do not call
// Disconnect or destroy the source from a handler that runs on the poller thread.

#include "Velt.Sensor.Providers.h"
#include "Platform.HostSensors.h"
#include "Velt.Sensor.h"

#include <functional>
#include <memory>
#include <mutex>

// The provider ID of this source: the one stored configurations name, kept from the platform sensor
// interface (Windows) that the recordings were first made with.

// The event kinds a sensor raises itself: a set of bits.
enum THostSensorDataSourceEventKind : std::uint8_t { esProperty = 0, esData = 1, esState = 2 };
using THostSensorDataSourceEventSupport = std::uint8_t;
constexpr THostSensorDataSourceEventSupport EventSupportBit(THostSensorDataSourceEventKind Kind) noexcept
{
    return static_cast<THostSensorDataSourceEventSupport>(1u << Kind);
}
constexpr THostSensorDataSourceEventSupport AllEventSupport = 0b111;

class THostSensorDataSourceGuard;
class THostSensorDataSourcePollerThread;

class THostSensorDataSource : public TCustomSensorDataSource {
public:
    // Provider: the host-sensor manager, or a simulated provider in tests.
    THostSensorDataSource(TSensorDataSet& DataSet, const TGUID& SensorID, std::shared_ptr<IHostSensorProvider> Provider);
    ~THostSensorDataSource() override;

    // ---- Data source ----
    void InitializeData(TSensorDataDataList& List) override;
    HRESULT Connect() override;
    HRESULT Disconnect() override;
    std::int32_t GetReportInterval() override;   // the data set's reading; 0 when absent
    std::string GetName() override;               // the friendly name, or the class name
    TGUID GetSensorCategory() override;           // the data set's own reading
    TGUID GetSensorType() override;               // the data set's own reading
    TGUID GetSensorID() override { return FSensorID; }
    TGUID GetProviderID() override { return HostSensorProviderID; }
    void SetReportInterval(std::int32_t Milliseconds) override;

    // Milliseconds between polls for a report interval in milliseconds; 0 for none (a negative interval).
    static std::int32_t PollInterval(std::int32_t ReportInterval) noexcept;
    static constexpr std::int32_t DefaultPollInterval = 100, LeastPollInterval = 10;

    THostSensorDataSourceEventSupport SupportedEvents() const;
    bool HasPoller() const;
    // Told of the interval each start of the poller's timer uses, on the thread that starts it. For tests:
    // set it before Connect.
    std::function<void(std::int32_t IntervalMs)> OnPollerTimerStarted;

    // ---- Events, through the guard ----
    void SensorDataUpdated(IHostSensor& Sensor, const THostDataReport& Report);
    void SensorStateChanged(IHostSensor& Sensor, THostSensorState State);
    void SensorPropertyChanged(IHostSensor& Sensor, const THostValueList& Values);
    void SensorLeft(const TGUID& SensorID);
    void SensorEntered(const std::shared_ptr<IHostSensor>& Sensor, THostSensorState State);

    // ---- Poller, on its thread ----
    // Polls what the sensor does not raise; the interval to wait before the next time, 0 for none.
    std::int32_t ProcessPollTimer();

protected:
    // Disconnects, joins the poller and detaches from the provider's events: nothing reaches the source
    // afterwards. A derived source calls it first in its destructor, so that no poll or event finds the
    // object half destroyed.
    void StopEvents() noexcept;
    void StopForDataSet() noexcept override { StopEvents(); }

private:
    std::shared_ptr<IHostSensor> Sensor() const;
    bool Reporting();
    void UpdateState(std::uint32_t State);
    HRESULT QueryEventSupport(IHostSensor& Sensor, THostSensorDataSourceEventSupport& Supported);
    HRESULT SubscribeEvents(IHostSensor& Sensor, THostSensorDataSourceEventSupport Supported);
    void StartPoller();
    void StopPoller();
    void PollSensor();
    void PollState(IHostSensor& Sensor);
    // GetData, then the report or the log line its result calls for.
    // OnlyChanges: published only when a value differs from the data set's.
    void ReadData(IHostSensor& Sensor, bool OnlyChanges = false);
    void PublishReport(const THostDataReport& Report, bool OnlyChanges = false);
    void PublishProperties(IHostSensor& Sensor, bool OnlyChanges = false);
    bool AnyChanged(const THostValueList& Values);
    void PublishValues(TSensorDataDataList& List, TTimeStamp TimeStamp, const THostValueList& Values);
    void PublishValue(TSensorDataDataList& List, TTimeStamp TimeStamp, const THostKeyValue& Value,
                      const THostKeyValue* Element);

    const std::shared_ptr<IHostSensorProvider> FProvider;
    const TGUID FSensorID;
    std::shared_ptr<THostSensorDataSourceGuard> FGuard;

    mutable std::mutex FLock;   // the fields below; never held while calling the data set or a sensor
    std::shared_ptr<IHostSensor> FSensor;
    bool FConnected = false;
    THostSensorDataSourceEventSupport FSupportedEvent = 0;
    TTimeStamp FLastTimeStamp = 0;       // of the previous data report, sensor clock
    std::int64_t FTimeStampOffset = 0;   // sensor clock to ground clock
    std::unique_ptr<THostSensorDataSourcePollerThread> FPoller;
};
