/*
 * Keeps a scene: a tree of spacial objects and processors, four registries (views, lights,
 * artefacts, sound buffers) that point into that tree, and a sequencer of timed events. Each
 * public add or remove asks the renderer whether the calling thread must marshal. If it need not,
 * the Do variant runs at once. If it must, a new object travels with MarshalNew and an existing
 * one travels by identifier with Marshal, and the renderer's HandleMessage later calls the same Do
 * variant on the render thread. RenderFrame wraps each step in the renderer's BeginFrame and
 * EndFrame. Frame collects the enabled objects, runs the processors around transformation and
 * rendering, and draws through each enabled view.
 */
#include "Render.Scenery.h"

#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"
#include "Render.Renderer.h"
#include "Render.View.h"
#include "System.SysUtils.h"

#include <algorithm>

namespace {

// The message pair of one registry, so that one helper can marshal adds and removes for all four
// registries.
struct TRegistryMessages {
    std::uint32_t Add, Remove;
};

// Any value outside the four cases yields a zeroed pair.
TRegistryMessages MessagesOf(TScenery::TRegistry Registry)
{
    switch (Registry) {
    case TScenery::TRegistry::Views:
        return {WM_RENDER_ADD_VIEW, WM_RENDER_REMOVE_VIEW};
    case TScenery::TRegistry::Lights:
        return {WM_RENDER_ADD_LIGHT, WM_RENDER_REMOVE_LIGHT};
    case TScenery::TRegistry::Artefacts:
        return {WM_RENDER_ADD_ARTEFACT, WM_RENDER_REMOVE_ARTEFACT};
    case TScenery::TRegistry::SoundBuffers:
        return {WM_RENDER_ADD_SOUND_BUFFER, WM_RENDER_REMOVE_SOUND_BUFFER};
    }
    return {};
}

// Whether Object is of the registry's class.
bool Fits(TScenery::TRegistry Registry, TCustomRenderObject& Object)
{
    // The check uses the runtime class, so that DoRegister may static_cast afterwards without the
    // wrong type ending up in a typed list.
    switch (Registry) {
    case TScenery::TRegistry::Views:
        return dynamic_cast<TCustomView*>(&Object) != nullptr;
    case TScenery::TRegistry::Lights:
        return dynamic_cast<TLight*>(&Object) != nullptr;
    case TScenery::TRegistry::Artefacts:
        return dynamic_cast<TCustomArtefact*>(&Object) != nullptr;
    case TScenery::TRegistry::SoundBuffers:
        return dynamic_cast<TCustomSoundBufferSpacialObject*>(&Object) != nullptr;
    }
    return false;
}

// Compares base pointers: the cast turns each typed entry into its TCustomSpacialObject address,
// so an entry matches Object even when the base lives at an offset. Every matching entry is
// removed, not only the first.
template <class T>
void EraseFrom(std::vector<T*>& List, const TCustomSpacialObject& Object)
{
    std::erase_if(List, [&](T* item) { return static_cast<const TCustomSpacialObject*>(item) == &Object; });
}

// Uses the same base-pointer comparison as EraseFrom.
template <class T>
bool Holds(const std::vector<T*>& List, const TCustomSpacialObject& Object)
{
    return std::any_of(List.begin(), List.end(),
                       [&](T* item) { return static_cast<const TCustomSpacialObject*>(item) == &Object; });
}

} // namespace

// The sequencer copies the renderer's clock here, so a clock set on the renderer after this
// scenery is built is not seen by it.
TScenery::TScenery(TRenderer& Renderer)
    : TCustomRenderObject(Renderer), FSequencer(*this, Renderer.Clock(), Renderer.ClockFrequency()),
      FSpacialObjects(*this, nullptr), FProcessors(*this, nullptr)
{
}

TScenery::~TScenery() = default;

// ---------------------------------------------------------------------------------------------------
// Root objects and processors

