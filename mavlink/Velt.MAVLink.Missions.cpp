// The flight plan: its download item by item (retried, acknowledged, cancelled when an item never
// comes), the current and reached items, and the requests that change it.

#include "Velt.MAVLink.h"

#include "Diagnostics.Boundary.h"
#include "Velt.MAVLink.Internal.h"

#include <algorithm>

using namespace MAVLinkInternal;

namespace {

// A MISSION_ITEM_INT frame is checked against its own definition and any other id against
// MISSION_ITEM, so either form of the item answers. Any other message gives arQuery. A mission
// item of the wrong length gives arDenied. A well-formed item gives nullopt and is matched by the
// caller.
std::optional<TAnalyseResult> ExpectMissionItem(const TMAVFrameView& Received)
{
    return Expect(Received, Received.MessageID == MAVLINK_MSG_ID_MISSION_ITEM_INT ? MAVLINK_MSG_ID_MISSION_ITEM_INT : MAVLINK_MSG_ID_MISSION_ITEM);
}

} // namespace

std::optional<TMAVMissionItemMsg> TMAVMissionItems::ItemAt(int Index) const
{
    // The item is copied out under the read lock, so the caller never holds a pointer into a list
    // that a new count or a deletion may clear.
    const TReadGuard guard(Sync());
    // A download in progress leaves empty slots, so a slot that is in range may still be null.
    if (Index < 0 || Index >= List().Count() || !List().Get(Index))
        return std::nullopt;
    return *List().Get(Index);
}

void TMAVLinkProtocol::HandleMissionCount(const TMAVFrameView& Frame)
{
    // A geofence or rally count would otherwise wipe the flight plan.
    if (MissionTypeOf(Frame, MissionCountTypeOffset) != 0)
        return;
    TWireReader r(Frame.Payload);
    const std::uint16_t count = r.U16();
    {
        // Items of an earlier mission would pass for received ones.
        TDataList<TMAVMissionItemMsg>& list = FMissionItems.LockList();
        const TListWriteLock unlock(FMissionItems, std::adopt_lock);
        list.Clear();
        // The slots stay empty until their items come; HandleMissionItem tests that every slot is
        // filled to decide that the mission is whole.
        list.SetCount(count);
    }
    FMissionCount = count;
    FMissionDownloading = true;
    // An empty mission has no item to wait for, so it is acknowledged and announced at once.
    if (count == 0) {
        EndMissionDownload();
        return;
    }
    // Every item is asked for at once, after the flags are set, so each answer finds the download
    // under way. For example, a count of 3 posts requests for items 0, 1 and 2.
    for (std::uint16_t i = 0; i < count; ++i)
        if (Failed(GetMissionItem(true, i)))
            Trace(TEventType::Warning, "Failed to get MissionItem #%d", i);
}

void TMAVLinkProtocol::HandleMissionItem(const TMAVFrameView& Frame)
{
    if (MissionTypeOf(Frame, MissionItemTypeOffset) != 0)
        return;
    const bool integer = Frame.MessageID == MAVLINK_MSG_ID_MISSION_ITEM_INT;
    const auto item = integer ? TMAVMissionItemMsg::DecodeInt(Frame.Payload) : TMAVMissionItemMsg::Decode(Frame.Payload);
    const int sequence = item.Sequence;
    // A vehicle that answers the integer request in the float form knows only that one: the items still
    // to come are asked for in it.
    if (FMissionDownloading && !integer && FMissionUseInt.exchange(false))
        Trace(TEventType::Information, "The vehicle sends mission items in the float form only");
    // An item sent to another ground station on a shared link is not ours, nor one beyond the announced
    // count of the download in progress.
    if (item.TargetSystem != 0 && item.TargetSystem != GCSSystemID)
        return;
    // With a count of 5, item 7 is dropped. Storing it would grow the list to 8, leave slots 5 and
    // 6 empty, and the download would never be found complete.
    if (FMissionDownloading && sequence >= FMissionCount)
        return;
    std::vector<int> missing;
    bool complete = false;
    {
        TDataList<TMAVMissionItemMsg>& list = FMissionItems.LockList();
        const TListWriteLock unlock(FMissionItems, std::adopt_lock);
        // Outside a download, an item beyond the list, such as one from a partial list, extends
        // it.
        if (list.Count() < sequence + 1)
            list.SetCount(sequence + 1);
        if (PMAVMissionItemMsg stored = list.Get(sequence))
            *stored = item;
        else
            list.Put(sequence, std::make_unique<TMAVMissionItemMsg>(item));
        if (FMissionDownloading) {
            // The walk goes back only to the nearest filled slot. If items 0 and 1 are stored and
            // item 4 arrives, items 3 and 2 are asked for again and the walk stops at 1.
            for (int i = sequence - 1; i >= 0 && !list.Get(i); --i)
                missing.push_back(i);
            complete = std::all_of(list.begin(), list.end(), [](const TMAVMissionItemMsg* Item) { return Item != nullptr; });
        }
    }
    // The requests are posted after the list lock is released.
    for (const int i : missing) {
        Trace(TEventType::Warning, "Mission item #%d not received. Retrying", i);
        if (Failed(GetMissionItem(true, static_cast<std::uint16_t>(i))))
            Trace(TEventType::Warning, "Failed to get MissionItem #%d", i);
    }
    // Every accepted item is announced, inside a download or not.
    DoMissionItemChanged(item);
    // Only a whole mission is acknowledged and announced: an item asked for again ends it when it comes.
    if (FMissionDownloading && complete)
        EndMissionDownload();
}

