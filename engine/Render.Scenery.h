#pragma once
// A scenery: the objects of one scene and its frame step. It owns its root spacial objects and processors
// (each owning its subtree), keeps registries of its views, lights, artefacts and sound sources (which own
// nothing: an object leaves them when it is removed or destroyed, however that happens), and its sequencer.

#include "Render.Object.h"
#include "Render.Processor.h"
#include "Render.Sequencer.h"
#include "Render.Spacial.h"

#include <memory>
#include <vector>

class TCustomView;

class TScenery : public TCustomRenderObject {
public:
    explicit TScenery(TRenderer& Renderer);
    ~TScenery() override;

    TRenderObjectParentDataList& SpacialObjects() noexcept { return FSpacialObjects; }
    TRenderObjectParentDataList& Processors() noexcept { return FProcessors; }
    TSequencerDataList& Sequencer() noexcept { return FSequencer; }
    // Render thread
    const std::vector<TCustomView*>& Views() const noexcept { return FViews; }
    const std::vector<TLight*>& Lights() const noexcept { return FLights; }
    const std::vector<TCustomArtefact*>& Artefacts() const noexcept { return FArtefacts; }
    const std::vector<TCustomSoundBufferSpacialObject*>& SoundBuffers() const noexcept { return FSoundBuffers; }
    TShadowTypes Shadows() const noexcept { return FShadows; }
    void SetShadows(TShadowTypes Value) noexcept { FShadows = Value; }

    // Places an object at the root; an object of the tree moves there and keeps living.
    HRESULT AddSpacialObject(bool Async, std::unique_ptr<TCustomSpacialObject> Object) noexcept;
    HRESULT AddSpacialObject(bool Async, TCustomSpacialObject& Object) noexcept;
    // Destroys a root object; S_FALSE when it is not at the root.
    HRESULT RemoveSpacialObject(bool Async, TCustomSpacialObject& Object) noexcept;
    HRESULT AddProcessor(bool Async, std::unique_ptr<TCustomProcessor> Processor) noexcept;
    HRESULT AddProcessor(bool Async, TCustomProcessor& Processor) noexcept;
    HRESULT RemoveProcessor(bool Async, TCustomProcessor& Processor) noexcept;

    // Registration. A new object is registered and placed at the root; one already in the tree is only
    // registered, its place untouched. Removal takes it out of the registry and destroys it where it is;
    // S_FALSE when it was not registered.
    HRESULT AddLight(bool Async, std::unique_ptr<TLight> Light) noexcept;
    HRESULT AddLight(bool Async, TLight& Light) noexcept;
    HRESULT RemoveLight(bool Async, TLight& Light) noexcept;
    HRESULT AddView(bool Async, std::unique_ptr<TCustomView> View) noexcept;
    HRESULT AddView(bool Async, TCustomView& View) noexcept;
    HRESULT RemoveView(bool Async, TCustomView& View) noexcept;
    HRESULT AddArtefact(bool Async, std::unique_ptr<TCustomArtefact> Artefact) noexcept;
    HRESULT AddArtefact(bool Async, TCustomArtefact& Artefact) noexcept;
    HRESULT RemoveArtefact(bool Async, TCustomArtefact& Artefact) noexcept;
    HRESULT AddSoundBuffer(bool Async, std::unique_ptr<TCustomSoundBufferSpacialObject> Sound) noexcept;
    HRESULT AddSoundBuffer(bool Async, TCustomSoundBufferSpacialObject& Sound) noexcept;
    HRESULT RemoveSoundBuffer(bool Async, TCustomSoundBufferSpacialObject& Sound) noexcept;

    // ID names the event from now on, also when the request is posted; removing an event that is gone
    // answers S_FALSE. E_INVALIDARG for an interval that never moves on.
    HRESULT AddSequencerEvent(bool Async, const TSequencerEventRequest& Request, TSequencerEventID& ID) noexcept;
    HRESULT RemoveSequencerEvent(bool Async, TSequencerEventID ID) noexcept;

