/*
 * Keeps the sceneries and input devices the renderer owns, gives every render object an
 * identifier, and carries tree operations from other threads to the render thread as posted window
 * messages. A public operation runs its Do step at once on the render thread. Elsewhere it posts
 * the target and item identifiers, and a new object waits in the held map under its own identifier
 * until Dispatch takes it back. A waiting caller's message carries a call number instead, which
 * HandleMessage turns back into the item and answers through a shared TWaitingCall. Between
 * BeginFrame and the outermost EndFrame, objects removed on the render thread wait in the
 * graveyard, so frame and poll loops never reach freed memory.
 */
#include "Render.Renderer.h"

#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"
#include "Platform.Clock.h"
#include "Render.Input.h"
#include "Render.Scenery.h"
#include "Render.View.h"

#include <algorithm>

// The clock defaults to the performance counter and its frequency; SetClock replaces both.
TRenderer::TRenderer() : FClock(PerformanceCounter), FClockFrequency(PerformanceFrequency) {}

TRenderer::~TRenderer()
{
    // Sceneries first, while the identifiers their objects give back still have a table to leave.
    DestroySceneries();
    // Held objects that arrived after DestroySceneries took the map are destroyed here.
    const std::lock_guard lock(FHeldLock);
    FHeld.clear();
}

void TRenderer::Attach(TThreadID Thread, TWindowHandle Window) noexcept
{
    // The window is published before the thread, so a caller that sees the new thread identifier
    // and then marshals also reads this window.
    FWindow.store(Window, std::memory_order_release);
    FThread.store(Thread, std::memory_order_release);
}

void TRenderer::Detach() noexcept
{
    // The thread is cleared first, so every thread counts as the render thread before the window
    // is withdrawn, and callers act directly instead of posting to it.
    FThread.store(0, std::memory_order_release);
    FWindow.store(0, std::memory_order_release);
}

bool TRenderer::OnRenderThread() const noexcept
{
    // With no thread attached (0), every caller counts as the render thread and tree operations
    // run directly on it.
    const TThreadID thread = FThread.load(std::memory_order_acquire);
    return thread == 0 || thread == GetCurrentThreadId();
}

void TRenderer::SetClock(TPerformanceCounter Counter, std::int64_t Frequency)
{
    FClock = std::move(Counter);
    FClockFrequency = Frequency;
}

// ---------------------------------------------------------------------------------------------------
// Sceneries

HRESULT TRenderer::AddScenery(bool Async, std::unique_ptr<TScenery> Scenery) noexcept
try {
    // A null scenery is refused before anything is held or posted.
    if (!Scenery)
        return E_POINTER;
    if (OnRenderThread())
        return DoAddScenery(std::move(Scenery));
    // MarshalNew holds the scenery under its identifier, so the message carries only numbers;
    // Dispatch takes it back on the render thread.
    return MarshalNew(Async, WM_RENDER_ADD_SCENERY, 0, std::move(Scenery));
} catch (...) {
    return HandleException(*this, "AddScenery");
}

HRESULT TRenderer::RemoveScenery(bool Async, TScenery& Scenery) noexcept
try {
    if (OnRenderThread())
        return DoRemoveScenery(Scenery);
    // Only the identifier travels: if the scenery is destroyed before the message is handled, Find
    // fails and Dispatch drops the message with S_FALSE.
    return Marshal(Async, WM_RENDER_REMOVE_SCENERY, 0, Scenery.ID());
} catch (...) {
    return HandleException(*this, "RemoveScenery");
}

HRESULT TRenderer::AddInputDevice(bool Async, std::unique_ptr<TCustomInputDeviceObject> Device) noexcept
try {
    if (!Device)
        return E_POINTER;
    if (OnRenderThread())
        return DoAddInputDevice(std::move(Device));
    return MarshalNew(Async, WM_RENDER_ADD_INPUT_DEVICE, 0, std::move(Device));
} catch (...) {
    return HandleException(*this, "AddInputDevice");
}

