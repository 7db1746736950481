#pragma once
// Timed calls of a scenery: each event is due at a time of the performance counter, fires once or repeats
// at an interval for a while or for ever, and may be dropped when it comes too late. The scenery's frame
// step fires what is due, each event at most once per step, all measured against one reading of the clock.

#include "System.HResult.h"
#include "System.Object.h"

#include <cstdint>
#include <functional>
#include <vector>

using TSequencerEventID = std::uint64_t;
using TSequencerProcedure = std::function<void(void* Data)>;
// Counts of the performance counter; tests give a clock of their own.
using TPerformanceCounter = std::function<std::int64_t()>;

// What a caller asks for, times in milliseconds.
struct TSequencerEventRequest {
    TSequencerProcedure Method;
    int Interval = 0;        // between firings
    void* Data = nullptr;    // handed to Method
    int Delay = 0;           // before the first firing; negative: one interval
    int Duration = 0;        // of repetition; 0: fires once; negative: repeats until removed
    int TimeOut = -1;        // a firing later than this is dropped; negative: never dropped
    bool RelativeTimer = false;   // next due time from the firing (true) or from the due time (false)
};

// An event as the list keeps it, times in counter ticks.
struct TSequencerEvent {
    TSequencerEventID ID = 0;
    std::int64_t Timer = 0;
    TSequencerProcedure Method;
    void* Data = nullptr;
    bool RelativeTimer = false;
    std::int64_t TimeOut = -1;
    std::int64_t Interval = 0;
    std::int64_t Duration = 0;
};

class TSequencerDataList {
public:
    // Owner names the log lines.
    TSequencerDataList(const TObject& Owner, TPerformanceCounter Counter, std::int64_t Frequency);

    // E_INVALIDARG, with a warning naming Owner, for an event that repeats or waits one interval when the
    // interval is 0 or less: it would be due again at once, for ever. S_OK for any other request.
    static HRESULT CheckRequest(const TObject& Owner, const TSequencerEventRequest& Request);
    // Refuses what CheckRequest refuses.
    HRESULT CreateEvent(TSequencerEventID ID, const TSequencerEventRequest& Request);
    // False when no such event is left (a one-shot event that fired, or one removed before).
    bool Remove(TSequencerEventID ID);
    bool Contains(TSequencerEventID ID) const noexcept;
    int Count() const noexcept { return static_cast<int>(FEvents.size()); }

    // Fires every event due at this moment once, in due order; late events past their time-out are dropped
    // with a warning. A method may add and remove events, itself included.
    void Process();

    std::int64_t TimerFrequency() const noexcept { return FTimerFrequency; }

private:
    std::vector<TSequencerEvent>::iterator Find(TSequencerEventID ID);
    void Insert(TSequencerEvent Event);
    // After a firing or a drop at Now: the next due time, or the event's end.
    void Reschedule(TSequencerEventID ID, std::int64_t Now);

    const TObject& FOwner;
    TPerformanceCounter FCounter;
    std::int64_t FTimerFrequency;
    std::vector<TSequencerEvent> FEvents;   // by Timer, ascending; equal times in order of arrival
};
