/*
 * Keeps render objects in a tree whose nodes own their children through lists of unique_ptr. Each
 * object registers with its renderer for an ID, and each list entry points back to its list
 * through FOwnerList. The AddChild, RemoveChild and SetParent calls either act at once or, when
 * the renderer says so, are marshalled as messages that carry IDs (or the new object itself).
 * Initialize and Finalize walk the tree: parents initialize before their children, and children
 * finalize before their parents. The handed-over flag spreads downward from an object into its
 * children and its root lists.
 */
#include "Render.Object.h"

#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"
#include "Render.Renderer.h"
#include "System.SysUtils.h"

#include <algorithm>

std::string RenderClassName(const TCustomRenderObject& Object)
{
    return Object.ClassName();
}

void RaiseInvalidKind(const char* Refusal, const TCustomRenderObject& Object)
{
    // The message is Refusal followed directly by the object's class name.
    throw Exception(Refusal + RenderClassName(Object));
}

// ---------------------------------------------------------------------------------------------------
// TRenderObjectParentDataList

TRenderObjectParentDataList::TRenderObjectParentDataList(TCustomRenderObject& Owner, TCustomRenderObject* RootParent)
    : FOwner(Owner), FRootParent(RootParent)
{
}

TRenderObjectParentDataList::~TRenderObjectParentDataList()
{
    // Last in, first out: an object never outlives one placed before it that it may know of.
    while (!FItems.empty())
        FItems.pop_back();
}

HRESULT TRenderObjectParentDataList::Add(std::unique_ptr<TCustomRenderObject> Item)
{
    if (Contains(*Item)) {
        (void)Item.release();   // already ours: the list's pointer is the owning one
        return S_FALSE;
    }
    TCustomRenderObject& item = *Item;
    // Items of a child list get the owning object as parent. FOwnerList is what later makes
    // Contains and DetachFromOwner work.
    item.FParent = FRootParent;
    item.FOwnerList = this;
    if (FOwner.HandedOver())
        item.MarkHandedOver();
    FItems.push_back(std::move(Item));
    // ParentChanged runs after the item is in the list, so the item already sees its new place.
    item.ParentChanged();
    // An item added under an owner that is not yet initialized waits for the owner's own
    // Initialize to reach it through the snapshot.
    return FOwner.Initialized() ? item.Initialize() : S_OK;
}

std::unique_ptr<TCustomRenderObject> TRenderObjectParentDataList::Extract(TCustomRenderObject& Item)
{
    // The search is linear by address; an item from another list is not found, and the result is
    // nullptr.
    const auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& p) { return p.get() == &Item; });
    if (it == FItems.end())
        return nullptr;
    std::unique_ptr<TCustomRenderObject> owned = std::move(*it);
    FItems.erase(it);
    owned->FParent = nullptr;
    owned->FOwnerList = nullptr;
    // Removing an item from an initialized owner finalizes it, so it leaves the tree in the same
    // state as an item that was never added.
    if (FOwner.Initialized())
        owned->Finalize();
    return owned;
}

bool TRenderObjectParentDataList::Delete(TCustomRenderObject& Item)
{
    std::unique_ptr<TCustomRenderObject> owned = Extract(Item);
    if (!owned)
        return false;
    // The renderer takes ownership instead of destroying the item here.
    FOwner.Renderer().Dispose(std::move(owned));
    return true;
}

bool TRenderObjectParentDataList::Contains(const TCustomRenderObject& Item) const noexcept
{
    // Membership is a pointer comparison on the item's back-pointer, with no search.
    return Item.FOwnerList == this;
}

// Raw pointers are copied out so callers can walk the children while Initialize or Finalize add
// objects to the list.
std::vector<TCustomRenderObject*> TRenderObjectParentDataList::Snapshot() const
{
    std::vector<TCustomRenderObject*> items;
    items.reserve(FItems.size());
    for (const auto& item : FItems)
        items.push_back(item.get());
    return items;
}

// ---------------------------------------------------------------------------------------------------
// TCustomRenderObject

