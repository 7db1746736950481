/*
 * Binds one host sensor, found by its ID through a provider, to a sensor data set. Connect fetches
 * the sensor and asks which of data, state and property events it raises. It subscribes to those
 * kinds and starts a poller thread for the rest; Disconnect undoes both. Provider and sensor
 * events pass through a guard that holds a pointer to the source under a recursive lock, so
 * detaching the guard stops them. Polls come from a one-shot timer that ProcessPollTimer rearms
 * with an interval derived from the data set's report interval, and both paths end in data set
 * updates inside a transaction.
 */
#include "Velt.Sensor.Host.h"

#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>

// ---------------------------------------------------------------------------------------------------
// The guard: events reach the source through it, so that none arrives once the source is going.

class THostSensorDataSourceGuard final : public IHostSensorEvents, public IHostSensorManagerEvents {
public:
    explicit THostSensorDataSourceGuard(THostSensorDataSource& Source) : FSource(&Source) {}

    // No event reaches the source after this returns; one under way finishes first.
    void Detach()
    {
        // Taking the lock that Forward holds makes Detach wait until an event being forwarded on
        // another thread has returned. On the handler's own thread, the recursive lock lets it
        // through.
        const std::lock_guard guard(FLock);
        // Once this is null, Forward drops every later event, even though a provider or sensor may
        // still hold the guard.
        FSource = nullptr;
    }

    // Each handler captures its arguments by reference and runs synchronously inside Forward, so
    // the lambda never outlives the call.
    void OnDataUpdated(IHostSensor& Sensor, const THostDataReport& Report) override
    {
        Forward([&](THostSensorDataSource& s) { s.SensorDataUpdated(Sensor, Report); });
    }
    void OnStateChanged(IHostSensor& Sensor, THostSensorState State) override
    {
        Forward([&](THostSensorDataSource& s) { s.SensorStateChanged(Sensor, State); });
    }
    void OnPropertyChanged(IHostSensor& Sensor, const THostValueList& Values) override
    {
        Forward([&](THostSensorDataSource& s) { s.SensorPropertyChanged(Sensor, Values); });
    }
    void OnLeave(const TGUID& SensorID) override
    {
        Forward([&](THostSensorDataSource& s) { s.SensorLeft(SensorID); });
    }
    void OnSensorEnter(const std::shared_ptr<IHostSensor>& Sensor, THostSensorState State) override
    {
        Forward([&](THostSensorDataSource& s) { s.SensorEntered(Sensor, State); });
    }

private:
    template <class TCall>
    void Forward(const TCall& Call)
    {
        // Recursive: a handler may make the sensor raise another event on the same thread.
        const std::lock_guard guard(FLock);
        // A null FSource means Detach has run, and the event is dropped silently.
        if (FSource)
            Call(*FSource);
    }

    std::recursive_mutex FLock;
    THostSensorDataSource* FSource;
};

// ---------------------------------------------------------------------------------------------------
// The poller: a one-shot timer on a thread of its own. The timer stops before each processing and starts
// again with the interval the processing returns when that is above 0.

class THostSensorDataSourcePollerThread final : public TObject {
public:
    explicit THostSensorDataSourcePollerThread(THostSensorDataSource& Source) : FSource(Source) {}
    ~THostSensorDataSourcePollerThread() override { Terminate(); }
    THostSensorDataSourcePollerThread(const THostSensorDataSourcePollerThread&) = delete;
    THostSensorDataSourcePollerThread& operator=(const THostSensorDataSourcePollerThread&) = delete;

