#pragma once
// The base of every object of the render engine, and the lists that own them.
//
// Ownership is the tree: an object placed in the scene is owned by its parent's child list, or by the root
// list of a scenery or a view; an object not yet placed is owned by whoever holds its std::unique_ptr. The
// tree belongs to the render thread: once an object is handed over (placed in a tree the renderer knows, or
// on its way there in a message), structural changes from other threads travel to the render thread as
// messages that name objects by identifier, so a message about an object destroyed meanwhile is dropped
// instead of touching freed memory. A subtree not yet handed over is private to the thread that built it,
// which changes it directly.

#include "System.HResult.h"
#include "System.Object.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TRenderer;
class TCustomRenderObject;

using TRenderObjectID = std::uint64_t;

// An owning list of objects in insertion order. Insertion makes RootParent the item's parent and
// initializes it when the owner is initialized; extraction clears the parent and finalizes it.
class TRenderObjectParentDataList {
public:
    TRenderObjectParentDataList(TCustomRenderObject& Owner, TCustomRenderObject* RootParent);
    ~TRenderObjectParentDataList();
    TRenderObjectParentDataList(const TRenderObjectParentDataList&) = delete;
    TRenderObjectParentDataList& operator=(const TRenderObjectParentDataList&) = delete;

    // S_FALSE when the item is already in the list; else the item's initialization result, or S_OK.
    HRESULT Add(std::unique_ptr<TCustomRenderObject> Item);
    // The item, no longer owned by the list; nullptr when it is not in it.
    std::unique_ptr<TCustomRenderObject> Extract(TCustomRenderObject& Item);
    // Extracts the item and has the renderer destroy it; false when it is not in the list.
    bool Delete(TCustomRenderObject& Item);
    // Marks every item, with its subtree, handed over to the renderer.
    void MarkHandedOver() noexcept;

    bool Contains(const TCustomRenderObject& Item) const noexcept;
    // The items as they are now, to walk while the list may change.
    std::vector<TCustomRenderObject*> Snapshot() const;
    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    TCustomRenderObject* operator[](int Index) const noexcept { return FItems[static_cast<size_t>(Index)].get(); }
    auto begin() const noexcept { return FItems.begin(); }
    auto end() const noexcept { return FItems.end(); }
    TCustomRenderObject& Owner() const noexcept { return FOwner; }

private:
    TCustomRenderObject& FOwner;
    TCustomRenderObject* FRootParent;
    std::vector<std::unique_ptr<TCustomRenderObject>> FItems;
};

class TCustomRenderObject : public TObject {
public:
    explicit TCustomRenderObject(TRenderer& Renderer);
    ~TCustomRenderObject() override;
    TCustomRenderObject(const TCustomRenderObject&) = delete;
    TCustomRenderObject& operator=(const TCustomRenderObject&) = delete;

    TRenderObjectID ID() const noexcept { return FID; }
    TRenderer& Renderer() const noexcept { return FRenderer; }
    // The class name until another is given; names every log line about the object.
    std::string Name() const;
    void SetName(std::string Name);
    std::string TraceSource() const override { return Name(); }

    // Read and written by the render thread only, or by the owner of a private subtree.
    TCustomRenderObject* Parent() const noexcept { return FParent; }
    const TRenderObjectParentDataList& Childs() const noexcept { return FChilds; }
    TRenderObjectParentDataList* OwnerList() const noexcept { return FOwnerList; }
    // This object itself, or one of its ancestors, is Other.
    bool IsSelfOrDescendantOf(const TCustomRenderObject& Other) const noexcept;

    // Disabled objects are skipped by collection, drawing and polling; their children are still visited.
    bool Enabled() const noexcept { return FEnabled.load(std::memory_order_relaxed); }
    virtual void SetEnabled(bool Value) { FEnabled.store(Value, std::memory_order_relaxed); }
    bool Initialized() const noexcept { return FInitialized.load(std::memory_order_acquire); }
    bool Finalized() const noexcept { return FFinalized.load(std::memory_order_acquire); }
    // Placed in a tree the renderer knows, or on its way there.
    bool HandedOver() const noexcept { return FHandedOver.load(std::memory_order_acquire); }