TCustomRenderObject::TCustomRenderObject(TRenderer& Renderer)
    : FRenderer(Renderer), FID(Renderer.Register(*this)), FChilds(*this, this)
{
}

TCustomRenderObject::~TCustomRenderObject()
{
    FRenderer.Unregister(*this);
}

std::string TCustomRenderObject::Name() const
{
    const std::lock_guard lock(FNameLock);
    // An unnamed object reports its class name instead.
    return FName.empty() ? ClassName() : FName;
}

void TCustomRenderObject::SetName(std::string Name)
{
    const std::lock_guard lock(FNameLock);
    FName = std::move(Name);
}

bool TCustomRenderObject::IsSelfOrDescendantOf(const TCustomRenderObject& Other) const noexcept
{
    // The loop walks the parent chain up from this object, so true also covers this object itself.
    for (const TCustomRenderObject* o = this; o; o = o->FParent)
        if (o == &Other)
            return true;
    return false;
}

HRESULT TCustomRenderObject::Initialize()
{
    // S_FALSE tells the caller the object was already initialized.
    if (Initialized())
        return S_FALSE;
    FFinalized.store(false, std::memory_order_release);
    HRESULT result = S_OK;
    try {
        result = DoInitialize();
    } catch (...) {
        result = HandleException(*this, "Initialize");
    }
    // If the object's own initialization fails, its children are not touched.
    if (Failed(result))
        return result;
    // A snapshot: an initialization may place new objects.
    for (TCustomRenderObject* child : ChildSnapshot())
        if (const HRESULT r = child->Initialize(); Failed(r))
            result = r;
    // One failing child leaves the object marked as not initialized, even though its own
    // DoInitialize succeeded.
    FInitialized.store(Succeeded(result), std::memory_order_release);
    return result;
}

HRESULT TCustomRenderObject::Finalize()
{
    if (Finalized() || !Initialized())
        return S_FALSE;
    // The flag is cleared first, so the children see their parent as no longer initialized.
    FInitialized.store(false, std::memory_order_release);
    HRESULT childResult = S_OK;
    for (TCustomRenderObject* child : ChildSnapshot())
        if (const HRESULT r = child->Finalize(); Failed(r))
            childResult = r;
    HRESULT result = S_OK;
    try {
        result = DoFinalize();
    } catch (...) {
        result = HandleException(*this, "Finalize");
    }
    // The object's own failure is reported in preference to a child's.
    if (Succeeded(result) && Failed(childResult))
        result = childResult;
    FFinalized.store(Succeeded(result), std::memory_order_release);
    return result;
}

HRESULT TCustomRenderObject::AddChild(bool Async, std::unique_ptr<TCustomRenderObject> Item) noexcept
try {
    if (!Item)
        return E_POINTER;
    if (!FRenderer.MustMarshal(*this))
        return DoAddChild(std::move(Item));
    // Ownership of the new object travels inside the message, since the object has no place in the
    // tree that an ID could refer to yet.
    return FRenderer.MarshalNew(Async, WM_RENDER_ADD_CHILD, FID, std::move(Item));
} catch (...) {
    return HandleException(*this, "AddChild");
}

HRESULT TCustomRenderObject::AddChild(bool Async, TCustomRenderObject& Item) noexcept
try {
    if (FRenderer.MustMarshal(*this, &Item))
        return FRenderer.Marshal(Async, WM_RENDER_ADD_CHILD, FID, Item.ID());
    return DoAddChild(Item);
} catch (...) {
    return HandleException(*this, "AddChild");
}

HRESULT TCustomRenderObject::RemoveChild(bool Async, TCustomRenderObject& Item) noexcept
try {
    if (FRenderer.MustMarshal(*this, &Item))
        return FRenderer.Marshal(Async, WM_RENDER_REMOVE_CHILD, FID, Item.ID());
    return DoRemoveChild(Item);
} catch (...) {
    return HandleException(*this, "RemoveChild");
}