    // Arms the single timer and replaces any due time already set, so of two calls only the later
    // counts. It is called by StartPoller on the connecting thread and by Execute after each
    // processing.
    void StartTimer(std::int32_t IntervalMs)
    {
        const std::int32_t interval = IntervalMs > 0 ? IntervalMs : 1;   // 0 uses 1 ms
        {
            const std::lock_guard guard(FLock);
            // After Terminate no due time is set again, so a processing that ends during shutdown
            // cannot rearm the timer.
            if (FTerminated)
                return;
            FDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval);
        }
        // Wakes Execute so it waits again against the new due time, which may be earlier than the
        // one it sleeps on.
        FWake.notify_all();
        // The callback runs outside FLock, on whichever thread armed the timer.
        if (FSource.OnPollerTimerStarted)
            FSource.OnPollerTimerStarted(interval);
    }

    // Waits for a processing under way; not from the thread itself.
    void Terminate()
    {
        {
            const std::lock_guard guard(FLock);
            // Clearing FDue together with the flag keeps anything from firing before Execute sees
            // the flag.
            FTerminated = true;
            FDue.reset();
        }
        FWake.notify_all();
        // The destructor calls Terminate too; on a second call the thread is already joined and no
        // longer joinable.
        if (FThread.joinable())
            FThread.join();
    }

private:
    // Every wake rechecks FTerminated and FDue, so a spurious wakeup or an early notify just loops
    // again.
    void Execute()
    {
        std::unique_lock lock(FLock);
        while (!FTerminated) {
            if (!FDue)
                FWake.wait(lock);
            else if (std::chrono::steady_clock::now() < *FDue)
                FWake.wait_until(lock, *FDue);
            else {
                // Clearing FDue before processing makes the timer one-shot. Without a new
                // StartTimer, the loop waits with no due time until Terminate.
                FDue.reset();
                // Processing runs unlocked, so StartTimer and Terminate from other threads do not
                // wait for a poll.
                lock.unlock();
                const std::int32_t next = ProcessTimer();
                // A result of 0 leaves the timer stopped. For example, a negative report interval
                // gives PollInterval 0 and ends polling after this run.
                if (next > 0)
                    StartTimer(next);
                lock.lock();
            }
        }
    }

    // An escaping exception would end the thread through std::terminate. Here it is logged and
    // taken as 0, which stops the timer.
    std::int32_t ProcessTimer() noexcept
    {
        try {
            return FSource.ProcessPollTimer();
        } catch (...) {
            HandleException(*this, "ProcessTimer");
            return 0;
        }
    }

    THostSensorDataSource& FSource;
    std::mutex FLock;
    std::condition_variable FWake;
    std::optional<std::chrono::steady_clock::time_point> FDue;   // of the one timer; none while stopped
    bool FTerminated = false;
    // Members are built in declaration order, so FLock, FWake, FDue and FTerminated exist before
    // Execute runs.
    std::thread FThread{[this] { Execute(); }};   // last: starts once the rest is built
};

// ---------------------------------------------------------------------------------------------------
// Conversions

