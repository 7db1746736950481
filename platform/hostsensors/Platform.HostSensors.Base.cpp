/*
 * Gives host sensors their shared state and the rules their calls keep. A shared mutex, FSync,
 * guards state, data, interval, interest and sink: readers lock it shared and writers unique.
 * Calls that can fail pass their argument check through Refusal, which reports an argument error
 * first and, once Leave has run, E_HOSTSENSOR_DISCONNECTED. SetState, UpdateData,
 * TellPropertyChanged and Leave change what they must under the lock and pick the sink there, but
 * call the sink only after the lock is released. NameBasedHostSensorID derives an id from a
 * namespace and a name.
 */
#include "Platform.HostSensors.Base.h"

#include <array>
#include <mutex>
#include <utility>

#include <uuid/uuid.h>

TGUID NameBasedHostSensorID(const TGUID& Namespace, std::string_view Name)
{
    // uuid_t holds the big-endian (RFC 4122) order; TGUID's bytes are little-endian in the first three fields.
    constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    uuid_t ns, out;
    const auto nsBytes = Namespace.ToBytes();
    for (int i = 0; i < 16; ++i)
        ns[i] = nsBytes[order[i]];
    // uuid_generate_sha1 makes a version 5 id, so the same namespace and name always give the same
    // id.
    uuid_generate_sha1(out, ns, Name.data(), Name.size());
    std::array<std::uint8_t, 16> idBytes;
    for (int i = 0; i < 16; ++i)
        idBytes[order[i]] = out[i];
    return TGUID::FromBytes(idBytes);
}

THostSensorBase::THostSensorBase(THostSensorInfo Info)
    : FID(Info.ID), FType(Info.Type), FCategory(Info.Category), FFriendlyName(std::move(Info.FriendlyName)),
      FSupportedEvents(Info.SupportedEvents), FState(Info.State)
{
}

// ID, type and category are set only by the constructor, so they are read without the lock.
TGUID THostSensorBase::GetID() const { return FID; }
TGUID THostSensorBase::GetType() const { return FType; }
TGUID THostSensorBase::GetCategory() const { return FCategory; }

HRESULT THostSensorBase::GetFriendlyName(std::string& Name) const
{
    const std::shared_lock lock(FSync);
    if (const HRESULT refused = Refusal(TCall::FriendlyName, S_OK); refused != S_OK)
        return refused;
    Name = FFriendlyName;
    return S_OK;
}

HRESULT THostSensorBase::GetState(THostSensorState& State) const
{
    const std::shared_lock lock(FSync);
    State = FState;
    // After Leave the state still comes back, as NotAvailable, along with the error.
    return FLeft ? E_HOSTSENSOR_DISCONNECTED : S_OK;
}

HRESULT THostSensorBase::GetProperty(const THostPropertyKey& Key, THostValue& Value) const
{
    return GetHostProperty(*this, Key, Value);
}

HRESULT THostSensorBase::GetProperties(THostValueList& Values) const
{
    const std::shared_lock lock(FSync);
    if (const HRESULT refused = Refusal(TCall::Properties, S_OK); refused != S_OK)
        return refused;
    Values = {
        {HostKeys::Type, FType.ToString()},
        {HostKeys::Category, FCategory.ToString()},
        {HostKeys::PersistentUniqueID, FID.ToString()},
        {HostKeys::FriendlyName, FFriendlyName},
        {HostKeys::State, std::uint64_t(FState)},
        {HostKeys::CurrentReportInterval, FReportIntervalMs},
    };
    AddOwnProperties(Values);
    return S_OK;
}

HRESULT THostSensorBase::SetProperties(const THostValueList& Values)
{
    std::optional<std::uint64_t> interval;
    // The interval is read from the list before the lock is taken. An error in the list takes
    // precedence over disconnection.
    const HRESULT arguments = ReportIntervalOf(Values, interval);
    const std::unique_lock lock(FSync);
    if (const HRESULT refused = Refusal(TCall::SetProperties, arguments); refused != S_OK)
        return refused;   // a refused list changes nothing
    if (interval)
        FReportIntervalMs = *interval;
    return S_OK;
}

HRESULT THostSensorBase::GetData(THostDataReport& Report) { return FetchData(Report); }

HRESULT THostSensorBase::SupportsEvent(THostSensorEvent Kind, bool& Supported) const
{
    // FSupportedEvents is fixed at construction, so Supported is filled in even when the call then
    // returns E_HOSTSENSOR_DISCONNECTED.
    Supported = (FSupportedEvents & HostEventBit(Kind)) != 0;
    const std::shared_lock lock(FSync);
    return Refusal(TCall::SupportsEvent, S_OK);
}

HRESULT THostSensorBase::SetEventInterest(THostSensorEventSet Kinds)
{
    // Asking for an event the sensor never raises would wait forever.
    const HRESULT arguments = (Kinds & ~FSupportedEvents) == 0 ? S_OK : E_INVALIDARG;
    const std::unique_lock lock(FSync);
    if (const HRESULT refused = Refusal(TCall::EventInterest, arguments); refused != S_OK)
        return refused;
    // The interest narrows which events SinkFor passes on; Leave tells the sink regardless of it.
    FInterest = Kinds;
    return S_OK;
}

