// The vehicle's parameters: the list downloaded as it streams in, lost ones asked for by index, and
// single values read and written by name.

#include "Velt.MAVLink.h"

#include "Diagnostics.Boundary.h"
#include "Velt.MAVLink.Internal.h"

#include <algorithm>
#include <cmath>

using namespace MAVLinkInternal;

HRESULT TMAVLinkProtocol::DownloadParameters()
{
    const HRESULT result = LoadAttributes();
    if (result == E_PENDING)
        return result;
    if (Succeeded(result)) {
        FParametersLoaded = true;
        FParamRetryDelay = 0;
        return result;
    }
    // A companion, a router or a slow link may not answer the list: the telemetry goes on, and the list
    // is asked for again later, less often each time.
    const std::int64_t first = ParamRetryFirstDelay, last = std::max<std::int64_t>(first, ParamRetryLastDelay);
    FParamRetryDelay = std::clamp<std::int64_t>(FParamRetryDelay * 2, first, last);
    FParamRetryAt = MonotonicMs() + FParamRetryDelay;
    Trace(TEventType::Warning, "Parameter download failed: asking again in %.1f s", static_cast<double>(FParamRetryDelay) / 1000.0);
    return result;
}

std::unique_ptr<TCustomAttribute> TMAVLinkProtocol::NewParameterAttribute(const TMAVParamValue& Param)
{
    // MAV_PARAM_TYPE 1..6 are the integer types.
    std::unique_ptr<TCustomAttribute> attribute;
    // A value no 32-bit integer can hold (a large unsigned parameter) keeps its floating-point form.
    const bool fits = std::isfinite(Param.Value) && Param.Value >= -2147483648.0f && Param.Value < 2147483648.0f;
    if (Param.Type <= 6 && fits)
        attribute = std::make_unique<TIntegerAttribute>(&FAttributes);
    else
        attribute = std::make_unique<TVariantAttribute>(&FAttributes);
    attribute->SetName(Param.ID);
    attribute->SetID(MakeGuid(static_cast<std::uint64_t>(Param.Type) | static_cast<std::uint64_t>(Param.Count) << 32, Param.Index));
    // A value written into the attribute goes to the vehicle. Values from the vehicle are stored without
    // it, so that nothing is echoed back.
    attribute->OnSet = [this](TCustomAttribute& Attribute, int Index, const TVariant& Value) {
        if (Index == 0 && Failed(SendParamValue(Attribute, Value)))
            Trace(TEventType::Warning, "Failed to set Attribute %s", Attribute.GetName());
    };
    return attribute;
}

void TMAVLinkProtocol::HandleParamValue(const TMAVFrameView& Frame)
{
    const auto param = TMAVParamValue::Decode(Frame.Payload);
    // Noted once the attribute holds the value, whichever way this ends: a download that sees the list
    // complete finds every attribute in place.
    struct TNoteOnExit {
        TMAVLinkProtocol& Self;
        const TMAVParamValue& Param;
        ~TNoteOnExit() { Self.NoteParamArrival(Param); }
    } noted{*this, param};
    const TVariant value(static_cast<double>(param.Value));
    TCustomAttribute* attribute = nullptr;
    bool changed = false;
    {
        FAttributes.LockList();
        const TListWriteLock unlock(FAttributes, std::adopt_lock);
        attribute = FAttributes.GetAttribute(param.ID, smNone);
        if (attribute && attribute->Count() > 0) {
            const TVariant previous = attribute->GetValue(0);
            try {
                attribute->SetItemValue(attribute->Get(0), value);
            } catch (const EConvertError&) {
                Trace(TEventType::Warning, "Value %g of parameter %s out of its range", static_cast<double>(param.Value), param.ID);
                return;
            }
            changed = !(attribute->GetValue(0) == previous);
        } else if (attribute) {
            attribute->AddValue(TGUID{}, value);
            changed = true;
        } else {
            auto created = NewParameterAttribute(param);
            created->AddValue(TGUID{}, value);
            attribute = created.get();
            FAttributes.Add(std::move(created));
            changed = true;
        }
    }
    if (changed && OnAttributeChanged)
        OnAttributeChanged(*this, *attribute);
}