HRESULT TRenderer::RemoveInputDevice(bool Async, TCustomInputDeviceObject& Device) noexcept
try {
    if (OnRenderThread())
        return DoRemoveInputDevice(Device);
    return Marshal(Async, WM_RENDER_REMOVE_INPUT_DEVICE, 0, Device.ID());
} catch (...) {
    return HandleException(*this, "RemoveInputDevice");
}

std::vector<TCustomInputDeviceObject*> TRenderer::InputDeviceObjects() const
{
    // Devices share the scenery lock. The copy of raw pointers lets callers walk the list while
    // devices are added or removed, so each pointer is checked again before use.
    const std::lock_guard lock(FSceneriesLock);
    std::vector<TCustomInputDeviceObject*> devices;
    for (const auto& d : FInputDevices)
        devices.push_back(d.get());
    return devices;
}

HRESULT TRenderer::DoAddInputDevice(std::unique_ptr<TCustomInputDeviceObject> Device)
{
    Trace(*this, TEventType::Information, "Adding InputDevice Object \"%s\"", Device->Name());
    TCustomInputDeviceObject& device = *Device;
    // Marked before it becomes visible in the list, so any later operation from another thread on
    // it is marshalled.
    device.MarkHandedOver();
    {
        const std::lock_guard lock(FSceneriesLock);
        FInputDevices.push_back(std::move(Device));
    }
    // Initialized now only when the renderer already is; otherwise TRenderer::Initialize does it
    // later. Either way this returns S_FALSE, as it does for a device already initialized.
    return FInitialized && !device.Initialized() ? device.Initialize() : S_FALSE;
}

HRESULT TRenderer::DoRemoveInputDevice(TCustomInputDeviceObject& Device)
{
    Trace(*this, TEventType::Information, "Removing InputDeviceObject \"%s\"", Device.Name());
    std::unique_ptr<TCustomInputDeviceObject> owned;
    {
        const std::lock_guard lock(FSceneriesLock);
        // Ownership leaves the list under the lock; finalizing and destroying run after the lock
        // is released.
        const auto it = std::find_if(FInputDevices.begin(), FInputDevices.end(), [&](const auto& d) { return d.get() == &Device; });
        if (it == FInputDevices.end())
            return S_FALSE;
        owned = std::move(*it);
        FInputDevices.erase(it);
    }
    // A device already finalized, e.g. by TRenderer::Finalize, is not finalized twice.
    if (!owned->Finalized())
        owned->Finalize();
    // Inside a frame on the render thread the device waits in the graveyard; otherwise it is
    // destroyed here.
    Dispose(std::move(owned));
    return S_OK;
}

HRESULT TRenderer::ProcessInputDevices(double Duration) noexcept
{
    // A frame's bracket: what a handler removes (an object, a scenery, a device, itself) lives on until the
    // polls are over.
    BeginFrame();
    HRESULT result = S_FALSE;
    try {
        // Walks a snapshot, since a poll may add or remove devices.
        for (TCustomInputDeviceObject* device : InputDeviceObjects()) {
            bool registered = false;
            {
                const std::lock_guard lock(FSceneriesLock);
                // A device removed by an earlier poll this frame still lives in the graveyard but
                // is no longer listed, so it is skipped.
                registered = std::any_of(FInputDevices.begin(), FInputDevices.end(), [&](const auto& d) { return d.get() == device; });
            }
            // The result is S_OK when at least one poll returned S_OK: S_FALSE then S_OK gives
            // S_OK. It is S_FALSE when none did or no device qualified.
            if (registered && device->Enabled() && device->Initialized() && device->PollDevice(Duration) == S_OK)
                result = S_OK;
        }
    } catch (...) {
        // An exception ends the remaining polls, but EndFrame below still runs.
        result = HandleException(*this, "ProcessInputDevices");
    }
    EndFrame();
    return result;
}

