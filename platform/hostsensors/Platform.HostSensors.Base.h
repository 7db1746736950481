#pragma once
// What the host-sensor backends share: every IHostSensor call, written once over one lock (identity, state,
// the standard properties, the report interval, the event interest and sink, the last report, leaving). A
// backend overrides only the steps where it differs and calls the helpers below from its own threads; the
// helpers tell the sink after releasing the lock, so that a sink may call the sensor back.

#include "Platform.HostSensors.h"

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

// What a sensor is for its whole life, and the state it starts in.
struct THostSensorInfo {
    TGUID ID{};
    TGUID Type{};
    TGUID Category = HostKeys::CategoryAll;
    std::string FriendlyName{};
    THostSensorState State = THostSensorState::Ready;
    THostSensorEventSet SupportedEvents = 0;   // the interest may hold only these
};

// A version 5 (SHA-1) UUID over Name in Namespace: the same sensor gets the same ID after a restart.
TGUID NameBasedHostSensorID(const TGUID& Namespace, std::string_view Name);

class THostSensorBase : public IHostSensor {
public:
    TGUID GetID() const final;
    TGUID GetType() const final;
    TGUID GetCategory() const final;
    HRESULT GetFriendlyName(std::string& Name) const final;
    HRESULT GetState(THostSensorState& State) const final;   // the state is given even once left
    HRESULT GetProperty(const THostPropertyKey& Key, THostValue& Value) const final;
    // Type, category, persistent ID, friendly name, state and report interval, then the backend's own.
    HRESULT GetProperties(THostValueList& Values) const final;
    // The report interval is stored only: each backend keeps its own pace (a receiver's, a poller's).
    HRESULT SetProperties(const THostValueList& Values) final;
    HRESULT GetData(THostDataReport& Report) final;
    HRESULT SupportsEvent(THostSensorEvent Kind, bool& Supported) const final;
    HRESULT SetEventInterest(THostSensorEventSet Kinds) final;   // E_INVALIDARG for an event not supported
    HRESULT SetEventSink(const std::shared_ptr<IHostSensorEvents>& Sink) final;   // removing one always works

protected:
    explicit THostSensorBase(THostSensorInfo Info);

    // ---- Steps ----
    // The calls that may be refused before they do anything.
    enum class TCall { FriendlyName, Properties, SetProperties, Data, SupportsEvent, EventInterest, EventSink };
    // What Call fails with; anything but S_OK ends the call with it. Arguments: the verdict on the call's
    // arguments, S_OK when it has none. By default bad arguments come first, then a sensor that has left.
    // Under the lock.
    virtual HRESULT Refusal(TCall Call, HRESULT Arguments) const;
    // Properties of the backend's own, after the standard ones. Under the lock.
    virtual void AddOwnProperties(THostValueList& Values) const;
    // GetData's report: by default the last one stored, S_FALSE before the first. Without the lock.
    virtual HRESULT FetchData(THostDataReport& Report);

    // ---- Helpers ----
    // The one lock: a backend keeps its own fields under it too, so that its steps see them with the base's.
    std::shared_mutex& Sync() const noexcept { return FSync; }
    bool HasLeft() const noexcept { return FLeft; }                          // under the lock
    void StoreState(THostSensorState State) noexcept { FState = State; }   // under the exclusive lock, no event

    // These take the lock themselves; each tells the sink only while the event is wanted, and says whether it did.
    // A change the backend saw: nothing once left, and StateChanged only when the state differs.
    bool ChangeState(THostSensorState State);
    // A state set as given: stored even when the same or once left, and told whenever it is wanted.
    bool ForceState(THostSensorState State);
    // Stores Report as the last one (with State first: StateChanged when it differs), then tells DataUpdated.
    // Nothing once left.
    bool UpdateData(THostDataReport Report, std::optional<THostSensorState> State = std::nullopt);
    void StoreData(THostDataReport Report);   // no event
    // Tells PropertyChanged; the backend has stored the values.
    bool TellPropertyChanged(const THostValueList& Values);
    // State NotAvailable, later calls refused, the sink told OnLeave whatever the interest.
    void Leave();

    THostSensorEventSet EventInterest() const;
    bool HasEventSink() const;
    std::uint64_t ReportIntervalMs() const;

private:
    bool SetState(THostSensorState State, bool Forced);
    // The sink when Kind is supported and wanted and the sensor has not left, else null; under the lock.
    std::shared_ptr<IHostSensorEvents> SinkFor(THostSensorEvent Kind) const;

    const TGUID FID, FType, FCategory;
    const std::string FFriendlyName;
    const THostSensorEventSet FSupportedEvents;
    mutable std::shared_mutex FSync;
    THostSensorState FState;
    bool FLeft = false;
    bool FHasData = false;
    THostDataReport FData;
    std::uint64_t FReportIntervalMs = 0;
    THostSensorEventSet FInterest = 0;
    std::weak_ptr<IHostSensorEvents> FSink;
};