HRESULT TScenery::AddSpacialObject(bool Async, std::unique_ptr<TCustomSpacialObject> Object) noexcept
try {
    // A null object is refused before anything is marshalled or held.
    if (!Object)
        return E_POINTER;
    // A new object is not yet known to any other thread, so only the scenery decides whether to
    // marshal. When the message cannot be sent, MarshalNew destroys the object.
    if (!Renderer().MustMarshal(*this))
        return DoAddSpacialObject(std::move(Object));
    // The message carries this scenery's identifier. The renderer holds the object until the
    // render thread places it.
    return Renderer().MarshalNew(Async, WM_RENDER_ADD_SPACIAL_OBJECT, ID(), std::move(Object));
} catch (...) {
    return HandleException(*this, "AddSpacialObject");
}

HRESULT TScenery::AddSpacialObject(bool Async, TCustomSpacialObject& Object) noexcept
try {
    // An existing object is looked up again by identifier on the render thread. If it is gone by
    // then, the message is dropped rather than touching a dangling reference.
    if (Renderer().MustMarshal(*this, &Object))
        return Renderer().Marshal(Async, WM_RENDER_ADD_SPACIAL_OBJECT, ID(), Object.ID());
    return DoAddSpacialObject(Object);
} catch (...) {
    return HandleException(*this, "AddSpacialObject");
}

HRESULT TScenery::RemoveSpacialObject(bool Async, TCustomSpacialObject& Object) noexcept
try {
    if (Renderer().MustMarshal(*this, &Object))
        return Renderer().Marshal(Async, WM_RENDER_REMOVE_SPACIAL_OBJECT, ID(), Object.ID());
    return DoRemoveSpacialObject(Object);
} catch (...) {
    return HandleException(*this, "RemoveSpacialObject");
}

// Works like AddSpacialObject with a new object, but uses the processor message.
HRESULT TScenery::AddProcessor(bool Async, std::unique_ptr<TCustomProcessor> Processor) noexcept
try {
    if (!Processor)
        return E_POINTER;
    if (!Renderer().MustMarshal(*this))
        return DoAddProcessor(std::move(Processor));
    return Renderer().MarshalNew(Async, WM_RENDER_ADD_PROCESSOR, ID(), std::move(Processor));
} catch (...) {
    return HandleException(*this, "AddProcessor");
}

HRESULT TScenery::AddProcessor(bool Async, TCustomProcessor& Processor) noexcept
try {
    if (Renderer().MustMarshal(*this, &Processor))
        return Renderer().Marshal(Async, WM_RENDER_ADD_PROCESSOR, ID(), Processor.ID());
    return DoAddProcessor(Processor);
} catch (...) {
    return HandleException(*this, "AddProcessor");
}

HRESULT TScenery::RemoveProcessor(bool Async, TCustomProcessor& Processor) noexcept
try {
    if (Renderer().MustMarshal(*this, &Processor))
        return Renderer().Marshal(Async, WM_RENDER_REMOVE_PROCESSOR, ID(), Processor.ID());
    return DoRemoveProcessor(Processor);
} catch (...) {
    return HandleException(*this, "RemoveProcessor");
}

// Takes the base type because objects come back from the renderer's held list as
// TCustomRenderObject. A wrong class throws, and the caller's try block turns the throw into an
// HRESULT through HandleException.
HRESULT TScenery::DoAddSpacialObject(std::unique_ptr<TCustomRenderObject> Object)
{
    Trace(*this, TEventType::Information, "Adding item \"%s\"", Object->Name());
    auto* object = dynamic_cast<TCustomSpacialObject*>(Object.get());
    if (!object)
        throw Exception("Invalid child: " + RenderClassName(*Object));
    CheckOwnObject(*object);
    return FSpacialObjects.Add(std::move(Object));
}

// Adding an object that is already a root answers S_FALSE. Otherwise DetachFromOwner moves the
// object out of its current list. An object that no list owns yields nullptr and is refused with
// E_INVALIDARG.
HRESULT TScenery::DoAddSpacialObject(TCustomSpacialObject& Object)
{
    Trace(*this, TEventType::Information, "Adding item \"%s\"", Object.Name());
    CheckOwnObject(Object);
    if (FSpacialObjects.Contains(Object))
        return S_FALSE;
    std::unique_ptr<TCustomRenderObject> owned = Object.DetachFromOwner();
    if (!owned)
        return E_INVALIDARG;
    return FSpacialObjects.Add(std::move(owned));
}