HRESULT TRenderer::DoAddScenery(std::unique_ptr<TScenery> Scenery)
{
    Trace(*this, TEventType::Information, "Adding scenery \"%s\"", Scenery->Name());
    TScenery& scenery = *Scenery;
    // Marked handed over, with the root lists it owns, before other threads can reach it through
    // Sceneries.
    scenery.MarkHandedOver();
    {
        const std::lock_guard lock(FSceneriesLock);
        FSceneries.push_back(std::move(Scenery));
    }
    // Same rule as DoAddInputDevice: initialized here only when the renderer already is.
    return FInitialized && !scenery.Initialized() ? scenery.Initialize() : S_FALSE;
}

HRESULT TRenderer::DoRemoveScenery(TScenery& Scenery)
{
    Trace(*this, TEventType::Information, "Removing scenery \"%s\"", Scenery.Name());
    std::unique_ptr<TScenery> owned;
    {
        const std::lock_guard lock(FSceneriesLock);
        const auto it = std::find_if(FSceneries.begin(), FSceneries.end(), [&](const auto& s) { return s.get() == &Scenery; });
        if (it == FSceneries.end())
            return S_FALSE;
        owned = std::move(*it);
        FSceneries.erase(it);
    }
    // Finalized once, after the lock is released, then disposed like a removed device.
    if (!owned->Finalized())
        owned->Finalize();
    Dispose(std::move(owned));
    return S_OK;
}

std::vector<TScenery*> TRenderer::Sceneries() const
{
    const std::lock_guard lock(FSceneriesLock);
    std::vector<TScenery*> sceneries;
    for (const auto& s : FSceneries)
        sceneries.push_back(s.get());
    return sceneries;
}

HRESULT TRenderer::Initialize()
{
    // Set first, so a scenery or device added while this runs is initialized by its Do step.
    FInitialized = true;
    // An input device that cannot start is said in the log (by the device) and stops nothing else.
    for (TCustomInputDeviceObject* device : InputDeviceObjects())
        if (!device->Initialized())
            device->Initialize();
    // The first scenery that fails stops the loop and its result is returned. Later sceneries stay
    // uninitialized while the renderer counts as initialized.
    for (TScenery* scenery : Sceneries())
        if (!scenery->Initialized())
            if (const HRESULT r = scenery->Initialize(); Failed(r))
                return r;
    return S_OK;
}

void TRenderer::DestroySceneries() noexcept
{
    // Both lists are taken out under the lock, so their objects are destroyed without the lock
    // held.
    std::vector<std::unique_ptr<TScenery>> sceneries;
    std::vector<std::unique_ptr<TCustomInputDeviceObject>> devices;
    {
        const std::lock_guard lock(FSceneriesLock);
        sceneries.swap(FSceneries);
        devices.swap(FInputDevices);
    }
    // Sceneries are destroyed one at a time, newest first, and the devices after them.
    while (!sceneries.empty())
        sceneries.pop_back();
    devices.clear();
    // The graveyard is emptied next, then the held objects of messages never handled; the held map
    // leaves its lock before it is destroyed.
    FGraveyard.clear();
    std::map<TRenderObjectID, std::unique_ptr<TCustomRenderObject>> held;
    {
        const std::lock_guard lock(FHeldLock);
        held.swap(FHeld);
    }
}