void TMAVLinkProtocol::DoAttributesLoaded()
{
    Raise(OnAttributesLoaded);
}

TAnalyseResult TMAVLinkProtocol::AnalyseParamValue(const TMAVFrameView& Sent, const TMAVFrameView& Received)
{
    if (const auto refused = Expect(Received, MAVLINK_MSG_ID_PARAM_VALUE))
        return *refused;
    const auto param = TMAVParamValue::Decode(Received.Payload);
    TWireReader sent(Sent.Payload);
    if (Sent.MessageID == MAVLINK_MSG_ID_PARAM_REQUEST_LIST)
        return Matches(param.Index + 1 >= param.Count);   // the last parameter ends the list
    if (Sent.MessageID == MAVLINK_MSG_ID_PARAM_REQUEST_READ) {
        const auto index = static_cast<std::int16_t>(sent.U16());
        sent.U16();   // targets
        if (index >= 0)
            return Matches(param.Index == index);   // asked by index: its name is not ours to know
    } else {
        sent.U32();   // value
        sent.U16();   // targets
    }
    return Matches(CompareDataListStrings(sent.Chars(16), param.ID, false) == 0);
}

HRESULT TMAVLinkProtocol::LoadAttributes() noexcept
try {
    if (FParamListRequested.exchange(true))
        return E_PENDING;
    struct TClear {
        TMAVLinkProtocol& Self;
        ~TClear()
        {
            {
                const std::lock_guard guard(Self.FParamDownload.Sync);
                Self.FParamDownload.Running = false;
            }
            Self.FParamListRequested = false;
        }
    } clear{*this};
    if (Client() && GetCurrentThreadId() == Client()->ThreadID())
        return E_PENDING;   // the list is read on this very thread: it could never arrive while we wait
    {
        const std::lock_guard guard(FParamDownload.Sync);
        FParamDownload.Received.clear();
        FParamDownload.LastArrival = MonotonicMs();
        FParamDownload.Running = true;
    }
    // Posted without awaiting an answer: the list is watched as it arrives, so that a lost last value
    // costs a short silence and one read, not the whole list's time-out and the whole list again.
    const HRESULT posted = PostFrame(MAVLINK_MSG_ID_PARAM_REQUEST_LIST, EncodeParamRequestList(MAVSystemID, TargetComponent()), -1, 0);
    if (Failed(posted))
        return posted;
    const HRESULT result = RequestMissingParams(AwaitParamList());
    if (Succeeded(result))
        DoAttributesLoaded();
    return result;
} catch (...) {
    Trace(TEventType::Warning, "LoadAttributes exception: %s", ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

void TMAVLinkProtocol::NoteParamArrival(const TMAVParamValue& Param)
{
    const std::lock_guard guard(FParamDownload.Sync);
    if (!FParamDownload.Running)
        return;
    // The count is the vehicle's latest: it changes when the vehicle's features do.
    FParamDownload.Received.resize(Param.Count, false);
    if (Param.Index < FParamDownload.Received.size())
        FParamDownload.Received[Param.Index] = true;
    FParamDownload.LastArrival = MonotonicMs();
    FParamDownload.Arrived.notify_all();
}

std::vector<std::uint16_t> TMAVLinkProtocol::AwaitParamList()
{
    // The list is over when every index arrived, or when it has been quiet for a while. Nothing at all for
    // the first wait means no answer: the indexes are then unknown and the download fails.
    const std::int64_t quiet = 3 * static_cast<std::int64_t>(TimeOut) + 200, first = 10 * static_cast<std::int64_t>(TimeOut);
    const std::int64_t deadline = MonotonicMs() + 300 * static_cast<std::int64_t>(TimeOut);
    std::unique_lock lock(FParamDownload.Sync);
    const auto complete = [&] {
        const auto& r = FParamDownload.Received;
        return !r.empty() && std::all_of(r.begin(), r.end(), [](bool Got) { return Got; });
    };
    while (!complete() && MonotonicMs() < deadline && !FStopping && Client() && Client()->Connected()) {
        const std::int64_t silence = FParamDownload.Received.empty() ? first : quiet;
        if (MonotonicMs() - FParamDownload.LastArrival >= silence)
            break;
        FParamDownload.Arrived.wait_for(lock, std::chrono::milliseconds(50));
    }
    std::vector<std::uint16_t> missing;
    for (size_t i = 0; i < FParamDownload.Received.size(); ++i)
        if (!FParamDownload.Received[i])
            missing.push_back(static_cast<std::uint16_t>(i));
    if (FParamDownload.Received.empty())
        missing.push_back(0xFFFF);   // nothing came: not even the count is known
    return missing;
}

HRESULT TMAVLinkProtocol::RequestMissingParams(const std::vector<std::uint16_t>& Missing)
{
    if (!Missing.empty() && Missing.front() == 0xFFFF) {
        Trace(TEventType::Warning, "No parameter received");
        return E_FAIL;
    }
    HRESULT result = S_OK;
    for (const std::uint16_t index : Missing) {
        Trace(TEventType::Information, "Parameter #%d not received. Requesting it", index);
        const auto payload = EncodeParamRequestRead(static_cast<std::int16_t>(index), MAVSystemID, TargetComponent(), "");
        if (Failed(SendFrame(MAVLINK_MSG_ID_PARAM_REQUEST_READ, payload, nullptr, 0, -1))) {
            Trace(TEventType::Warning, "Parameter #%d could not be read", index);
            result = E_FAIL;
        }
    }
    return result;
}

HRESULT TMAVLinkProtocol::GetParam(std::string_view ID, TVariant& Value) noexcept
try {
    Value = TVariant();
    {
        FAttributes.AcquireList();
        const TListReadLock release(FAttributes, std::adopt_lock);
        if (!FAttributes.GetAttribute(ID, smNone))
            return E_INVALIDARG;
    }
    TBuffer answer;
    const auto payload = EncodeParamRequestRead(-1, MAVSystemID, TargetComponent(), ID);
    const HRESULT result = SendFrame(MAVLINK_MSG_ID_PARAM_REQUEST_READ, payload, &answer, 0, -1);
    if (Failed(result))
        return result;
    const auto wire = TMAVFrameView::View(BytesOf(answer));
    if (!wire)
        return E_FAIL;
    std::array<std::uint8_t, 255> full;
    const TMAVFrameView frame = wire->WithFullPayload(full);
    if (frame.MessageID != MAVLINK_MSG_ID_PARAM_VALUE || !frame.HoldsMessage())
        return E_FAIL;
    const auto param = TMAVParamValue::Decode(frame.Payload);
    if (param.ID == ID || (!param.ID.empty() && !ID.empty() && CompareDataListStrings(param.ID, ID, false) == 0))
        Value = TVariant(static_cast<double>(param.Value));   // the attribute took it when the frame was processed
    return result;
} catch (...) {
    Trace(TEventType::Warning, "GetParam exception for attribute \"%s\": %s", std::string(ID), ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

HRESULT TMAVLinkProtocol::SendParamValue(TCustomAttribute& Attribute, const TVariant& Value)
{
    const auto type = static_cast<std::uint8_t>(Attribute.GetID().D1);
    const auto payload = EncodeParamSet(static_cast<float>(Value.AsDouble()), MAVSystemID, TargetComponent(), Attribute.GetName(), type);
    return SendFrame(MAVLINK_MSG_ID_PARAM_SET, payload, nullptr, 0, -1);
}

HRESULT TMAVLinkProtocol::SetParam(std::string_view ID, const TVariant& Value) noexcept
try {
    TCustomAttribute* attribute = nullptr;
    {
        FAttributes.AcquireList();
        const TListReadLock release(FAttributes, std::adopt_lock);
        attribute = FAttributes.GetAttribute(ID, smNone);
        if (!attribute)
            return E_INVALIDARG;
        if (attribute->Count() > 0 && VarSameValue(attribute->GetValue(0), Value))
            return S_FALSE;
    }
    // The vehicle's echo, processed before this call returns, stores the value it actually took (it may
    // clamp or refuse what was asked).
    return SendParamValue(*attribute, Value);
} catch (...) {
    Trace(TEventType::Warning, "SetParam exception for attribute \"%s\": %s", std::string(ID),
          ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}