HRESULT TScenery::DoRemoveSpacialObject(TCustomSpacialObject& Object)
{
    Trace(*this, TEventType::Information, "Removing item \"%s\"", Object.Name());
    // Delete reports false when the object is not a root here, which yields S_FALSE.
    return FSpacialObjects.Delete(Object) ? S_OK : S_FALSE;
}

HRESULT TScenery::DoAddProcessor(std::unique_ptr<TCustomRenderObject> Processor)
{
    Trace(*this, TEventType::Information, "Adding Processor \"%s\"", Processor->Name());
    auto* processor = dynamic_cast<TCustomProcessor*>(Processor.get());
    if (!processor)
        throw Exception("Invalid child: " + RenderClassName(*Processor));
    // A processor bound to another scenery is refused: the thrown EOleSysError carries
    // E_INVALIDARG to HandleException.
    if (&processor->Scenery() != this)
        throw EOleSysError("\"" + processor->Name() + "\" belongs to another scenery", E_INVALIDARG);
    return FProcessors.Add(std::move(Processor));
}

// Mirrors the reference form of DoAddSpacialObject, with the scenery check done before the
// duplicate check.
HRESULT TScenery::DoAddProcessor(TCustomProcessor& Processor)
{
    Trace(*this, TEventType::Information, "Adding Processor \"%s\"", Processor.Name());
    if (&Processor.Scenery() != this)
        throw EOleSysError("\"" + Processor.Name() + "\" belongs to another scenery", E_INVALIDARG);
    if (FProcessors.Contains(Processor))
        return S_FALSE;
    std::unique_ptr<TCustomRenderObject> owned = Processor.DetachFromOwner();
    if (!owned)
        return E_INVALIDARG;
    return FProcessors.Add(std::move(owned));
}

