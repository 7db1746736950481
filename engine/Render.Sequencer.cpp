/*
 * Keeps a scenery's timed events, with times turned from milliseconds into counter ticks, and
 * fires them from the frame step. FEvents stays sorted by due time: Insert finds each event's
 * place, and Reschedule takes a fired or dropped event out and inserts it again at its next due
 * time, or ends it. Process first collects the IDs due against one clock reading, then looks each
 * one up again before handling it, because an earlier method may have added or removed events.
 */
#include "Render.Sequencer.h"

#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"

#include <algorithm>

TSequencerDataList::TSequencerDataList(const TObject& Owner, TPerformanceCounter Counter, std::int64_t Frequency)
    : FOwner(Owner), FCounter(std::move(Counter)), FTimerFrequency(Frequency)
{
}

HRESULT TSequencerDataList::CheckRequest(const TObject& Owner, const TSequencerEventRequest& Request)
{
    // A non-zero Duration repeats the event, and a negative Delay waits one interval first; both
    // need an Interval above 0.
    const bool usesInterval = Request.Duration != 0 || Request.Delay < 0;
    if (usesInterval && Request.Interval <= 0) {
        Trace(Owner, TEventType::Warning, "Sequencer event refused: an interval of %d mSec never moves on",
              Request.Interval);
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT TSequencerDataList::CreateEvent(TSequencerEventID ID, const TSequencerEventRequest& Request)
{
    if (const HRESULT r = CheckRequest(FOwner, Request); Failed(r))
        return r;
    const std::int64_t f = FTimerFrequency;
    // Multiplies before dividing so whole-tick precision survives integer division; e.g. a
    // frequency of 10,000,000 and 16 ms gives 160,000 ticks.
    const auto ticks = [f](int Ms) { return f * Ms / 1000; };
    TSequencerEvent e;
    e.ID = ID;
    e.Method = Request.Method;
    e.Data = Request.Data;
    e.RelativeTimer = Request.RelativeTimer;
    e.Interval = ticks(Request.Interval);
    e.Timer = FCounter() + (Request.Delay < 0 ? e.Interval : ticks(Request.Delay));
    // Zero and negative values pass through unscaled: a Duration of 0 means one shot and a
    // negative one means endless repetition, and a negative TimeOut means the event is never
    // dropped.
    e.Duration = Request.Duration > 0 ? ticks(Request.Duration) : Request.Duration;
    e.TimeOut = Request.TimeOut > 0 ? ticks(Request.TimeOut) : Request.TimeOut;
    Insert(std::move(e));
    return S_OK;
}

bool TSequencerDataList::Remove(TSequencerEventID ID)
{
    const auto it = Find(ID);
    if (it == FEvents.end())
        return false;
    FEvents.erase(it);
    return true;
}

bool TSequencerDataList::Contains(TSequencerEventID ID) const noexcept
{
    return std::any_of(FEvents.begin(), FEvents.end(), [ID](const TSequencerEvent& e) { return e.ID == ID; });
}

void TSequencerDataList::Process()
{
    const std::int64_t now = FCounter();
    // Decided once against one time: an event rescheduled into the past waits for the next step instead of
    // firing again and again within this one.
    std::vector<TSequencerEventID> due;
    for (const TSequencerEvent& e : FEvents) {
        // The list is sorted by Timer, so the first event that is not yet due ends the scan.
        if (e.Timer > now)
            break;
        due.push_back(e.ID);
    }
    for (const TSequencerEventID id : due) {
        const auto it = Find(id);
        if (it == FEvents.end())
            continue;   // removed by a method fired before it
        const std::int64_t lateness = now - it->Timer;
        // A TimeOut of 0 drops any firing that comes even one tick after its due time.
        if (it->TimeOut >= 0 && lateness > it->TimeOut) {
            Trace(FOwner, TEventType::Warning, "Event dropped (%d mSec late)",
                  static_cast<int>(lateness * 1000 / FTimerFrequency));
            Reschedule(id, now);
            continue;
        }
        // The event is copied before Reschedule moves it out of the list, so the method runs on
        // the copy and may remove or add its own ID.
        const TSequencerEvent fired = *it;
        Reschedule(id, now);
        try {
            if (fired.Method)
                fired.Method(fired.Data);
        } catch (...) {
            HandleException(FOwner, "ProcessSequencer");
        }
    }
}

std::vector<TSequencerEvent>::iterator TSequencerDataList::Find(TSequencerEventID ID)
{
    return std::find_if(FEvents.begin(), FEvents.end(), [ID](const TSequencerEvent& e) { return e.ID == ID; });
}

void TSequencerDataList::Insert(TSequencerEvent Event)
{
    // upper_bound places the new event after others with the same Timer, so events due together
    // fire in order of arrival.
    const auto at = std::upper_bound(FEvents.begin(), FEvents.end(), Event.Timer,
                                     [](std::int64_t t, const TSequencerEvent& e) { return t < e.Timer; });
    FEvents.insert(at, std::move(Event));
}

void TSequencerDataList::Reschedule(TSequencerEventID ID, std::int64_t Now)
{
    const auto it = Find(ID);
    // The ID must be present; Process calls this only right after Find has succeeded for it.
    TSequencerEvent e = std::move(*it);
    FEvents.erase(it);
    if (e.Duration == 0)
        return;   // one shot, or repetition used up
    // Example: a Duration of 1000 ticks with an Interval of 400 leaves 600, then 200, then -200,
    // which ends the event after three firings.
    const std::int64_t remaining = e.Duration > 0 ? e.Duration - e.Interval : e.Duration;
    if (e.Duration > 0 && remaining < 0)
        return;
    e.Duration = remaining;
    // A relative timer counts from the firing, so lateness shifts later firings; otherwise the
    // event keeps its original grid and may come due again at once.
    e.Timer = e.RelativeTimer ? Now + e.Interval : e.Timer + e.Interval;
    Insert(std::move(e));
}
