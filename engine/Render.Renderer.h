#pragma once
// What the scene needs of the render thread: which thread owns the tree, the messages that carry
// structural changes to it, identifiers for the objects those messages name, the clock, and destruction
// that waits for the end of a frame step.
//
// The render thread attaches itself with its thread and the hidden window whose procedure hands scene
// messages to HandleMessage. Until a thread is attached, the calling thread owns the tree.

#include "Platform.Messages.h"
#include "Render.Object.h"
#include "Render.Sequencer.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class TScenery;
class TCustomSpacialObject;
class TGfxDevice;
class TRenderThread;
class TCustomInputDeviceObject;

// Messages of the render thread's window: wParam names the target, lParam the item, both by identifier.
// A caller that waits for the answer posts the same message too, so that the render thread carries out one
// thread's requests in the order they were made; then wParam also has RenderCallBit set and lParam names
// the waiting call, which holds the item.
constexpr std::uint32_t WM_RENDER_MARK_WORLD_SPACE_UPDATED = WM_USER + 6;
constexpr std::uint32_t WM_RENDER_ADD_CHILD = WM_USER + 7;
constexpr std::uint32_t WM_RENDER_REMOVE_CHILD = WM_USER + 8;
constexpr std::uint32_t WM_RENDER_ADD_SURFACE_OBJECT = WM_USER + 9;
constexpr std::uint32_t WM_RENDER_REMOVE_SURFACE_OBJECT = WM_USER + 10;
constexpr std::uint32_t WM_RENDER_ADD_SPACIAL_OBJECT = WM_USER + 11;
constexpr std::uint32_t WM_RENDER_REMOVE_SPACIAL_OBJECT = WM_USER + 12;
constexpr std::uint32_t WM_RENDER_ADD_VIEW = WM_USER + 13;
constexpr std::uint32_t WM_RENDER_REMOVE_VIEW = WM_USER + 14;
constexpr std::uint32_t WM_RENDER_ADD_PROCESSOR = WM_USER + 15;
constexpr std::uint32_t WM_RENDER_REMOVE_PROCESSOR = WM_USER + 16;
constexpr std::uint32_t WM_RENDER_ADD_LIGHT = WM_USER + 17;
constexpr std::uint32_t WM_RENDER_REMOVE_LIGHT = WM_USER + 18;
constexpr std::uint32_t WM_RENDER_ADD_ARTEFACT = WM_USER + 19;
constexpr std::uint32_t WM_RENDER_REMOVE_ARTEFACT = WM_USER + 20;
constexpr std::uint32_t WM_RENDER_ADD_SOUND_BUFFER = WM_USER + 21;
constexpr std::uint32_t WM_RENDER_REMOVE_SOUND_BUFFER = WM_USER + 22;
constexpr std::uint32_t WM_RENDER_ADD_SEQUENCER_EVENT = WM_USER + 23;      // lParam: the event's identifier
constexpr std::uint32_t WM_RENDER_REMOVE_SEQUENCER_EVENT = WM_USER + 24;   // lParam: the event's identifier
constexpr std::uint32_t WM_RENDER_ADD_SCENERY = WM_USER + 25;
constexpr std::uint32_t WM_RENDER_REMOVE_SCENERY = WM_USER + 26;
constexpr std::uint32_t WM_RENDER_ADD_INPUT_DEVICE = WM_USER + 27;
constexpr std::uint32_t WM_RENDER_REMOVE_INPUT_DEVICE = WM_USER + 28;
constexpr std::uint32_t WM_RENDER_SET_PARENT = WM_USER + 29;               // lParam 0: no parent

constexpr std::uint64_t RenderCallBit = std::uint64_t{1} << 63;

class TRenderer : public TObject {
public:
    TRenderer();
    ~TRenderer() override;
    TRenderer(const TRenderer&) = delete;
    TRenderer& operator=(const TRenderer&) = delete;

    void Attach(TThreadID Thread, TWindowHandle Window) noexcept;
    void Detach() noexcept;
    // True on the attached thread, and on any thread while none is attached.
    bool OnRenderThread() const noexcept;

    // The graphics device, while the render thread has one; render thread only.
    TGfxDevice* Device() const noexcept { return FDevice; }
    void SetDevice(TGfxDevice* Device) noexcept { FDevice = Device; }
    // The render thread that owns this renderer, with its shared-resource registries; nullptr for a
    // renderer of its own (tests of the scene without a device).
    TRenderThread* RenderThread() const noexcept { return FRenderThread; }
    void SetRenderThread(TRenderThread* Thread) noexcept { FRenderThread = Thread; }

    // The performance counter the sequencers read; tests set a clock of their own before sceneries are made.
    void SetClock(TPerformanceCounter Counter, std::int64_t Frequency);
    const TPerformanceCounter& Clock() const noexcept { return FClock; }
    std::int64_t ClockFrequency() const noexcept { return FClockFrequency; }

    // Sceneries, in registration order; owned by the renderer. Adding initializes the scenery when the
    // renderer is initialized; removing finalizes and destroys it (S_FALSE when it is not registered).
    HRESULT AddScenery(bool Async, std::unique_ptr<TScenery> Scenery) noexcept;
    HRESULT RemoveScenery(bool Async, TScenery& Scenery) noexcept;
    std::vector<TScenery*> Sceneries() const;
    // Input devices, polled once a frame; owned by the renderer, added and removed like sceneries.
    HRESULT AddInputDevice(bool Async, std::unique_ptr<TCustomInputDeviceObject> Device) noexcept;
    HRESULT RemoveInputDevice(bool Async, TCustomInputDeviceObject& Device) noexcept;
    std::vector<TCustomInputDeviceObject*> InputDeviceObjects() const;
    // Polls every enabled input device: S_OK when any poll did. Render thread only.
    HRESULT ProcessInputDevices(double Duration) noexcept;
    // Initializes every input device, then every scenery, not yet initialized; the first failure is
    // returned.
    HRESULT Initialize();
    HRESULT Finalize();
    // Destroys every scenery now: for an owner whose registries the sceneries' objects hold references in,
    // and which go before the renderer does.
    void DestroySceneries() noexcept;
    bool Initialized() const noexcept { return FInitialized; }