namespace {

TPropertyKey KeyOf(const THostPropertyKey& Key)
{
    return TPropertyKey{Key.fmtid, Key.pid};
}

// The VARTYPE each kind of value has where the readings come from; the log lines name it.
TVarType HostVarType(const THostValue& Value)
{
    // The table is indexed by Value.index(), so its entries must keep the order of THostValue's
    // alternatives.
    constexpr TVarType types[] = {varEmpty, varBoolean, varInt64, varUInt64, varDouble, varLPWStr, varUnknown};
    return types[Value.index()];
}

// The reading's value; none for an empty value (a reading must hold one) or a nested list.
std::optional<TVariant> ToVariant(const THostValue& Value)
{
    struct {
        std::optional<TVariant> operator()(std::monostate) const { return std::nullopt; }
        std::optional<TVariant> operator()(bool V) const { return TVariant(V); }
        std::optional<TVariant> operator()(std::int64_t V) const { return TVariant(V); }
        std::optional<TVariant> operator()(std::uint64_t V) const { return TVariant(V); }
        std::optional<TVariant> operator()(double V) const { return TVariant(V); }
        // Names and GUIDs are stored as OLE strings, as recordings hold them.
        std::optional<TVariant> operator()(const std::string& V) const { return TVariant::String(varOleStr, V); }
        // A nested list is no value of its own; AnyValue passes its elements as sub-keyed
        // readings.
        std::optional<TVariant> operator()(const THostValueList&) const { return std::nullopt; }
    } convert;
    return std::visit(convert, Value);
}

// For example, data and state support give DataUpdated plus StateChanged. A 0 gives an empty set,
// which Connect never sends.
THostSensorEventSet HostEvents(THostSensorDataSourceEventSupport Supported)
{
    THostSensorEventSet kinds = 0;
    if (Supported & EventSupportBit(esData))
        kinds |= HostEventBit(THostSensorEvent::DataUpdated);
    if (Supported & EventSupportBit(esState))
        kinds |= HostEventBit(THostSensorEvent::StateChanged);
    if (Supported & EventSupportBit(esProperty))
        kinds |= HostEventBit(THostSensorEvent::PropertyChanged);
    return kinds;
}

// Calls Visit(Value, Element) for each value of Values, or for each element of a value's nested list (a
// reading with sub-keys), until Visit answers true; whether it did.
template <class TVisit>
bool AnyValue(const THostValueList& Values, const TVisit& Visit)
{
    for (const THostKeyValue& value : Values) {
        // Only one level is expanded. An element that is itself a list reaches Visit whole, and
        // ToVariant rejects it.
        const auto* elements = std::get_if<THostValueList>(&value.Value);
        if (!elements) {
            if (Visit(value, nullptr))
                return true;
            continue;
        }
        for (const THostKeyValue& element : *elements)
            if (Visit(value, &element))
                return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Life cycle

THostSensorDataSource::THostSensorDataSource(TSensorDataSet& DataSet, const TGUID& SensorID,
                                             std::shared_ptr<IHostSensorProvider> Provider)
    : TCustomSensorDataSource(DataSet), FProvider(std::move(Provider)), FSensorID(SensorID),
      FGuard(std::make_shared<THostSensorDataSourceGuard>(*this))
{
    // The provider's enter and leave events flow through the guard from here on, even before
    // Connect.
    FProvider->SetEventSink(FGuard);
}

THostSensorDataSource::~THostSensorDataSource()
{
    StopEvents();
}

void THostSensorDataSource::StopEvents() noexcept
{
    // The qualified call runs this class's Disconnect, never a derived override, whether
    // StopEvents is reached from a destructor or from StopForDataSet. Disconnect also joins the
    // poller.
    THostSensorDataSource::Disconnect();
    // The provider keeps the guard weakly: it expires with it. Clearing the provider's sink here would
    // also take it from another source on the same provider.
    FGuard->Detach();
}

std::shared_ptr<IHostSensor> THostSensorDataSource::Sensor() const
{
    const std::lock_guard guard(FLock);
    // Returning a copy lets the caller keep the sensor alive and use it without FLock, even if
    // SensorLeft drops it meanwhile.
    return FSensor;
}

THostSensorDataSourceEventSupport THostSensorDataSource::SupportedEvents() const
{
    const std::lock_guard guard(FLock);
    return FSupportedEvent;
}

bool THostSensorDataSource::HasPoller() const
{
    const std::lock_guard guard(FLock);
    return FPoller != nullptr;
}

void THostSensorDataSource::UpdateState(std::uint32_t State)
{
    // The state is kept even while unlinked. The data set is written only when its state differs,
    // and the cast keeps the low 8 bits.
    FState = State;
    if (Linked() && FDataSet.State() != State)
        FDataSet.SetState(static_cast<std::uint8_t>(State));
}

bool THostSensorDataSource::Reporting()
{
    // A negative report interval means not reporting, so every event handler ignores events until
    // it changes.
    return Linked() && FDataSet.ReportInterval() >= 0;
}

// ---------------------------------------------------------------------------------------------------
// Connection

HRESULT THostSensorDataSource::Connect()
try {
    // A previous poller is stopped first, so it never polls the sensor being replaced.
    StopPoller();
    std::shared_ptr<IHostSensor> sensor;
    HRESULT result = FProvider->GetSensorByID(FSensorID, sensor);
    // A success with no sensor becomes E_HOSTSENSOR_NOT_FOUND, so a missing sensor always returns
    // a failure.
    if (Failed(result) || !sensor) {
        Trace(*this, TEventType::Warning, "Sensor %s not found", FSensorID.ToString());
        return Failed(result) ? result : E_HOSTSENSOR_NOT_FOUND;
    }
    {
        // The time stamp state is reset because the offset belongs to the previous sensor object's
        // clock.
        const std::lock_guard guard(FLock);
        FSensor = sensor;
        FConnected = true;
        FSupportedEvent = 0;
        FTimeStampOffset = 0;
        FLastTimeStamp = 0;
    }
    THostSensorState state = THostSensorState::NotAvailable;
    // A failed GetState leaves FState as it was.
    if (Succeeded(sensor->GetState(state)))
        FState = static_cast<std::uint32_t>(state);   // the data set takes it when it is refreshed

    THostSensorDataSourceEventSupport supported = 0;
    result = QueryEventSupport(*sensor, supported);
    // On this return the source stays connected with its sensor set, but has no poller and no
    // subscription.
    if (Failed(result))
        return result;
    {
        const std::lock_guard guard(FLock);
        FSupportedEvent = supported;
    }
    if (supported != 0) {
        result = SubscribeEvents(*sensor, supported);
        if (Failed(result))
            return result;
    }
    // Any kind the sensor does not raise is polled. For example, data support alone (0b010) polls
    // state and properties, and 0b111 starts no poller.
    if (supported != AllEventSupport)
        StartPoller();
    return result;
} catch (...) {
    return HandleException(*this, "Connect");
}

// The first failed query fails the whole call. Only the kinds the sensor answers yes for get their
// bit.
HRESULT THostSensorDataSource::QueryEventSupport(IHostSensor& Sensor, THostSensorDataSourceEventSupport& Supported)
{
    const struct {
        THostSensorEvent Event;
        THostSensorDataSourceEventKind Kind;
    } questions[] = {
        {THostSensorEvent::DataUpdated, esData},
        {THostSensorEvent::StateChanged, esState},
        {THostSensorEvent::PropertyChanged, esProperty},
    };
    Supported = 0;
    for (const auto& q : questions) {
        bool supported = false;
        const HRESULT result = Sensor.SupportsEvent(q.Event, supported);
        if (Failed(result))
            return result;
        if (supported)
            Supported |= EventSupportBit(q.Kind);
    }
    return S_OK;
}

HRESULT THostSensorDataSource::SubscribeEvents(IHostSensor& Sensor, THostSensorDataSourceEventSupport Supported)
{
    const HRESULT result = Sensor.SetEventInterest(HostEvents(Supported));
    // The sink is set only after the interest is accepted. The guard is passed rather than the
    // source, so a detached source hears nothing.
    return Failed(result) ? result : Sensor.SetEventSink(FGuard);
}

HRESULT THostSensorDataSource::Disconnect()
try {
    std::shared_ptr<IHostSensor> sensor;
    {
        const std::lock_guard guard(FLock);
        FSupportedEvent = 0;
        FConnected = false;
        // The sensor is taken out under the lock, and its sink is cleared afterwards without
        // FLock.
        sensor = std::move(FSensor);
        FSensor.reset();
    }
    StopPoller();
    // S_FALSE means there was no sensor, for example after SensorLeft or a second Disconnect.
    return sensor ? sensor->SetEventSink(nullptr) : S_FALSE;
} catch (...) {
    return HandleException(*this, "Disconnect");
}

// ---------------------------------------------------------------------------------------------------
// Poller

std::int32_t THostSensorDataSource::PollInterval(std::int32_t ReportInterval) noexcept
{
    // The report interval in milliseconds, as the sensor takes it: 0 names none, and a sensor asked for
    // "as fast as it can" (1 ms) is still read no more than a hundred times a second.
    if (ReportInterval < 0)
        return 0;
    if (ReportInterval == 0)
        return DefaultPollInterval;
    // For example, 0 gives 100, 1 gives 10, 250 gives 250 and -1 gives 0.
    return std::max(ReportInterval, LeastPollInterval);
}

void THostSensorDataSource::StartPoller()
{
    // The poller is built before FLock is taken, because its constructor starts the thread.
    auto poller = std::make_unique<THostSensorDataSourcePollerThread>(*this);
    THostSensorDataSourcePollerThread& started = *poller;
    {
        const std::lock_guard guard(FLock);
        FPoller = std::move(poller);
    }
    // A 0 from a negative report interval still fires once, after 1 ms, since StartTimer raises 0
    // to 1.
    started.StartTimer(PollInterval(FDataSet.ReportInterval()));
}

void THostSensorDataSource::StopPoller()
{
    std::unique_ptr<THostSensorDataSourcePollerThread> poller;
    {
        const std::lock_guard guard(FLock);
        poller = std::move(FPoller);
    }
    poller.reset();   // joins, without FLock: a poll under way takes it
}

std::int32_t THostSensorDataSource::ProcessPollTimer()
{
    // The interval is read before polling, so a change made during this poll shapes only the wait
    // after the next one.
    const std::int32_t next = PollInterval(FDataSet.ReportInterval());
    try {
        // A failed poll is logged, and polling goes on at the same interval.
        PollSensor();
    } catch (...) {
        HandleException(*this, "PollSensor");
    }
    return next;
}

void THostSensorDataSource::PollSensor()
{
    std::shared_ptr<IHostSensor> sensor;
    THostSensorDataSourceEventSupport supported = 0;
    {
        const std::lock_guard guard(FLock);
        // Both values are copied so the poll runs without the lock. A null sensor, after
        // SensorLeft or Disconnect, skips the poll.
        sensor = FSensor;
        supported = FSupportedEvent;
    }
    if (!sensor)
        return;
    // Each kind the sensor raises itself is left to its event handler.
    if (!(supported & EventSupportBit(esState)))
        PollState(*sensor);
    // A poll that finds what the data set holds is no transaction: its sensors hear nothing, and a recording
    // gets no empty transaction at every poll.
    if (!(supported & EventSupportBit(esData)))
        ReadData(*sensor, true);
    if (!(supported & EventSupportBit(esProperty)))
        PublishProperties(*sensor, true);
}

void THostSensorDataSource::PollState(IHostSensor& Sensor)
{
    THostValue value;
    // Only exact S_OK counts. S_FALSE, a failure, or a value that is not an unsigned 64-bit
    // integer leaves the state unchanged.
    if (Sensor.GetProperty(HostKeys::State, value) != S_OK)
        return;
    if (const auto* state = std::get_if<std::uint64_t>(&value))
        UpdateState(static_cast<std::uint32_t>(*state));
}

// ---------------------------------------------------------------------------------------------------
// Readings

void THostSensorDataSource::InitializeData(TSensorDataDataList& List)
{
    // Properties go into the caller's List first, then the current data, with no transaction of
    // their own.
    const std::shared_ptr<IHostSensor> sensor = Sensor();
    if (!sensor)
        return;
    THostValueList properties;
    if (Failed(sensor->GetProperties(properties)))
        Trace(*this, TEventType::Warning, "Failed to get sensor properties");
    else
        PublishValues(List, Now(), properties);
    ReadData(*sensor);
}

void THostSensorDataSource::ReadData(IHostSensor& Sensor, bool OnlyChanges)
{
    THostDataReport report;
    const HRESULT result = Sensor.GetData(report);
    // Only S_OK carries a report; S_FALSE means no data and logs nothing.
    if (result == E_ACCESSDENIED)
        Trace(*this, TEventType::Information, "Cannot get data from unauthorized sensor");
    else if (result == S_OK)
        PublishReport(report, OnlyChanges);
    else if (result != S_FALSE)
        Trace(*this, TEventType::Warning, "Failed to get sensor data");
}

void THostSensorDataSource::PublishReport(const THostDataReport& Report, bool OnlyChanges)
{
    TTimeStamp time = 0;
    {
        const std::lock_guard guard(FLock);
        // Every report is converted and advances FLastTimeStamp, even one then dropped as
        // unchanged, so the offset keeps following the sensor clock.
        time = ConvertTimeStamp(FLastTimeStamp, Report.TimeStamp, FTimeStampOffset);
        FLastTimeStamp = Report.TimeStamp;
    }
    if (OnlyChanges && !AnyChanged(Report.Values))
        return;
    // One transaction spans the whole report, stamped with the converted time.
    const TSensorDataTransaction transaction(FDataSet, time);
    PublishValues(transaction.List(), time, Report.Values);
}

void THostSensorDataSource::PublishProperties(IHostSensor& Sensor, bool OnlyChanges)
{
    THostValueList properties;
    if (Failed(Sensor.GetProperties(properties))) {
        Trace(*this, TEventType::Warning, "Failed to get sensor properties");
        return;
    }
    if (OnlyChanges && !AnyChanged(properties))
        return;
    // Properties carry no sensor time stamp and take the ground clock.
    const TTimeStamp now = Now();
    const TSensorDataTransaction transaction(FDataSet, now);
    PublishValues(transaction.List(), now, properties);
}

bool THostSensorDataSource::AnyChanged(const THostValueList& Values)
{
    // The search stops at the first changed value. A value ToVariant rejects is no change, but a
    // reading the data set has never held is one.
    return AnyValue(Values, [this](const THostKeyValue& Value, const THostKeyValue* Element) {
        const std::optional<TVariant> variant = ToVariant(Element ? Element->Value : Value.Value);
        if (!variant)
            return false;
        // An element is looked up under its parent's key, with its own key as the sub-key, just as
        // PublishValue stores it.
        const TVariant stored = FDataSet.GetDataValue(KeyOf(Value.Key), Element ? KeyOf(Element->Key) : NullPropertyKey);
        try {
            return stored.IsEmpty() || ValuesDiffer(stored, *variant);
        } catch (...) {
            return true;   // not comparable: the update tells what is wrong
        }
    });
}

void THostSensorDataSource::PublishValues(TSensorDataDataList& List, TTimeStamp TimeStamp, const THostValueList& Values)
{
    // Answering false every time makes AnyValue visit every value and element.
    AnyValue(Values, [&](const THostKeyValue& Value, const THostKeyValue* Element) {
        PublishValue(List, TimeStamp, Value, Element);
        return false;
    });
}

// Element: the element of Value's nested list to publish under Value's key, or null for Value itself.
void THostSensorDataSource::PublishValue(TSensorDataDataList& List, TTimeStamp TimeStamp, const THostKeyValue& Value,
                                         const THostKeyValue* Element)
{
    // For an element, the element's value is published under the parent's main key.
    const THostValue& value = Element ? Element->Value : Value.Value;
    // Each failure is logged and swallowed, so one bad value does not stop the rest of the list.
    try {
        const std::optional<TVariant> variant = ToVariant(value);
        if (variant)
            FDataSet.UpdateSensorData(List, KeyOf(Value.Key), Element ? KeyOf(Element->Key) : NullPropertyKey, *variant, TimeStamp);
        else if (Element)
            Trace(*this, TEventType::Information, "Unsupported property type #%d for Data \"%s\" / %d. SubKey = \"%s\" / %d",
                  HostVarType(value), Value.Key.fmtid.ToString(), Value.Key.pid, Element->Key.fmtid.ToString(), Element->Key.pid);
        else
            Trace(*this, TEventType::Information, "Unsupported property type #%d for Data \"%s\" / %d", HostVarType(value),
                  Value.Key.fmtid.ToString(), Value.Key.pid);
    } catch (...) {
        Trace(*this, TEventType::Warning, "UpdateSensorData exception for Data \"%s\" / %d (type #%d): %s", Value.Key.fmtid.ToString(),
              Value.Key.pid, HostVarType(value), ExceptionMessage(std::current_exception()));
    }
}

// ---------------------------------------------------------------------------------------------------
// Events

void THostSensorDataSource::SensorDataUpdated(IHostSensor& Sensor, const THostDataReport& Report)
try {
    // Events for another sensor ID are ignored, as is everything while the source is unlinked or
    // not reporting.
    if (Sensor.GetID() == FSensorID && Reporting())
        PublishReport(Report);
} catch (...) {
    HandleException(*this, "OnDataUpdated");
}

void THostSensorDataSource::SensorStateChanged(IHostSensor& Sensor, THostSensorState State)
try {
    if (Sensor.GetID() == FSensorID && Reporting())
        UpdateState(static_cast<std::uint32_t>(State));
} catch (...) {
    HandleException(*this, "OnStateChanged");
}

void THostSensorDataSource::SensorPropertyChanged(IHostSensor& Sensor, const THostValueList& Values)
try {
    if (Sensor.GetID() != FSensorID || !Reporting())
        return;
    const TTimeStamp now = Now();
    const TSensorDataTransaction transaction(FDataSet, now);
    PublishValues(transaction.List(), now, Values);
} catch (...) {
    HandleException(*this, "OnEvent");
}

void THostSensorDataSource::SensorLeft(const TGUID& SensorID)
try {
    if (SensorID != FSensorID || !Reporting())
        return;
    // FConnected stays true, so SensorEntered can adopt a new object with this ID, while polls
    // skip the null sensor meanwhile.
    UpdateState(SENSOR_STATE_NOT_AVAILABLE);
    std::shared_ptr<IHostSensor> gone;   // released after FLock
    const std::lock_guard guard(FLock);
    gone = std::move(FSensor);
} catch (...) {
    HandleException(*this, "OnLeave");
}

// The sensor is back as a new object: it takes the old one's place, with the same event subscription.
void THostSensorDataSource::SensorEntered(const std::shared_ptr<IHostSensor>& Sensor, THostSensorState State)
try {
    // These checks run without the lock. FConnected is checked under it below, so a sensor that
    // enters after Disconnect is not adopted.
    if (!Sensor || Sensor->GetID() != FSensorID || !Reporting())
        return;
    THostSensorDataSourceEventSupport supported = 0;
    {
        const std::lock_guard guard(FLock);
        if (!FConnected)
            return;
        FSensor = Sensor;
        // The new object's clock is unrelated to the old one's, so time stamp conversion starts
        // afresh.
        FTimeStampOffset = 0;
        FLastTimeStamp = 0;
        supported = FSupportedEvent;
    }
    UpdateState(static_cast<std::uint32_t>(State));
    // Only the kinds found at Connect are resubscribed. A running poller keeps covering the rest
    // and reads the new FSensor on its next poll.
    if (supported != 0 && Failed(SubscribeEvents(*Sensor, supported)))
        Trace(*this, TEventType::Warning, "Failed to subscribe to the events of sensor %s", FSensorID.ToString());
} catch (...) {
    HandleException(*this, "OnSensorEnter");
}

// ---------------------------------------------------------------------------------------------------
// Properties

std::int32_t THostSensorDataSource::GetReportInterval()
{
    return Linked() ? FDataSet.ReportInterval() : 0;
}

std::string THostSensorDataSource::GetName()
{
    const std::shared_ptr<IHostSensor> sensor = Sensor();
    std::string name;
    if (sensor && Succeeded(sensor->GetFriendlyName(name)))
        return name;
    // The class name is used when there is no sensor or its name query fails.
    return ClassName();
}

TGUID THostSensorDataSource::GetSensorCategory()
{
    return Linked() ? FDataSet.SensorCategory() : TGUID{};
}

TGUID THostSensorDataSource::GetSensorType()
{
    return Linked() ? FDataSet.SensorType() : TGUID{};
}

void THostSensorDataSource::SetReportInterval(std::int32_t Milliseconds)
{
    const std::shared_ptr<IHostSensor> sensor = Sensor();
    // A negative interval is not sent to the sensor. The poller reads the data set's interval, not
    // this one.
    if (!sensor || Milliseconds < 0)
        return;
    // The interval is written as an unsigned 64-bit property under the current report interval
    // key; a failure is only logged.
    const THostValueList values{{HostKeys::CurrentReportInterval, static_cast<std::uint64_t>(Milliseconds)}};
    if (Failed(sensor->SetProperties(values)))
        Trace(*this, TEventType::Warning, "Failed to set sensor report interval to %d mSec", Milliseconds);
}