void TMAVLinkProtocol::DoTimeOutHook(const TBuffer& Transmitted, int& RetryLeft)
{
    // The hook acts only on the last try, when RetryLeft is 0, of an item request made during a
    // download.
    if (RetryLeft > 0 || !FMissionDownloading)
        return;
    const auto sent = TMAVFrameView::View(BytesOf(Transmitted));
    if (!sent || (sent->MessageID != MAVLINK_MSG_ID_MISSION_REQUEST && sent->MessageID != MAVLINK_MSG_ID_MISSION_REQUEST_INT))
        return;
    // Every try of this item went unanswered: the download ends, and the vehicle is told so that it
    // does not keep its transfer open.
    const int sequence = sent->Payload.size() >= 2 ? sent->Payload[0] | sent->Payload[1] << 8 : -1;
    // The flag is cleared first, so an item that arrives late is no longer counted toward this
    // download.
    FMissionDownloading = false;
    // The requests for the items still queued would each wait and retry in turn for nothing.
    const auto isMissionRequest = [](const TBuffer& Query) {
        const auto frame = TMAVFrameView::View(BytesOf(Query));
        return frame && (frame->MessageID == MAVLINK_MSG_ID_MISSION_REQUEST || frame->MessageID == MAVLINK_MSG_ID_MISSION_REQUEST_INT);
    };
    if (Client())
        Client()->DiscardPackets(isMissionRequest);
    // The missing index and the count of failed downloads are kept for the caller. The
    // cancellation is posted without waiting for an answer.
    FLastMissionItemMissing = sequence;
    ++FMissionDownloadsFailed;
    Trace(TEventType::Warning, "Mission download failed: item #%d not received", sequence);
    PostFrame(MAVLINK_MSG_ID_MISSION_ACK, EncodeMissionAck(MAVSystemID, TargetComponent(), MAV_MISSION_OPERATION_CANCELLED), -1, 0);
    Raise(OnMissionLoadFailed);
}

// The mission protocol closes a download with MISSION_ACK (accepted); the vehicle otherwise keeps its
// transfer open and may resend.
void TMAVLinkProtocol::EndMissionDownload()
{
    // Once the flag is cleared, later items are stored and announced without the count bound of a
    // download.
    FMissionDownloading = false;
    PostFrame(MAVLINK_MSG_ID_MISSION_ACK, EncodeMissionAck(MAVSystemID, AutopilotComponentID(), 0), -1, 0);
    DoMissionLoaded();
}

void TMAVLinkProtocol::HandleMissionCurrent(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    const int sequence = r.U16();
    // Only a change of the current item raises the event; the same index reported again does
    // nothing.
    if (sequence != ActiveMissionItem())
        DoMissionItemActivated(sequence);
}

void TMAVLinkProtocol::HandleMissionItemReached(const TMAVFrameView& Frame)
{
    TWireReader r(Frame.Payload);
    const int sequence = r.U16();
    // A repeated report of the same reached index is ignored.
    if (sequence != LastWaypointReached())
        DoWaypointReached(sequence);
}

void TMAVLinkProtocol::DoMissionDeleted()
{
    // Only the local copy is cleared here; EraseMission calls this once the vehicle has accepted
    // the clear.
    FMissionItems.Clear();
    Raise(OnMissionDeleted);
}