HRESULT TCustomRenderObject::SetParent(bool Async, TCustomRenderObject* NewParent) noexcept
try {
    if (FRenderer.MustMarshal(*this, NewParent))
        return FRenderer.Marshal(Async, WM_RENDER_SET_PARENT, FID, NewParent ? NewParent->ID() : 0);
    return DoSetParent(NewParent);
} catch (...) {
    return HandleException(*this, "SetParent");
}

HRESULT TCustomRenderObject::DoAddChild(std::unique_ptr<TCustomRenderObject> Item)
{
    if (IsSelfOrDescendantOf(*Item)) {
        // This object lies inside the new one: the tree would hold itself. Destroying the refused item
        // would destroy this object too, so the renderer keeps it.
        Trace(*this, TEventType::Warning, "Refused to add \"%s\": it holds \"%s\"", Item->Name(), Name());
        FRenderer.Hold(std::move(Item));
        return E_INVALIDARG;
    }
    // CheckParent may throw before the item is put anywhere; AddChild catches it.
    Item->CheckParent(*this);
    return FChilds.Add(std::move(Item));
}

HRESULT TCustomRenderObject::DoAddChild(TCustomRenderObject& Item)
{
    if (IsSelfOrDescendantOf(Item)) {
        Trace(*this, TEventType::Warning, "Refused to add \"%s\" below itself", Item.Name());
        return E_INVALIDARG;
    }
    Item.CheckParent(*this);
    // An object that is already a direct child is left where it is.
    if (Item.FParent == this)
        return S_FALSE;
    // The item leaves its current list, and is finalized there if that owner was initialized,
    // before being added here.
    std::unique_ptr<TCustomRenderObject> owned = Item.DetachFromOwner();
    if (!owned) {
        Trace(*this, TEventType::Warning, "Refused to add \"%s\": it belongs to no tree", Item.Name());
        return E_INVALIDARG;
    }
    return FChilds.Add(std::move(owned));
}

HRESULT TCustomRenderObject::DoRemoveChild(TCustomRenderObject& Item)
{
    return FChilds.Delete(Item) ? S_OK : S_FALSE;
}

HRESULT TCustomRenderObject::DoSetParent(TCustomRenderObject* NewParent)
{
    if (NewParent)
        return NewParent->DoAddChild(*this);
    // An object without a parent is already at the top and stays where it is.
    if (!FParent)
        return S_FALSE;
    TRenderObjectParentDataList* root = RootList();
    if (!root) {
        Trace(*this, TEventType::Warning, "\"%s\" has no root list to go to", Name());
        return E_INVALIDARG;
    }
    // The object leaves its current list and goes to its root list.
    return root->Add(DetachFromOwner());
}

void TCustomRenderObject::MarkHandedOver() noexcept
{
    // The flag is set before recursing, so the whole subtree is marked.
    FHandedOver.store(true, std::memory_order_release);
    FChilds.MarkHandedOver();
    // A scenery's objects and a view's surface objects hang in lists of their own, not under children.
    ForEachRootList([](TRenderObjectParentDataList& List) { List.MarkHandedOver(); });
}

void TRenderObjectParentDataList::MarkHandedOver() noexcept
{
    for (const auto& item : FItems)
        item->MarkHandedOver();
}

std::unique_ptr<TCustomRenderObject> TCustomRenderObject::DetachFromOwner()
{
    // An object that belongs to no list gives nullptr, which DoAddChild reports as "belongs to no
    // tree".
    return FOwnerList ? FOwnerList->Extract(*this) : nullptr;
}

void TCustomRenderObject::CheckParent(TCustomRenderObject& NewParent)
{
    // Objects of two different renderers cannot be joined; the EOleSysError carries E_INVALIDARG.
    if (&NewParent.FRenderer != &FRenderer)
        throw EOleSysError("\"" + Name() + "\" belongs to another renderer", E_INVALIDARG);
    NewParent.CheckChild(*this);
}

// The default accepts any child; a subclass may throw from here to refuse one.
void TCustomRenderObject::CheckChild(TCustomRenderObject&) {}