    // S_FALSE when already initialized; else DoInitialize, then every child (the last failure is kept).
    HRESULT Initialize();
    // S_FALSE when finalized or never initialized; else every child, then DoFinalize.
    HRESULT Finalize();

    // Tree operations. On the render thread (or on a private subtree) they act at once; from another thread
    // they are sent to the render thread (Async false: the caller waits for the result) or posted (Async
    // true: S_OK once the message is on its way, E_FAIL when it could not be posted).
    //
    // Places a new object under this one.
    HRESULT AddChild(bool Async, std::unique_ptr<TCustomRenderObject> Item) noexcept;
    // Moves an object of the tree under this one; it keeps living. E_INVALIDARG when it would make a cycle
    // (this object is the item or lies below it) or when the item belongs to no tree.
    HRESULT AddChild(bool Async, TCustomRenderObject& Item) noexcept;
    // Destroys a child with its subtree; S_FALSE when Item is not a child, and then nothing is destroyed.
    HRESULT RemoveChild(bool Async, TCustomRenderObject& Item) noexcept;
    // NewParent.AddChild(this); with no new parent, the object moves to the root of its scenery or view.
    virtual HRESULT SetParent(bool Async, TCustomRenderObject* NewParent) noexcept;

    // The same steps on the calling thread, for the render thread and the message handlers.
    HRESULT DoAddChild(std::unique_ptr<TCustomRenderObject> Item);
    HRESULT DoAddChild(TCustomRenderObject& Item);
    HRESULT DoRemoveChild(TCustomRenderObject& Item);
    virtual HRESULT DoSetParent(TCustomRenderObject* NewParent);

    std::vector<TCustomRenderObject*> ChildSnapshot() const { return FChilds.Snapshot(); }
    // Marks this object and its subtree handed over to the renderer, the root lists it owns included.
    void MarkHandedOver() noexcept;
    // Takes this object out of whatever list owns it; nullptr when none does.
    std::unique_ptr<TCustomRenderObject> DetachFromOwner();

protected:
    virtual HRESULT DoInitialize() { return S_OK; }
    virtual HRESULT DoFinalize() { return S_OK; }
    // Raise "Invalid parent: %s" / "Invalid child: %s" when the pair does not fit.
    virtual void CheckParent(TCustomRenderObject& NewParent);
    virtual void CheckChild(TCustomRenderObject& Child);
    // Where the object goes when it leaves its parent without a new one: a root list, or none.
    virtual TRenderObjectParentDataList* RootList() { return nullptr; }
    // After the object moved to a new parent or to a root list.
    virtual void ParentChanged() {}
    // Calls Mark for each root list of objects this object owns besides its children (a scenery's, a
    // view's).
    virtual void ForEachRootList(void (*Mark)(TRenderObjectParentDataList&)) noexcept { (void)Mark; }

private:
    friend class TRenderObjectParentDataList;
    TRenderer& FRenderer;
    const TRenderObjectID FID;
    mutable std::mutex FNameLock;
    std::string FName;
    TRenderObjectParentDataList FChilds;
    TCustomRenderObject* FParent = nullptr;
    TRenderObjectParentDataList* FOwnerList = nullptr;
    std::atomic<bool> FEnabled{true};
    std::atomic<bool> FInitialized{false};
    std::atomic<bool> FFinalized{false};
    std::atomic<bool> FHandedOver{false};
};

// The class name of an object for "Invalid parent: %s" and the like.
std::string RenderClassName(const TCustomRenderObject& Object);

// Object as a T; raises Refusal followed by its class name ("Invalid parent: ", "Invalid child: ") when it
// is not one.
[[noreturn]] void RaiseInvalidKind(const char* Refusal, const TCustomRenderObject& Object);
template <class T>
T& RequireKind(TCustomRenderObject& Object, const char* Refusal)
{
    auto* object = dynamic_cast<T*>(&Object);
    if (!object)
        RaiseInvalidKind(Refusal, Object);
    return *object;
}