void TMAVLinkProtocol::DoMissionLoaded()
{
    Raise(OnMissionLoaded);
}

void TMAVLinkProtocol::DoMissionItemChanged(const TMAVMissionItemMsg& Item)
{
    if (OnMissionItemChanged)
        OnMissionItemChanged(*this, Item);
}

void TMAVLinkProtocol::DoMissionItemActivated(int Index)
{
    // The index is recorded even when that item is not loaded, but the event is raised only for a
    // loaded item.
    FActiveMissionItem = Index;
    if (const auto item = FMissionItems.ItemAt(Index); item && OnMissionItemActivated)
        OnMissionItemActivated(*this, *item);
}

void TMAVLinkProtocol::DoWaypointReached(int Index)
{
    FLastWaypointReached = Index;
    // Every reached index is recorded, but only MAV_CMD_NAV_WAYPOINT items are announced as
    // reached.
    if (const auto item = FMissionItems.ItemAt(Index); item && item->Command == MAV_CMD_NAV_WAYPOINT && OnWaypointReached)
        OnWaypointReached(*this, *item);
}

TAnalyseResult TMAVLinkProtocol::AnalyseMissionAck(const TMAVFrameView& Sent, const TMAVFrameView& Received)
{
    if (const auto refused = Expect(Received, MAVLINK_MSG_ID_MISSION_ACK))
        return *refused;
    // An ack for a geofence or rally transfer belongs to another exchange, so the request waits
    // on.
    if (MissionTypeOf(Received, MissionAckTypeOffset) != 0)
        return arQuery;
    // Expect has already checked the definition's length, so the type byte at offset 2 exists.
    const std::uint8_t type = Received.Payload[2];
    const int request = Sent.MessageID;
    switch (type) {
    case 0: return arAnswer;
    case 2: Trace(TEventType::Warning, "Unsupported mission command #%d frame", request); return arDenied;
    case 3: Trace(TEventType::Warning, "Unsupported mission command #%d", request); return arDenied;
    case 4: Trace(TEventType::Warning, "No available space for mission command #%d", request); return arDenied;
    case 13: Trace(TEventType::Warning, "Invalid sequence for mission command #%d", request); return arDenied;
    case 14: Trace(TEventType::Warning, "Mission command #%d denied", request); return arDenied;
    // Types 5 to 12 are parameter errors and are denied. Any unlisted type, such as 1 or 15, is
    // reported as a failure.
    default:
        if (type >= 5 && type <= 12) {
            Trace(TEventType::Warning, "Invalid parameter (%d) for mission command #%d", type, request);
            return arDenied;
        }
        Trace(TEventType::Warning, "Mission command #%d failed", request);
        return arFailed;
    }
}

TAnalyseResult TMAVLinkProtocol::AnalyseMissionAnswer(const TMAVFrameView& Sent, const TMAVFrameView& Received)
{
    switch (Sent.MessageID) {
    case MAVLINK_MSG_ID_MISSION_REQUEST_PARTIAL_LIST: {
        if (const auto refused = ExpectMissionItem(Received))
            return *refused;
        if (MissionTypeOf(Received, MissionItemTypeOffset) != 0)
            return arQuery;
        // The start index is skipped, and the end is read as signed. With start 2 and end 5, items
        // 2 to 4 give arQuery and are processed as they come; item 5 answers. A negative end lets
        // the first item answer.
        TWireReader sent(Sent.Payload);
        sent.U16();
        const auto end = static_cast<std::int16_t>(sent.U16());
        return Matches(end < 0 || TMAVMissionItemMsg::Decode(Received.Payload).Sequence >= end);
    }
    case MAVLINK_MSG_ID_MISSION_REQUEST:
    case MAVLINK_MSG_ID_MISSION_REQUEST_INT: {
        // Either form answers either request: a vehicle may know only one of them.
        if (const auto refused = ExpectMissionItem(Received))
            return *refused;
        if (MissionTypeOf(Received, MissionItemTypeOffset) != 0)
            return arQuery;
        // An item with another index is still processed, but the request keeps waiting for its
        // own.
        return Matches(TMAVMissionItemMsg::Decode(Received.Payload).Sequence == TWireReader(Sent.Payload).U16());
    }
    case MAVLINK_MSG_ID_MISSION_SET_CURRENT: {
        if (const auto refused = Expect(Received, MAVLINK_MSG_ID_MISSION_CURRENT))
            return *refused;
        // The request is answered only when MISSION_CURRENT reports the index that was asked for.
        return Matches(TWireReader(Received.Payload).U16() == TWireReader(Sent.Payload).U16());
    }
    case MAVLINK_MSG_ID_MISSION_REQUEST_LIST:
        if (Received.MessageID != MAVLINK_MSG_ID_MISSION_COUNT)
            return arQuery;
        if (!Received.HoldsMessage())
            return arDenied;
        // A count for another mission type is not the answer; the request keeps waiting.
        return MissionTypeOf(Received, MissionCountTypeOffset) == 0 ? arAnswer : arQuery;
    case MAVLINK_MSG_ID_MISSION_CLEAR_ALL:
        // A clear is answered only by an accepting ack; refusals end the request as denied.
        return AnalyseMissionAck(Sent, Received);
    default:
        return arQuery;
    }
}