HRESULT TRenderer::Finalize()
{
    // Cleared first, so nothing added from here on is initialized by its Do step.
    FInitialized = false;
    HRESULT result = S_OK;
    // Every scenery and then every device is finalized, even after a failure; the last failure is
    // returned, or S_OK when none failed.
    for (TScenery* scenery : Sceneries())
        if (const HRESULT r = scenery->Finalize(); Failed(r))
            result = r;
    for (TCustomInputDeviceObject* device : InputDeviceObjects())
        if (const HRESULT r = device->Finalize(); Failed(r))
            result = r;
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Identifiers and held objects

TRenderObjectID TRenderer::Register(TCustomRenderObject& Object)
{
    // Each call takes the next identifier. The table maps it to the object until Unregister
    // removes it, which lets Find refuse a destroyed object.
    const TRenderObjectID id = ++FLastID;
    const std::lock_guard lock(FObjectsLock);
    FObjects.emplace(id, &Object);
    return id;
}

void TRenderer::Unregister(TCustomRenderObject& Object) noexcept
{
    const std::lock_guard lock(FObjectsLock);
    FObjects.erase(Object.ID());
}

TCustomRenderObject* TRenderer::Find(TRenderObjectID ID) const noexcept
{
    const std::lock_guard lock(FObjectsLock);
    const auto it = FObjects.find(ID);
    // Objects not yet handed over are not found, so a message naming a private object is dropped
    // like one naming a destroyed object.
    return it != FObjects.end() && it->second->HandedOver() ? it->second : nullptr;
}

bool TRenderer::MustMarshal(const TCustomRenderObject& Target, const TCustomRenderObject* Item) const noexcept
{
    // Marshals when off the render thread and either side belongs to the renderer: a private
    // target given a handed-over item still goes by message.
    return !OnRenderThread() && (Target.HandedOver() || (Item && Item->HandedOver()));
}

struct TRenderer::TWaitingCall {
    // The identifier of the item the call is about; the message itself carries the call number.
    std::uint64_t Item = 0;
    TEvent Done{true, false};
    // Stays E_FAIL until the render thread stores the result and signals Done; the shared pointer
    // keeps both alive for whichever side finishes last.
    std::atomic<HRESULT> Result{E_FAIL};
};

HRESULT TRenderer::Marshal(bool Async, std::uint32_t Message, std::uint64_t Target, std::uint64_t Item) noexcept
try {
    // S_OK says only that the message was posted; the handler's result does not reach the caller.
    if (Async)
        return PostMessage(FWindow.load(std::memory_order_acquire), Message, Target, static_cast<std::intptr_t>(Item))
                   ? S_OK
                   : E_FAIL;
    return Call(Message, Target, Item);
} catch (...) {
    return HandleException(*this, "Marshal");
}

HRESULT TRenderer::Call(std::uint32_t Message, std::uint64_t Target, std::uint64_t Item)
{
    // Posted, not sent: a sent message would overtake what this thread posted before it.
    const auto call = std::make_shared<TWaitingCall>();
    call->Item = Item;
    // The call number goes in LParam with RenderCallBit set in WParam; HandleMessage looks it up
    // to recover the item.
    const std::uint64_t id = ++FLastCallID;
    {
        const std::lock_guard lock(FCallsLock);
        FCalls.emplace(id, call);
    }
    const TWindowHandle window = FWindow.load(std::memory_order_acquire);
    bool handled = false;
    // If posting fails, handled stays false and Done is never signaled, so the call returns
    // E_FAIL.
    if (PostMessage(window, Message, Target | RenderCallBit, static_cast<std::intptr_t>(id))) {
        // Serving this thread's own sent messages meanwhile; a render thread that ends stops the wait.
        while (!(handled = MsgWaitForEvent(call->Done, 50) == TWaitResult::Signaled) && IsWindow(window)) {
        }
    }
    const std::lock_guard lock(FCallsLock);
    // Once the entry is erased, a message not yet handled finds no call and is skipped by
    // HandleMessage.
    FCalls.erase(id);
    // Done is checked once more, because the render thread may have signaled it after the last
    // wait gave up, such as when the window closed just then.
    return handled || call->Done.WaitFor(0) == TWaitResult::Signaled ? call->Result.load() : E_FAIL;
}

HRESULT TRenderer::MarshalNew(bool Async, std::uint32_t Message, TRenderObjectID Target,
                              std::unique_ptr<TCustomRenderObject> Object) noexcept
try {
    // The callers shown here refuse a null object before calling.
    const TRenderObjectID item = Object->ID();
    // Hold marks the object handed over and keeps it under its identifier until Dispatch releases
    // it. A posted message that is never handled leaves it held until DestroySceneries.
    Hold(std::move(Object));
    const HRESULT result = Marshal(Async, Message, Target, item);
    if (Failed(result))
        Release(item);   // never reached the render thread: nobody else knows it
    return result;
} catch (...) {
    return HandleException(*this, "MarshalNew");
}

void TRenderer::Hold(std::unique_ptr<TCustomRenderObject> Object)
{
    Object->MarkHandedOver();
    const TRenderObjectID id = Object->ID();
    const std::lock_guard lock(FHeldLock);
    FHeld.emplace(id, std::move(Object));
}

std::unique_ptr<TCustomRenderObject> TRenderer::Release(TRenderObjectID ID)
{
    const std::lock_guard lock(FHeldLock);
    const auto it = FHeld.find(ID);
    // Returns nullptr when nothing is held under the identifier, as for a message naming an
    // existing object or one already released.
    if (it == FHeld.end())
        return nullptr;
    std::unique_ptr<TCustomRenderObject> object = std::move(it->second);
    FHeld.erase(it);
    return object;
}

void TRenderer::HoldEvent(TSequencerEventID ID, TSequencerEventRequest Request)
{
    const std::lock_guard lock(FHeldLock);
    // Sequencer event requests wait here, under the held-objects lock, until Dispatch takes them
    // back by their event identifier.
    FHeldEvents.emplace(ID, std::move(Request));
}

bool TRenderer::ReleaseEvent(TSequencerEventID ID, TSequencerEventRequest& Request)
{
    const std::lock_guard lock(FHeldLock);
    const auto it = FHeldEvents.find(ID);
    if (it == FHeldEvents.end())
        return false;
    Request = std::move(it->second);
    FHeldEvents.erase(it);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Frames

void TRenderer::EndFrame()
{
    // Frames nest: only the outermost EndFrame empties the graveyard, and a call with no open
    // frame does nothing.
    if (FFrameDepth > 0 && --FFrameDepth == 0) {
        // Destroying one may queue others (a subtree's registries): take them in rounds.
        while (!FGraveyard.empty()) {
            // The moved-from graveyard is cleared before the dead are destroyed, so objects they
            // dispose land in a fresh list for the next round.
            auto dead = std::move(FGraveyard);
            FGraveyard.clear();
            dead.clear();
        }
    }
}

void TRenderer::Dispose(std::unique_ptr<TCustomRenderObject> Object)
{
    // Only the render thread touches the frame count and the graveyard; the owner of a private subtree,
    // on its own thread, destroys what it removes at once.
    if (OnRenderThread() && FFrameDepth > 0)
        FGraveyard.push_back(std::move(Object));
    // else the object dies here, with its subtree
}

HRESULT TRenderer::RenderFrames(double Duration) noexcept
{
    BeginFrame();
    HRESULT result = S_FALSE;
    // Walks a snapshot. The result is S_OK when any scenery rendered with S_OK, and S_FALSE
    // otherwise.
    for (TScenery* scenery : Sceneries()) {
        // One removed by an earlier scenery's step this frame waits in the graveyard: skip it.
        bool registered = false;
        {
            const std::lock_guard lock(FSceneriesLock);
            registered = std::any_of(FSceneries.begin(), FSceneries.end(), [&](const auto& s) { return s.get() == scenery; });
        }
        if (registered && scenery->Enabled() && scenery->RenderFrame(Duration) == S_OK)
            result = S_OK;
    }
    EndFrame();
    return result;
}

HRESULT TRenderer::Request(bool Async, std::uint32_t Message, TRenderObjectID Target, std::uint64_t Item) noexcept
{
    // Off the render thread the identifiers are marshalled; on it they go straight to Dispatch,
    // the same path a message takes.
    if (!OnRenderThread())
        return Marshal(Async, Message, Target, Item);
    try {
        return Dispatch(Message, Target, Item);
    } catch (...) {
        return HandleException(*this, "Request");
    }
}

// ---------------------------------------------------------------------------------------------------
// Messages

bool TRenderer::HandleMessage(TMessage& Message)
{
    // A message numbered outside this range is left to the caller by returning false.
    if (Message.Msg < WM_RENDER_MARK_WORLD_SPACE_UPDATED || Message.Msg > WM_RENDER_SET_PARENT)
        return false;
    std::shared_ptr<TWaitingCall> call;
    std::uint64_t target = Message.WParam, item = static_cast<std::uint64_t>(Message.LParam);
    // RenderCallBit marks a waited call; LParam is then the call number, not the item.
    if (target & RenderCallBit) {
        {
            const std::lock_guard lock(FCallsLock);
            const auto it = FCalls.find(item);
            if (it != FCalls.end())
                call = it->second;
        }
        if (!call)
            return true;   // its caller gave up waiting
        // The bit is removed to get the target identifier back, and the item comes from the
        // waiting call.
        target &= ~RenderCallBit;
        item = call->Item;
    }
    try {
        // An exception becomes the message's result, so a waiting caller still gets an answer.
        Message.Result = Dispatch(Message.Msg, target, item);
    } catch (...) {
        Message.Result = HandleException(*this, "HandleMessage");
    }
    if (call) {
        // The result is stored before Done is set, so the waiter reads it once it sees the event.
        call->Result = static_cast<HRESULT>(Message.Result);
        call->Done.SetEvent();
    }
    return true;
}

namespace {

// Messages that may carry a new object, held until they are handled.
bool MayCarryNewObject(std::uint32_t Message)
{
    // For these messages Item may name a held new object or an existing one; for an existing one,
    // Release simply finds nothing.
    switch (Message) {
    case WM_RENDER_ADD_CHILD:
    case WM_RENDER_ADD_SURFACE_OBJECT:
    case WM_RENDER_ADD_SPACIAL_OBJECT:
    case WM_RENDER_ADD_VIEW:
    case WM_RENDER_ADD_PROCESSOR:
    case WM_RENDER_ADD_LIGHT:
    case WM_RENDER_ADD_ARTEFACT:
    case WM_RENDER_ADD_SOUND_BUFFER:
    case WM_RENDER_ADD_SCENERY:
    case WM_RENDER_ADD_INPUT_DEVICE:
        return true;
    default:
        return false;
    }
}

bool IsRemoval(std::uint32_t Message)
{
    // A removal that names something already gone is answered with S_FALSE, like removing what is
    // not present, instead of E_INVALIDARG.
    switch (Message) {
    case WM_RENDER_REMOVE_CHILD:
    case WM_RENDER_REMOVE_SURFACE_OBJECT:
    case WM_RENDER_REMOVE_SPACIAL_OBJECT:
    case WM_RENDER_REMOVE_VIEW:
    case WM_RENDER_REMOVE_PROCESSOR:
    case WM_RENDER_REMOVE_LIGHT:
    case WM_RENDER_REMOVE_ARTEFACT:
    case WM_RENDER_REMOVE_SOUND_BUFFER:
    case WM_RENDER_REMOVE_SEQUENCER_EVENT:
    case WM_RENDER_REMOVE_SCENERY:
    case WM_RENDER_REMOVE_INPUT_DEVICE:
        return true;
    default:
        return false;
    }
}

} // namespace

HRESULT TRenderer::Dispatch(std::uint32_t Message, std::uint64_t Target, std::uint64_t Item)
{
    // A new object travels with its message; whatever becomes of the message, it ends here.
    std::unique_ptr<TCustomRenderObject> held = MayCarryNewObject(Message) ? Release(Item) : nullptr;
    // Logs, disposes the held object if there is one, and answers. For example,
    // WM_RENDER_REMOVE_CHILD naming a destroyed item gives S_FALSE, and WM_RENDER_ADD_CHILD gives
    // E_INVALIDARG.
    const auto dropped = [&]() {
        Trace(*this, TEventType::Warning, "Message %d dropped: an object it names is gone", static_cast<int>(Message));
        if (held)
            Dispose(std::move(held));
        return IsRemoval(Message) ? S_FALSE : E_INVALIDARG;
    };
    // Scenery and device messages have no target object, so they are handled before Find(Target).
    if (Message == WM_RENDER_ADD_SCENERY) {
        auto* scenery = dynamic_cast<TScenery*>(held.get());
        if (!scenery)
            return dropped();
        (void)held.release();
        return DoAddScenery(std::unique_ptr<TScenery>(scenery));
    }
    if (Message == WM_RENDER_REMOVE_SCENERY) {
        auto* scenery = dynamic_cast<TScenery*>(Find(Item));
        return scenery ? DoRemoveScenery(*scenery) : dropped();
    }
    if (Message == WM_RENDER_ADD_INPUT_DEVICE) {
        auto* device = dynamic_cast<TCustomInputDeviceObject*>(held.get());
        if (!device)
            return dropped();
        (void)held.release();
        return DoAddInputDevice(std::unique_ptr<TCustomInputDeviceObject>(device));
    }
    if (Message == WM_RENDER_REMOVE_INPUT_DEVICE) {
        auto* device = dynamic_cast<TCustomInputDeviceObject*>(Find(Item));
        return device ? DoRemoveInputDevice(*device) : dropped();
    }
    TCustomRenderObject* target = Find(Target);
    if (!target) {
        // A request of an event for a scenery that is gone ends here too.
        TSequencerEventRequest request;
        if (Message == WM_RENDER_ADD_SEQUENCER_EVENT)
            ReleaseEvent(Item, request);
        return dropped();
    }
    switch (Message) {
    case WM_RENDER_MARK_WORLD_SPACE_UPDATED:
        if (auto* spacial = dynamic_cast<TCustomSpacialObject*>(target)) {
            spacial->DoMarkWorldSpaceUpdated();
            return S_OK;
        }
        return dropped();
    case WM_RENDER_SET_PARENT: {
        // Item 0 means no new parent, and the object moves to its root list. A nonzero Item that
        // no longer resolves drops the message instead of moving the object to the root.
        TCustomRenderObject* parent = Item ? Find(Item) : nullptr;
        if (Item && !parent)
            return dropped();
        return target->DoSetParent(parent);
    }
    default:
        break;
    }
    // For a scenery target, every message numbered from WM_RENDER_ADD_SPACIAL_OBJECT to
    // WM_RENDER_REMOVE_SEQUENCER_EVENT is handled inside this block.
    if (auto* scenery = dynamic_cast<TScenery*>(target);
        scenery && Message >= WM_RENDER_ADD_SPACIAL_OBJECT && Message <= WM_RENDER_REMOVE_SEQUENCER_EVENT) {
        if (Message == WM_RENDER_ADD_SEQUENCER_EVENT) {
            TSequencerEventRequest request;
            if (!ReleaseEvent(Item, request))
                return dropped();
            // For event messages Item is the event identifier, not an object.
            return scenery->DoAddSequencerEvent(Item, request);
        }
        if (Message == WM_RENDER_REMOVE_SEQUENCER_EVENT)
            return scenery->DoRemoveSequencerEvent(Item);
        if (held)
            return DispatchHeld(Message, *scenery, std::move(held));
        // An existing item is looked up as a spacial object first. When it is not one, it is tried
        // as a processor, which only the two processor messages accept.
        auto* item = dynamic_cast<TCustomSpacialObject*>(Find(Item));
        if (!item) {
            auto* processor = dynamic_cast<TCustomProcessor*>(Find(Item));
            if (processor && Message == WM_RENDER_ADD_PROCESSOR)
                return scenery->DoAddProcessor(*processor);
            if (processor && Message == WM_RENDER_REMOVE_PROCESSOR)
                return scenery->DoRemoveProcessor(*processor);
            return dropped();
        }
        return DispatchToScenery(Message, *scenery, *item);
    }
    if (Message == WM_RENDER_ADD_CHILD) {
        // A held new object is placed under the target; otherwise Item names an object of the
        // tree, which is moved under the target.
        if (held)
            return target->DoAddChild(std::move(held));
        TCustomRenderObject* item = Find(Item);
        return item ? target->DoAddChild(*item) : dropped();
    }
    if (Message == WM_RENDER_REMOVE_CHILD) {
        TCustomRenderObject* item = Find(Item);
        return item ? target->DoRemoveChild(*item) : dropped();
    }
    // A view takes surface objects, either new ones held with the message or existing ones by
    // identifier.
    if (auto* view = dynamic_cast<TCustomView*>(target)) {
        if (Message == WM_RENDER_ADD_SURFACE_OBJECT && held)
            return view->DoAddSurfaceObject(std::move(held));
        auto* item = dynamic_cast<TCustomSurfaceObject*>(Find(Item));
        if (!item)
            return dropped();
        if (Message == WM_RENDER_ADD_SURFACE_OBJECT)
            return view->DoAddSurfaceObject(*item);
        if (Message == WM_RENDER_REMOVE_SURFACE_OBJECT)
            return view->DoRemoveSurfaceObject(*item);
    }
    // Any other pairing of message and target is dropped.
    return dropped();
}

HRESULT TRenderer::DispatchHeld(std::uint32_t Message, TScenery& Scenery, std::unique_ptr<TCustomRenderObject> Item)
{
    // Places a new object that the message carried; a message with no case here has its object
    // disposed and answers E_INVALIDARG.
    switch (Message) {
    case WM_RENDER_ADD_SPACIAL_OBJECT:
        return Scenery.DoAddSpacialObject(std::move(Item));
    case WM_RENDER_ADD_PROCESSOR:
        return Scenery.DoAddProcessor(std::move(Item));
    case WM_RENDER_ADD_VIEW:
        return Scenery.DoRegister(TScenery::TRegistry::Views, std::move(Item));
    case WM_RENDER_ADD_LIGHT:
        return Scenery.DoRegister(TScenery::TRegistry::Lights, std::move(Item));
    case WM_RENDER_ADD_ARTEFACT:
        return Scenery.DoRegister(TScenery::TRegistry::Artefacts, std::move(Item));
    case WM_RENDER_ADD_SOUND_BUFFER:
        return Scenery.DoRegister(TScenery::TRegistry::SoundBuffers, std::move(Item));
    default:
        Dispose(std::move(Item));
        return E_INVALIDARG;
    }
}

HRESULT TRenderer::DispatchToScenery(std::uint32_t Message, TScenery& Scenery, TCustomSpacialObject& Item)
{
    using R = TScenery::TRegistry;
    // Each add or remove message picks the scenery's list or registry for an existing spacial
    // object; any other message gives E_INVALIDARG.
    switch (Message) {
    case WM_RENDER_ADD_SPACIAL_OBJECT:
        return Scenery.DoAddSpacialObject(Item);
    case WM_RENDER_REMOVE_SPACIAL_OBJECT:
        return Scenery.DoRemoveSpacialObject(Item);
    case WM_RENDER_ADD_VIEW:
        return Scenery.DoRegister(R::Views, Item);
    case WM_RENDER_REMOVE_VIEW:
        return Scenery.DoUnregister(R::Views, Item);
    case WM_RENDER_ADD_LIGHT:
        return Scenery.DoRegister(R::Lights, Item);
    case WM_RENDER_REMOVE_LIGHT:
        return Scenery.DoUnregister(R::Lights, Item);
    case WM_RENDER_ADD_ARTEFACT:
        return Scenery.DoRegister(R::Artefacts, Item);
    case WM_RENDER_REMOVE_ARTEFACT:
        return Scenery.DoUnregister(R::Artefacts, Item);
    case WM_RENDER_ADD_SOUND_BUFFER:
        return Scenery.DoRegister(R::SoundBuffers, Item);
    case WM_RENDER_REMOVE_SOUND_BUFFER:
        return Scenery.DoUnregister(R::SoundBuffers, Item);
    default:
        return E_INVALIDARG;
    }
}