    // The steps on the render thread, for the message handlers.
    enum class TRegistry { Views, Lights, Artefacts, SoundBuffers };
    HRESULT DoAddSpacialObject(std::unique_ptr<TCustomRenderObject> Object);
    HRESULT DoAddSpacialObject(TCustomSpacialObject& Object);
    HRESULT DoRemoveSpacialObject(TCustomSpacialObject& Object);
    HRESULT DoAddProcessor(std::unique_ptr<TCustomRenderObject> Processor);
    HRESULT DoAddProcessor(TCustomProcessor& Processor);
    HRESULT DoRemoveProcessor(TCustomProcessor& Processor);
    HRESULT DoRegister(TRegistry Registry, std::unique_ptr<TCustomRenderObject> Object);
    HRESULT DoRegister(TRegistry Registry, TCustomSpacialObject& Object);
    HRESULT DoUnregister(TRegistry Registry, TCustomSpacialObject& Object);
    HRESULT DoAddSequencerEvent(TSequencerEventID ID, const TSequencerEventRequest& Request);
    HRESULT DoRemoveSequencerEvent(TSequencerEventID ID);

    // Takes a dying object out of every registry.
    void Forget(TCustomSpacialObject& Object) noexcept;

    // One frame: processors, due sequencer events, transformations, bounding volumes, every enabled view.
    // S_OK when a view drew, else S_FALSE.
    HRESULT RenderFrame(double Duration) noexcept;

protected:
    virtual void RunBeforeTransformations(const std::vector<TCustomProcessor*>& Processors, double Duration,
                                          const TSpacialObjectDataList& SpacialObjects);
    virtual void RunAfterTransformations(const std::vector<TCustomProcessor*>& Processors, double Duration,
                                         const TSpacialObjectDataList& SpacialObjects);
    virtual void RunBeforeRendering(const std::vector<TCustomProcessor*>& Processors, double Duration,
                                    const TArtefactObjectDataList& Artefacts);
    virtual void RunAfterRendering(const std::vector<TCustomProcessor*>& Processors, double Duration,
                                   const TArtefactObjectDataList& Artefacts);
    virtual HRESULT BeginRendering() { return S_OK; }
    virtual void EndRendering() {}
    HRESULT DoInitialize() override;
    HRESULT DoFinalize() override;
    void CheckParent(TCustomRenderObject& NewParent) override;
    void CheckChild(TCustomRenderObject& Child) override;
    void ForEachRootList(void (*Mark)(TRenderObjectParentDataList&)) noexcept override
    {
        Mark(FSpacialObjects);
        Mark(FProcessors);
    }

private:
    HRESULT RegisterMarshalled(bool Async, TRegistry Registry, std::unique_ptr<TCustomSpacialObject> Object);
    HRESULT RegisterMarshalled(bool Async, TRegistry Registry, TCustomSpacialObject& Object);
    HRESULT UnregisterMarshalled(bool Async, TRegistry Registry, TCustomSpacialObject& Object);
    bool InRegistry(TRegistry Registry, const TCustomSpacialObject& Object) const;
    void Append(TRegistry Registry, TCustomSpacialObject& Object);
    void Erase(TRegistry Registry, const TCustomSpacialObject& Object);
    void RenumberLights() noexcept;
    void CheckOwnObject(const TCustomSpacialObject& Object) const;
    HRESULT Frame(double Duration);

    // Registries first: the root lists below are destroyed before them, and their objects leave these as
    // they die.
    std::vector<TCustomView*> FViews;
    std::vector<TLight*> FLights;
    std::vector<TCustomArtefact*> FArtefacts;
    std::vector<TCustomSoundBufferSpacialObject*> FSoundBuffers;
    TShadowTypes FShadows;
    TSequencerDataList FSequencer;
    TRenderObjectParentDataList FSpacialObjects;
    TRenderObjectParentDataList FProcessors;
    size_t FLastCollected = 0;   // the size of the last frame's work list, to reserve the next one
};

// The enabled spacial objects of a scenery's root list and below: every object there is one, as the tree
// accepts no other, so no cast needs checking.
void CollectSpacialObjects(const TRenderObjectParentDataList& List, TSpacialObjectDataList& Destination);

// Enabled objects of class T in List and below it, each parent before its children; the children of a
// disabled object are still visited.
template <class T>
void CollectObjects(const TRenderObjectParentDataList& List, std::vector<T*>& Destination)
{
    for (const auto& item : List) {
        if (auto* object = dynamic_cast<T*>(item.get()); object && object->Enabled())
            Destination.push_back(object);
        CollectObjects(item->Childs(), Destination);
    }
}