    // Identifiers: every object has one from its construction to its destruction.
    TRenderObjectID Register(TCustomRenderObject& Object);
    void Unregister(TCustomRenderObject& Object) noexcept;
    // An object handed over to the renderer, or nullptr: objects not handed over may die on another thread.
    TCustomRenderObject* Find(TRenderObjectID ID) const noexcept;
    TSequencerEventID NewEventID() noexcept { return ++FLastEventID; }

    // Whether an operation on Target (and Item) from the calling thread must travel to the render thread.
    bool MustMarshal(const TCustomRenderObject& Target, const TCustomRenderObject* Item = nullptr) const noexcept;
    // Sends (waiting for the result) or posts Message naming Target and Item.
    HRESULT Marshal(bool Async, std::uint32_t Message, std::uint64_t Target, std::uint64_t Item) noexcept;
    // A scene message by identifiers, for a thread that holds only those: the object it names may have
    // been destroyed by the render thread meanwhile, which a reference cannot survive. Carried out at once
    // on the render thread, else posted (Async) or waited for. A message naming what is gone is dropped:
    // a removal answers S_FALSE, anything else E_INVALIDARG.
    HRESULT Request(bool Async, std::uint32_t Message, TRenderObjectID Target, std::uint64_t Item) noexcept;
    // Hands a new object to the render thread with Message naming Target; when the message cannot be
    // sent, the object is taken back and destroyed.
    HRESULT MarshalNew(bool Async, std::uint32_t Message, TRenderObjectID Target,
                       std::unique_ptr<TCustomRenderObject> Object) noexcept;
    // Keeps a new object until the message that places it is handled; it counts as handed over from now.
    void Hold(std::unique_ptr<TCustomRenderObject> Object);
    // The held object, or nullptr when it is not held.
    std::unique_ptr<TCustomRenderObject> Release(TRenderObjectID ID);
    void HoldEvent(TSequencerEventID ID, TSequencerEventRequest Request);
    bool ReleaseEvent(TSequencerEventID ID, TSequencerEventRequest& Request);

    // Carries out a scene message on the render thread and stores its HRESULT as the result; false when the
    // message is not one of the scene's.
    bool HandleMessage(TMessage& Message);

    // One frame of every registered scenery. Objects removed from the tree meanwhile (a scenery included)
    // are destroyed only at its end, so that no step's work list holds a freed object. Render thread only.
    HRESULT RenderFrames(double Duration) noexcept;
    // The same bracket for a single scenery's step; they nest. Render thread only.
    void BeginFrame() noexcept { ++FFrameDepth; }
    void EndFrame();
    // Destroys an object taken out of the tree: at the end of the frame on the render thread during one,
    // at once otherwise (a private subtree on its owner's thread).
    void Dispose(std::unique_ptr<TCustomRenderObject> Object);

private:
    HRESULT DoAddScenery(std::unique_ptr<TScenery> Scenery);
    HRESULT DoRemoveScenery(TScenery& Scenery);
    HRESULT DoAddInputDevice(std::unique_ptr<TCustomInputDeviceObject> Device);
    HRESULT DoRemoveInputDevice(TCustomInputDeviceObject& Device);
    struct TWaitingCall;
    HRESULT Call(std::uint32_t Message, std::uint64_t Target, std::uint64_t Item);
    HRESULT Dispatch(std::uint32_t Message, std::uint64_t Target, std::uint64_t Item);
    HRESULT DispatchHeld(std::uint32_t Message, TScenery& Scenery, std::unique_ptr<TCustomRenderObject> Item);
    HRESULT DispatchToScenery(std::uint32_t Message, TScenery& Scenery, TCustomSpacialObject& Item);

    TGfxDevice* FDevice = nullptr;
    TRenderThread* FRenderThread = nullptr;
    std::atomic<TThreadID> FThread{0};
    std::atomic<TWindowHandle> FWindow{0};
    TPerformanceCounter FClock;
    std::int64_t FClockFrequency;
    bool FInitialized = false;

    mutable std::mutex FObjectsLock;
    std::unordered_map<TRenderObjectID, TCustomRenderObject*> FObjects;
    std::atomic<TRenderObjectID> FLastID{0};
    std::atomic<TSequencerEventID> FLastEventID{0};

    std::mutex FCallsLock;
    std::map<std::uint64_t, std::shared_ptr<TWaitingCall>> FCalls;
    std::atomic<std::uint64_t> FLastCallID{0};

    mutable std::mutex FHeldLock;
    std::map<TRenderObjectID, std::unique_ptr<TCustomRenderObject>> FHeld;
    std::map<TSequencerEventID, TSequencerEventRequest> FHeldEvents;

    int FFrameDepth = 0;
    std::vector<std::unique_ptr<TCustomRenderObject>> FGraveyard;

    mutable std::mutex FSceneriesLock;   // the lists themselves; their objects belong to the render thread
    std::vector<std::unique_ptr<TScenery>> FSceneries;
    std::vector<std::unique_ptr<TCustomInputDeviceObject>> FInputDevices;
};