HRESULT TMAVLinkProtocol::GetMissionItem(bool Async, std::uint16_t Index) noexcept
try {
    // Today's form first; the float form for a vehicle that answered in it.
    const std::uint32_t id = FMissionUseInt ? MAVLINK_MSG_ID_MISSION_REQUEST_INT : MAVLINK_MSG_ID_MISSION_REQUEST;
    // FMissionUseInt is read at each call, so requests posted before the fall-back keep the
    // integer form. AnalyseMissionAnswer accepts either reply.
    const auto payload = EncodeMissionRequest(Index, MAVSystemID, TargetComponent());
    // Async posts the request and returns; otherwise the call waits for the matching item.
    return Async ? PostFrame(id, payload, 0, -1) : SendFrame(id, payload, nullptr, 0, -1);
} catch (...) {
    Trace(TEventType::Warning, "GetMissionItem exception: %s", ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

HRESULT TMAVLinkProtocol::LoadMission() noexcept
try {
    return SendFrame(MAVLINK_MSG_ID_MISSION_REQUEST_LIST, EncodeTargets(MAVSystemID, TargetComponent()), nullptr, 0, -1);
} catch (...) {
    Trace(TEventType::Warning, "LoadMission exception: %s", ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

HRESULT TMAVLinkProtocol::GetMissionItems(std::int16_t StartIndex, std::int16_t EndIndex) noexcept
try {
    // A negative end index runs to the end of the mission: the time-out counts the items that really come.
    const int last = EndIndex >= 0 ? EndIndex : std::max(FMissionItems.Count() - 1, static_cast<int>(StartIndex));
    // The time-out grows with half the span. Start 0 and end 9 give max(1, 4), that is 4 times
    // TimeOut; start 3 and end 4 give 1 times TimeOut.
    const int timeOut = TimeOut * std::max(1, (last - StartIndex) / 2);
    return SendFrame(MAVLINK_MSG_ID_MISSION_REQUEST_PARTIAL_LIST, EncodeMissionRequestPartialList(StartIndex, EndIndex, MAVSystemID, TargetComponent()),
                     nullptr, timeOut, -1);
} catch (...) {
    Trace(TEventType::Warning, "GetMissionItems exception: %s", ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

HRESULT TMAVLinkProtocol::EraseMission() noexcept
try {
    const HRESULT result = SendFrame(MAVLINK_MSG_ID_MISSION_CLEAR_ALL, EncodeTargets(MAVSystemID, TargetComponent()), nullptr, 0, -1);
    // The local copy is cleared only once the vehicle has acknowledged the clear.
    if (Succeeded(result))
        DoMissionDeleted();
    return result;
} catch (...) {
    Trace(TEventType::Warning, "EraseMission exception: %s", ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}

HRESULT TMAVLinkProtocol::ActivateMissionItem(std::uint16_t ItemIndex) noexcept
try {
    // The call waits until MISSION_CURRENT reports this index, as AnalyseMissionAnswer requires.
    return SendFrame(MAVLINK_MSG_ID_MISSION_SET_CURRENT, EncodeMissionSetCurrent(ItemIndex, MAVSystemID, TargetComponent()), nullptr, 0, -1);
} catch (...) {
    Trace(TEventType::Warning, "ActivateMissionItem exception: %s", ExceptionMessage(std::current_exception()));
    return ExceptionToHResult(std::current_exception());
}
