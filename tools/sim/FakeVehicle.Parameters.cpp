// The simulated vehicle's parameters: the list streamed at the rate ArduPilot sends it, single reads
// by name or index, and writes echoed back.

#include "FakeVehicle.h"

#include "FakeVehicle.Wire.h"

#include <algorithm>
#include <cmath>
#include <utility>

using namespace FakeWire;

// The payload holds the index first, then the target system and component, then the 16-byte name.
void TFakeVehicle::HandleParamRequestRead(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    const int16_t index = r.I16();
    const uint8_t target = r.U8();
    r.U8();
    const std::string name = r.Chars(16);
    if (!IsForMe(target))
        return;
    std::unique_lock lock(FStateSync);
    const size_t count = FParams.size();
    size_t at = count;
    // A non-negative index wins over the name; a negative one looks the name up, and no match
    // leaves at equal to count.
    if (index >= 0)
        at = static_cast<size_t>(index);
    else
        at = static_cast<size_t>(std::find_if(FParams.begin(), FParams.end(),
                                               [&](const TFakeParam& p) { return p.Name == name; }) - FParams.begin());
    if (at >= count)
        return;   // an unknown parameter gets no answer
    // The copy is taken so the send can run without FStateSync held.
    const TFakeParam p = FParams[at];
    lock.unlock();
    SendParamValue(p, at, count);
}

void TFakeVehicle::HandleParamRequestList(const TFakeFrame& Frame)
{
    if (!IsForMe(TFakeReader(Frame.Payload).U8()))
        return;
    std::lock_guard lock(FStateSync);
    // Due is set to now, so the first value goes out on the next SendDueParams call.
    FParamList = {true, 0, std::chrono::steady_clock::now()};   // a list under way starts again
}

// This returns -1 when no list is running, or else the milliseconds until the next value is due;
// each value pushes Due one ParamIntervalMs ahead, so with an interval of 0 or less the whole list
// goes out in one call.
int TFakeVehicle::SendDueParams()
{
    const size_t dropEvery = FOptions.DropParamValueEvery;
    while (true) {
        TFakeParam p;
        size_t index = 0, count = 0;
        {
            std::lock_guard lock(FStateSync);
            const auto now = std::chrono::steady_clock::now();
            // The stop is checked before sending, so the last parameter still goes out, and an
            // empty list stops at once.
            if (FParamList.Running && FParamList.Next >= FParams.size())
                FParamList.Running = false;
            if (!FParamList.Running)
                return -1;
            if (now < FParamList.Due)
                return MsUntil(FParamList.Due, now);
            index = FParamList.Next++;
            count = FParams.size();
            p = FParams[index];
            FParamList.Due = now + std::chrono::milliseconds(FOptions.ParamIntervalMs);
        }
        // For example, with dropEvery 3, the values at indexes 2, 5 and 8 are counted as dropped
        // and never sent, yet Next still moves past them.
        if (dropEvery > 0 && (index + 1) % dropEvery == 0)
            ++FParamValuesDropped;
        else
            SendParamValue(p, index, count);
    }
}

// The value comes first, then the target system and component, then the 16-byte name.
void TFakeVehicle::HandleParamSet(const TFakeFrame& Frame)
{
    TFakeReader r(Frame.Payload);
    const float value = r.F32();
    const uint8_t target = r.U8();
    r.U8();
    const std::string name = r.Chars(16);
    if (!IsForMe(target))
        return;
    std::unique_lock lock(FStateSync);
    const auto it = std::find_if(FParams.begin(), FParams.end(), [&](const TFakeParam& p) { return p.Name == name; });
    // An unknown name gets no answer.
    if (it == FParams.end())
        return;
    it->Value = value;   // the stored type stays: a vehicle does not retype its parameters
    const TFakeParam p = *it;
    const size_t at = static_cast<size_t>(it - FParams.begin()), count = FParams.size();
    lock.unlock();
    // The echoed PARAM_VALUE, with the parameter's index and the count, is the only
    // acknowledgement of the write.
    SendParamValue(p, at, count);
}
