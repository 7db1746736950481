// The simulated vehicle's mission: downloads answered item by item, uploads asked for item by item with
// retries, the current item, and clearing.

#include "FakeVehicle.h"

#include "FakeVehicle.Wire.h"

#include <algorithm>
#include <cmath>
#include <utility>

using namespace FakeWire;

// A fence or rally list is answered with its own count: this vehicle keeps neither, so it is empty.
void TFakeVehicle::HandleMissionRequestList(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    if (!IsForMe(r.U8()))
        return;
    r.U8();
    const uint8_t type = Frame.Payload.size() > 2 ? Frame.Payload[2] : MissionTypeMission;
    const size_t count = type == MissionTypeMission ? Mission().size() : 0;
    TFakeWriter w;
    w.U16(static_cast<uint16_t>(count)).U8(Frame.SysID).U8(Frame.CompID).U8(type);
    SendExtended(idMissionCount, w.Take(), 4);
}

void TFakeVehicle::HandleMissionRequestPartialList(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    const int16_t start = r.I16(), end = r.I16();
    if (!IsForMe(r.U8()))
        return;
    const std::vector<TFakeMissionItem> items = Mission();
    const int last = end < 0 || end >= static_cast<int>(items.size()) ? static_cast<int>(items.size()) - 1 : end;
    if (start < 0 || start > last || end < -1) {   // nothing to send: say so rather than keep it waiting
        SendMissionAck(MissionError, Frame.SysID, Frame.CompID);
        return;
    }
    for (int i = start; i <= last; ++i)
        SendMissionItem(items[static_cast<size_t>(i)], static_cast<uint16_t>(i), Frame.SysID, Frame.CompID);
}

// Answered in the form it was asked in, as ArduPilot does.
void TFakeVehicle::HandleMissionRequest(const TFakeFrame& Frame, bool Integer)
{
    TFakeReader r(Frame.Payload);
    const uint16_t seq = r.U16();
    if (!IsForMe(r.U8()))
        return;
    if (FOptions.LoseMissionItemsFrom >= 0 && seq >= FOptions.LoseMissionItemsFrom)
        return;
    const std::vector<TFakeMissionItem> items = Mission();
    if (seq < items.size())
        SendMissionItem(items[seq], seq, Frame.SysID, Frame.CompID, Integer);
    else
        SendMissionAck(MissionInvalidSequence, Frame.SysID, Frame.CompID);
}

void TFakeVehicle::HandleMissionSetCurrent(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    const uint16_t seq = r.U16();
    if (!IsForMe(r.U8()))
        return;
    // MISSION_CURRENT answers whether or not the item changed: an unknown one leaves the current one.
    uint16_t current = 0;
    {
        std::lock_guard lock(FStateSync);
        const auto flagged = std::find_if(FMission.begin(), FMission.end(), [](const auto& I) { return I.Current != 0; });
        current = seq < FMission.size() ? seq : static_cast<uint16_t>(flagged == FMission.end() ? 0 : flagged - FMission.begin());
        for (size_t i = 0; i < FMission.size(); ++i)
            FMission[i].Current = i == current ? 1 : 0;
    }
    SendMissionCurrent(current);
}

void TFakeVehicle::HandleMissionClearAll(const TFakeFrame& Frame)
{
    if (!IsForMe(TFakeReader(Frame.Payload).U8()))
        return;
    SetMission({});
    SendMissionAck(MissionAccepted, Frame.SysID, Frame.CompID);
}

// An upload: MISSION_COUNT from the ground station, then the vehicle asks for every item in turn. The new
// mission replaces the old one only once it is whole.
void TFakeVehicle::HandleMissionCount(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    const uint16_t count = r.U16();
    if (!IsForMe(r.U8()))
        return;
    if (count == 0) {
        SetMission({});
        SendMissionAck(MissionAccepted, Frame.SysID, Frame.CompID);
        return;
    }
    {
        std::lock_guard lock(FStateSync);
        FUpload = {true, count, {}, Frame.SysID, Frame.CompID, 0, {}};
    }
    RequestMissionItem();
}

void TFakeVehicle::HandleMissionItem(const TFakeFrame& Frame, bool Integer)
{
    TFakeReader r(Frame.Payload);
    TFakeMissionItem item;
    item.Param1 = r.F32();
    item.Param2 = r.F32();
    item.Param3 = r.F32();
    item.Param4 = r.F32();
    if (Integer) {
        item.X = r.I32();
        item.Y = r.I32();
    } else {
        item.X = r.F32();
        item.Y = r.F32();
    }
    item.Z = r.F32();
    const uint16_t seq = r.U16();
    item.Command = r.U16();
    const uint8_t target = r.U8();
    r.U8();
    item.Frame = r.U8();
    item.Current = r.U8();
    item.AutoContinue = r.U8();
    if (Integer) {
        item.X /= IntegerScale(item.Frame);
        item.Y /= IntegerScale(item.Frame);
    }
    if (!IsForMe(target))
        return;
    enum { Ignore, AskAgain, Refuse, Stored, Done } outcome;
    uint8_t toSys = 0, toComp = 0;
    {
        std::lock_guard lock(FStateSync);
        TMissionUpload& u = FUpload;
        toSys = u.ToSys;
        toComp = u.ToComp;
        const size_t expected = u.Items.size();
        // An item seen before is a late answer to a repeated request, and the one asked for may still
        // come; one ahead of it was skipped, so the ground station is asked again at once. Only a number
        // beyond the count can never fit.
        outcome = !u.Running || seq < expected ? Ignore : seq >= u.Count ? Refuse : seq > expected ? AskAgain : Stored;
        if (outcome == Refuse)
            u.Running = false;
        if (outcome == Stored) {
            u.Items.push_back(item);
            u.Requests = 0;
            if (u.Items.size() == u.Count) {
                FMission = std::move(u.Items);
                u = {};
                outcome = Done;
            }
        }
    }
    switch (outcome) {
    case Refuse: SendMissionAck(MissionInvalidSequence, toSys, toComp); break;
    case Done: SendMissionAck(MissionAccepted, toSys, toComp); break;
    case Stored:
    case AskAgain: RequestMissionItem(); break;
    case Ignore: break;
    }
}

// Asks for the next item of the upload, or gives it up after too many tries.
void TFakeVehicle::RequestMissionItem()
{
    uint16_t seq = 0;
    uint8_t toSys = 0, toComp = 0;
    bool giveUp = false;
    {
        std::lock_guard lock(FStateSync);
        TMissionUpload& u = FUpload;
        if (!u.Running)
            return;
        seq = static_cast<uint16_t>(u.Items.size());
        toSys = u.ToSys;
        toComp = u.ToComp;
        giveUp = ++u.Requests > MissionRequestTries;
        u.Running = !giveUp;
        u.Due = std::chrono::steady_clock::now() + std::chrono::milliseconds(FOptions.MissionItemTimeoutMs);
    }
    if (giveUp)
        SendMissionAck(MissionCancelled, toSys, toComp);
    else
        SendExtended(idMissionRequest, TFakeWriter().U16(seq).U8(toSys).U8(toComp).U8(MissionTypeMission).Take(), 4);
}

int TFakeVehicle::RetryMissionRequest()
{
    {
        std::lock_guard lock(FStateSync);
        if (!FUpload.Running)
            return -1;
        const auto now = std::chrono::steady_clock::now();
        if (now < FUpload.Due)
            return MsUntil(FUpload.Due, now);
    }
    RequestMissionItem();
    return 0;   // the loop comes back for the new due time
}