HRESULT THostSensorBase::SetEventSink(const std::shared_ptr<IHostSensorEvents>& Sink)
{
    const std::unique_lock lock(FSync);
    // A null sink is accepted even after Leave, so a sink can always be cleared; setting a real
    // one after Leave is refused.
    if (Sink)
        if (const HRESULT refused = Refusal(TCall::EventSink, S_OK); refused != S_OK)
            return refused;
    // FSink holds a weak reference, so the sensor keeps no sink alive, and a sink that has gone
    // counts as none.
    FSink = Sink;
    return S_OK;
}

HRESULT THostSensorBase::Refusal(TCall, HRESULT Arguments) const
{
    // The call kind plays no part here.
    if (Failed(Arguments))
        return Arguments;
    return FLeft ? E_HOSTSENSOR_DISCONNECTED : S_OK;
}

void THostSensorBase::AddOwnProperties(THostValueList&) const {}

HRESULT THostSensorBase::FetchData(THostDataReport& Report)
{
    const std::shared_lock lock(FSync);
    if (const HRESULT refused = Refusal(TCall::Data, S_OK); refused != S_OK)
        return refused;
    // GetData returns S_FALSE until UpdateData or StoreData has run, leaving Report untouched.
    if (!FHasData)
        return S_FALSE;
    Report = FData;
    return S_OK;
}

std::shared_ptr<IHostSensorEvents> THostSensorBase::SinkFor(THostSensorEvent Kind) const
{
    // A sink is returned only while the sensor has not left and the event is both supported and
    // asked for.
    const bool wanted = !FLeft && (FSupportedEvents & FInterest & HostEventBit(Kind)) != 0;
    return wanted ? FSink.lock() : nullptr;
}

bool THostSensorBase::SetState(THostSensorState State, bool Forced)
{
    std::shared_ptr<IHostSensorEvents> sink;
    {
        const std::unique_lock lock(FSync);
        // Unless Forced, setting the current state, or any state after Leave, does nothing and
        // returns false. Forced writes the state even after Leave, though no sink is told then.
        if (!Forced && (FLeft || FState == State))
            return false;
        FState = State;
        sink = SinkFor(THostSensorEvent::StateChanged);
    }
    if (sink)
        sink->OnStateChanged(*this, State);
    // True only when a sink was told.
    return sink != nullptr;
}

bool THostSensorBase::ChangeState(THostSensorState State) { return SetState(State, false); }
bool THostSensorBase::ForceState(THostSensorState State) { return SetState(State, true); }

bool THostSensorBase::UpdateData(THostDataReport Report, std::optional<THostSensorState> State)
{
    std::shared_ptr<IHostSensorEvents> stateSink, dataSink;
    {
        const std::unique_lock lock(FSync);
        if (FLeft)
            return false;
        FData = Report;
        FHasData = true;
        // A changed state is told before the data, and only if it differs; the data is told on
        // every update.
        if (State && *State != FState) {
            FState = *State;
            stateSink = SinkFor(THostSensorEvent::StateChanged);
        }
        dataSink = SinkFor(THostSensorEvent::DataUpdated);
    }
    if (stateSink)
        stateSink->OnStateChanged(*this, *State);
    if (dataSink)
        dataSink->OnDataUpdated(*this, Report);
    // The result reports only whether the data reached a sink, whatever happened to the state.
    return dataSink != nullptr;
}

void THostSensorBase::StoreData(THostDataReport Report)
{
    // Keeps the report for GetData without telling any sink, and does so even after Leave.
    const std::unique_lock lock(FSync);
    FData = std::move(Report);
    FHasData = true;
}

bool THostSensorBase::TellPropertyChanged(const THostValueList& Values)
{
    std::shared_ptr<IHostSensorEvents> sink;
    {
        // A shared lock is enough, because only the sink is read.
        const std::shared_lock lock(FSync);
        sink = SinkFor(THostSensorEvent::PropertyChanged);
    }
    if (sink)
        sink->OnPropertyChanged(*this, Values);
    return sink != nullptr;
}

void THostSensorBase::Leave()
{
    std::shared_ptr<IHostSensorEvents> sink;
    {
        const std::unique_lock lock(FSync);
        // A second Leave leaves the state as it is, but it still takes and tells any sink set
        // since the first.
        if (!FLeft) {
            FLeft = true;
            FState = THostSensorState::NotAvailable;
        }
        sink = FSink.lock();
        FSink.reset();
    }
    // Told whatever the interest, as a manager tells it to every sink; a sink set after leaving, where the
    // backend still takes one, is told too.
    if (sink)
        sink->OnLeave(FID);
}

THostSensorEventSet THostSensorBase::EventInterest() const
{
    const std::shared_lock lock(FSync);
    return FInterest;
}

bool THostSensorBase::HasEventSink() const
{
    const std::shared_lock lock(FSync);
    return !FSink.expired();
}

std::uint64_t THostSensorBase::ReportIntervalMs() const
{
    const std::shared_lock lock(FSync);
    return FReportIntervalMs;
}