HRESULT TScenery::DoRemoveProcessor(TCustomProcessor& Processor)
{
    Trace(*this, TEventType::Information, "Removing Processor \"%s\"", Processor.Name());
    return FProcessors.Delete(Processor) ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------------------------------
// Registries

HRESULT TScenery::AddLight(bool Async, std::unique_ptr<TLight> Light) noexcept
{
    // Every typed add and remove below forwards to the three registry helpers, with the registry
    // chosen by type.
    return RegisterMarshalled(Async, TRegistry::Lights, std::move(Light));
}
HRESULT TScenery::AddLight(bool Async, TLight& Light) noexcept
{
    return RegisterMarshalled(Async, TRegistry::Lights, Light);
}
HRESULT TScenery::RemoveLight(bool Async, TLight& Light) noexcept
{
    return UnregisterMarshalled(Async, TRegistry::Lights, Light);
}
HRESULT TScenery::AddView(bool Async, std::unique_ptr<TCustomView> View) noexcept
{
    return RegisterMarshalled(Async, TRegistry::Views, std::move(View));
}
HRESULT TScenery::AddView(bool Async, TCustomView& View) noexcept
{
    return RegisterMarshalled(Async, TRegistry::Views, View);
}
HRESULT TScenery::RemoveView(bool Async, TCustomView& View) noexcept
{
    return UnregisterMarshalled(Async, TRegistry::Views, View);
}
HRESULT TScenery::AddArtefact(bool Async, std::unique_ptr<TCustomArtefact> Artefact) noexcept
{
    return RegisterMarshalled(Async, TRegistry::Artefacts, std::move(Artefact));
}
HRESULT TScenery::AddArtefact(bool Async, TCustomArtefact& Artefact) noexcept
{
    return RegisterMarshalled(Async, TRegistry::Artefacts, Artefact);
}
HRESULT TScenery::RemoveArtefact(bool Async, TCustomArtefact& Artefact) noexcept
{
    return UnregisterMarshalled(Async, TRegistry::Artefacts, Artefact);
}
HRESULT TScenery::AddSoundBuffer(bool Async, std::unique_ptr<TCustomSoundBufferSpacialObject> Sound) noexcept
{
    return RegisterMarshalled(Async, TRegistry::SoundBuffers, std::move(Sound));
}
HRESULT TScenery::AddSoundBuffer(bool Async, TCustomSoundBufferSpacialObject& Sound) noexcept
{
    return RegisterMarshalled(Async, TRegistry::SoundBuffers, Sound);
}
HRESULT TScenery::RemoveSoundBuffer(bool Async, TCustomSoundBufferSpacialObject& Sound) noexcept
{
    return UnregisterMarshalled(Async, TRegistry::SoundBuffers, Sound);
}

// A new registered object becomes a root of the tree and also an entry in its registry, so the
// tree owns it and the registry only points at it.
HRESULT TScenery::RegisterMarshalled(bool Async, TRegistry Registry, std::unique_ptr<TCustomSpacialObject> Object)
try {
    if (!Object)
        return E_POINTER;
    if (!Renderer().MustMarshal(*this))
        return DoRegister(Registry, std::move(Object));
    return Renderer().MarshalNew(Async, MessagesOf(Registry).Add, ID(), std::move(Object));
} catch (...) {
    return HandleException(*this, "Register");
}

// Like AddSpacialObject by reference: both the scenery and the object decide whether to marshal,
// and the message comes from MessagesOf.
HRESULT TScenery::RegisterMarshalled(bool Async, TRegistry Registry, TCustomSpacialObject& Object)
try {
    if (Renderer().MustMarshal(*this, &Object))
        return Renderer().Marshal(Async, MessagesOf(Registry).Add, ID(), Object.ID());
    return DoRegister(Registry, Object);
} catch (...) {
    return HandleException(*this, "Register");
}

HRESULT TScenery::UnregisterMarshalled(bool Async, TRegistry Registry, TCustomSpacialObject& Object)
try {
    if (Renderer().MustMarshal(*this, &Object))
        return Renderer().Marshal(Async, MessagesOf(Registry).Remove, ID(), Object.ID());
    return DoUnregister(Registry, Object);
} catch (...) {
    return HandleException(*this, "Unregister");
}

// Fits runs before the static_cast, so an object of the wrong class throws instead of being
// reinterpreted. Append runs before the tree takes ownership, while the pointer is still at hand.
HRESULT TScenery::DoRegister(TRegistry Registry, std::unique_ptr<TCustomRenderObject> Object)
{
    if (!Fits(Registry, *Object))
        throw Exception("Invalid child: " + RenderClassName(*Object));
    auto& object = static_cast<TCustomSpacialObject&>(*Object);
    CheckOwnObject(object);
    if (Registry == TRegistry::Lights)
        Trace(*this, TEventType::Information, "Adding Light \"%s\"", object.Name());
    Append(Registry, object);
    return FSpacialObjects.Add(std::move(Object));
}

HRESULT TScenery::DoRegister(TRegistry Registry, TCustomSpacialObject& Object)
{
    if (!Fits(Registry, Object))
        throw Exception("Invalid child: " + RenderClassName(Object));
    if (Registry == TRegistry::Lights)
        Trace(*this, TEventType::Information, "Adding Light \"%s\"", Object.Name());
    CheckOwnObject(Object);
    // A duplicate registration answers S_FALSE and leaves the list unchanged.
    if (InRegistry(Registry, Object))
        return S_FALSE;
    // Only what is in a tree can be registered: the registry owns nothing.
    if (!Object.OwnerList()) {
        // This refusal is logged only, with no throw, so a marshalled call still gets E_INVALIDARG
        // back.
        Trace(*this, TEventType::Warning, "Refused to register \"%s\": it belongs to no tree", Object.Name());
        return E_INVALIDARG;
    }
    Append(Registry, Object);
    return S_OK;
}

// Unregistering also takes the object out of whichever owner list holds it, so it leaves the tree
// too. An object that is not in the registry is left alone with S_FALSE.
HRESULT TScenery::DoUnregister(TRegistry Registry, TCustomSpacialObject& Object)
{
    if (Registry == TRegistry::Lights)
        Trace(*this, TEventType::Information, "Removing Light \"%s\"", Object.Name());
    if (!InRegistry(Registry, Object))
        return S_FALSE;
    Erase(Registry, Object);
    if (TRenderObjectParentDataList* owner = Object.OwnerList())
        owner->Delete(Object);
    return S_OK;
}

bool TScenery::InRegistry(TRegistry Registry, const TCustomSpacialObject& Object) const
{
    switch (Registry) {
    case TRegistry::Views:
        return Holds(FViews, Object);
    case TRegistry::Lights:
        return Holds(FLights, Object);
    case TRegistry::Artefacts:
        return Holds(FArtefacts, Object);
    case TRegistry::SoundBuffers:
        return Holds(FSoundBuffers, Object);
    }
    return false;
}

// The flag is stored with release order before the pointer enters the list.
void TScenery::Append(TRegistry Registry, TCustomSpacialObject& Object)
{
    Object.FRegistered.store(true, std::memory_order_release);
    switch (Registry) {
    case TRegistry::Views:
        FViews.push_back(static_cast<TCustomView*>(&Object));
        break;
    case TRegistry::Lights:
        FLights.push_back(static_cast<TLight*>(&Object));
        // Positions and indices are kept equal. For example, with lights A, B and C at 0, 1 and 2,
        // erasing B renumbers C to 1.
        RenumberLights();
        break;
    case TRegistry::Artefacts:
        FArtefacts.push_back(static_cast<TCustomArtefact*>(&Object));
        break;
    case TRegistry::SoundBuffers:
        FSoundBuffers.push_back(static_cast<TCustomSoundBufferSpacialObject*>(&Object));
        break;
    }
}

void TScenery::Erase(TRegistry Registry, const TCustomSpacialObject& Object)
{
    switch (Registry) {
    case TRegistry::Views:
        EraseFrom(FViews, Object);
        break;
    case TRegistry::Lights:
        EraseFrom(FLights, Object);
        RenumberLights();
        break;
    case TRegistry::Artefacts:
        EraseFrom(FArtefacts, Object);
        break;
    case TRegistry::SoundBuffers:
        EraseFrom(FSoundBuffers, Object);
        break;
    }
}

// The thrown E_INVALIDARG reaches the caller through its try block and HandleException.
void TScenery::CheckOwnObject(const TCustomSpacialObject& Object) const
{
    // An object of another scenery would leave only that one's registries when it died.
    if (&Object.Scenery() != this)
        throw EOleSysError("\"" + Object.Name() + "\" belongs to another scenery", E_INVALIDARG);
}

// A light's index is always its position in FLights.
void TScenery::RenumberLights() noexcept
{
    for (size_t i = 0; i < FLights.size(); ++i)
        FLights[i]->SetIndex(static_cast<int>(i));
}

// Clears the object from all four registries. An Erase on a list that does not hold the object
// changes nothing, though lights are renumbered anyway.
void TScenery::Forget(TCustomSpacialObject& Object) noexcept
{
    for (const TRegistry r : {TRegistry::Views, TRegistry::Lights, TRegistry::Artefacts, TRegistry::SoundBuffers})
        Erase(r, Object);
}

// ---------------------------------------------------------------------------------------------------
// Sequencer

HRESULT TScenery::AddSequencerEvent(bool Async, const TSequencerEventRequest& Request, TSequencerEventID& ID) noexcept
try {
    // Cleared first, so that every failure path leaves the caller with 0.
    ID = 0;
    // Refused here already, so that a posted request answers at once.
    if (const HRESULT r = TSequencerDataList::CheckRequest(*this, Request); Failed(r))
        return r;
    // The identifier is drawn on the calling thread, so a posted request can still hand it back
    // before the render thread has run the request.
    const TSequencerEventID id = Renderer().NewEventID();
    if (!Renderer().MustMarshal(*this)) {
        const HRESULT result = DoAddSequencerEvent(id, Request);
        if (Succeeded(result))
            ID = id;
        return result;
    }
    // The request is held under its identifier before the message goes out, because the message
    // carries only that identifier. If sending fails, the held request is released so it does not
    // linger.
    Renderer().HoldEvent(id, Request);
    const HRESULT result = Renderer().Marshal(Async, WM_RENDER_ADD_SEQUENCER_EVENT, this->ID(), id);
    if (Failed(result)) {
        TSequencerEventRequest dropped;
        Renderer().ReleaseEvent(id, dropped);
        return result;
    }
    ID = id;
    return result;
} catch (...) {
    return HandleException(*this, "AddSequencerEvent");
}

HRESULT TScenery::RemoveSequencerEvent(bool Async, TSequencerEventID ID) noexcept
try {
    // The identifier names no object the caller holds, so only the scenery decides whether to
    // marshal.
    if (Renderer().MustMarshal(*this))
        return Renderer().Marshal(Async, WM_RENDER_REMOVE_SEQUENCER_EVENT, this->ID(), ID);
    return DoRemoveSequencerEvent(ID);
} catch (...) {
    return HandleException(*this, "RemoveSequencerEvent");
}

HRESULT TScenery::DoAddSequencerEvent(TSequencerEventID ID, const TSequencerEventRequest& Request)
{
    return FSequencer.CreateEvent(ID, Request);
}

HRESULT TScenery::DoRemoveSequencerEvent(TSequencerEventID ID)
{
    // A request still on its way is dropped as well, so that it does not start after its removal.
    TSequencerEventRequest held;
    // Answers S_OK when the event was removed from the sequencer or was still held; S_FALSE only
    // when it was in neither.
    const bool wasHeld = Renderer().ReleaseEvent(ID, held);
    return FSequencer.Remove(ID) || wasHeld ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------------------------------
// Frame step

void TScenery::RunBeforeTransformations(const std::vector<TCustomProcessor*>& Processors, double Duration,
                                        const TSpacialObjectDataList& SpacialObjects)
{
    for (TCustomProcessor* p : Processors)
        p->BeforeTransformations(Duration, SpacialObjects);
}

void TScenery::RunAfterTransformations(const std::vector<TCustomProcessor*>& Processors, double Duration,
                                       const TSpacialObjectDataList& SpacialObjects)
{
    for (TCustomProcessor* p : Processors)
        p->AfterTransformations(Duration, SpacialObjects);
}

void TScenery::RunBeforeRendering(const std::vector<TCustomProcessor*>& Processors, double Duration,
                                  const TArtefactObjectDataList& Artefacts)
{
    for (TCustomProcessor* p : Processors)
        p->BeforeRendering(Duration, Artefacts);
}

void TScenery::RunAfterRendering(const std::vector<TCustomProcessor*>& Processors, double Duration,
                                 const TArtefactObjectDataList& Artefacts)
{
    for (TCustomProcessor* p : Processors)
        p->AfterRendering(Duration, Artefacts);
}

// The result stays S_FALSE when BeginRendering fails. EndRendering and EndFrame still run after an
// exception, so BeginFrame and EndFrame stay paired.
HRESULT TScenery::RenderFrame(double Duration) noexcept
{
    // Objects removed by a processor or an event during the step die only at its end: the work lists
    // still name them.
    Renderer().BeginFrame();
    HRESULT result = S_FALSE;
    try {
        if (Succeeded(BeginRendering()))
            result = Frame(Duration);
    } catch (...) {
        result = HandleException(*this, "RenderFrame");
    }
    try {
        EndRendering();
    } catch (...) {
        HandleException(*this, "EndRendering");
    }
    Renderer().EndFrame();
    return result;
}

HRESULT TScenery::Frame(double Duration)
{
    std::vector<TCustomProcessor*> processors;
    // Processors are collected before the sequencer runs. A processor added by an event therefore
    // waits for the next step, while spacial objects added by an event are collected in this one.
    CollectObjects(FProcessors, processors);
    FSequencer.Process();
    TSpacialObjectDataList spacial;
    // Reserves last step's count to avoid regrowth while collecting.
    spacial.reserve(FLastCollected);
    CollectSpacialObjects(FSpacialObjects, spacial);
    FLastCollected = spacial.size();
    RunBeforeTransformations(processors, Duration, spacial);
    for (TCustomSpacialObject* object : spacial)
        object->ComputeTransformations();
    RunAfterTransformations(processors, Duration, spacial);
    TArtefactObjectDataList artefacts;
    artefacts.reserve(spacial.size());
    // Artefacts are gathered for rendering. Every other enabled object applies its world
    // transformation directly.
    for (TCustomSpacialObject* object : spacial) {
        if (auto* artefact = object->AsArtefact())
            artefacts.push_back(artefact);
        else if (Failed(object->ApplyWorldTransformation(nullptr, object->WorldSpaceTransformation())))
            Trace(*object, TEventType::Warning, "World Transformation failed for view \"%s", "");
    }
    // Only artefacts whose world space changed in this step rebuild their bound probes.
    for (TCustomArtefact* artefact : artefacts)
        if (artefact->WorldSpaceUpdated())
            artefact->UpdateBoundProbes();
    RunBeforeRendering(processors, Duration, artefacts);
    HRESULT result = S_FALSE;
    // A copy, so that a view registered or unregistered during a render does not disturb the loop.
    const std::vector<TCustomView*> views = FViews;
    // The step answers S_OK when at least one enabled view rendered with S_OK; with no views it
    // stays S_FALSE.
    for (TCustomView* view : views)
        if (view->Enabled() && view->Render(artefacts) == S_OK)
            result = S_OK;
    RunAfterRendering(processors, Duration, artefacts);
    // The updated flags are cleared last, so processors in AfterRendering can still see which
    // objects moved.
    for (TCustomSpacialObject* object : spacial)
        object->ClearWorldSpaceUpdated();
    return result;
}

// A depth-first walk in pre-order. The children of a disabled object are still visited: with a
// disabled root A and an enabled child B, only B is collected.
void CollectSpacialObjects(const TRenderObjectParentDataList& List, TSpacialObjectDataList& Destination)
{
    for (const auto& item : List) {
        auto* object = static_cast<TCustomSpacialObject*>(item.get());
        if (object->Enabled())
            Destination.push_back(object);
        CollectSpacialObjects(object->Childs(), Destination);
    }
}

// Initialization continues past a failure and returns the last failing HRESULT. Objects are
// initialized before processors.
HRESULT TScenery::DoInitialize()
{
    HRESULT result = S_OK;
    for (TCustomRenderObject* object : FSpacialObjects.Snapshot())
        if (!object->Initialized())
            if (const HRESULT r = object->Initialize(); Failed(r))
                result = r;
    for (TCustomRenderObject* processor : FProcessors.Snapshot())
        if (!processor->Initialized())
            if (const HRESULT r = processor->Initialize(); Failed(r))
                result = r;
    return result;
}

// Finalizes processors first, the reverse of initialization order, and calls Finalize on every
// entry whether or not it was initialized.
HRESULT TScenery::DoFinalize()
{
    HRESULT result = S_OK;
    for (TCustomRenderObject* processor : FProcessors.Snapshot())
        if (const HRESULT r = processor->Finalize(); Failed(r))
            result = r;
    for (TCustomRenderObject* object : FSpacialObjects.Snapshot())
        if (const HRESULT r = object->Finalize(); Failed(r))
            result = r;
    return result;
}

// Adds the TScenery kind requirement on top of the base class's parent check.
void TScenery::CheckParent(TCustomRenderObject& NewParent)
{
    TCustomRenderObject::CheckParent(NewParent);
    RequireKind<TScenery>(NewParent, "Invalid parent: ");
}

void TScenery::CheckChild(TCustomRenderObject& Child)
{
    TCustomRenderObject::CheckChild(Child);
    RequireKind<TScenery>(Child, "Invalid child: ");
}
