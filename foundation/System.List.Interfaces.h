#pragma once
// A list of shared objects addressed through handles. Each entry holds a counted reference
// (std::shared_ptr) or, with iiWeakRef, a weak one that does not keep the object alive; an entry whose
// object went away is dropped the next time the list is walked. Two references name the same entry when
// they share ownership of the same object, whatever interface they were taken through. Entries may carry
// the caller's data, released with the entry when iiFreeData says so.

#include "System.List.h"

#include <memory>

using TInterfaceItemFlags = std::uint8_t;
enum TInterfaceItemFlag : TInterfaceItemFlags {
    iiDCOMItem = 1,    // kept for stored flag values; nothing distinguishes such entries here
    iiFreeData = 2,    // the data is released with the entry
    iiClassData = 4,   // the data is a TObject* (as void*), deleted rather than freed
    iiWeakRef = 8,     // the entry does not keep its object alive
    iiMarshal = 16,    // any thread may load the entry: every entry may, shared pointers need no marshalling
};

// One entry; the list owns it and its handle is its address.
template <class I>
class TInterfaceItem {
public:
    TInterfaceItem(std::shared_ptr<I> Item, TInterfaceItemFlags Flags, void* Data)
        : FData(Data), FFlags(Flags), IsMarshalled((Flags & iiMarshal) != 0)
    {
        Store(std::move(Item));
    }
    ~TInterfaceItem()
    {
        FStrong.reset();
        FWeak.reset();
        if ((FFlags & iiFreeData) && FData) {
            if (FFlags & iiClassData)
                delete static_cast<TObject*>(FData);
            else
                std::free(FData);
        }
    }
    TInterfaceItem(const TInterfaceItem&) = delete;
    TInterfaceItem& operator=(const TInterfaceItem&) = delete;

    // The object, or nullptr when the entry is empty or its object went away.
    std::shared_ptr<I> Load() const { return (FFlags & iiWeakRef) ? FWeak.lock() : FStrong; }
    // Whether Item is the object of this entry (by ownership, not by the interface's address).
    bool Holds(const std::shared_ptr<I>& Item) const
    {
        if (!Item)
            return false;
        if (FFlags & iiWeakRef)
            return !FWeak.owner_before(Item) && !Item.owner_before(FWeak) && !FWeak.expired();
        return FStrong && !FStrong.owner_before(Item) && !Item.owner_before(FStrong);
    }
    void Empty() noexcept
    {
        FStrong.reset();
        FWeak.reset();
    }

    void* FData;
    TInterfaceItemFlags FFlags;
    bool IsMarshalled;

private:
    void Store(std::shared_ptr<I> Item)
    {
        if (FFlags & iiWeakRef)
            FWeak = Item;
        else
            FStrong = std::move(Item);
    }
    std::shared_ptr<I> FStrong;
    std::weak_ptr<I> FWeak;
};

template <class I>
using PInterfaceItemHandle = TInterfaceItem<I>*;

template <class I>
class TInterfaceDataList : public TDataList<TInterfaceItem<I>> {
    using TBase = TDataList<TInterfaceItem<I>>;

public:
    using THandle = PInterfaceItemHandle<I>;

    explicit TInterfaceDataList(TDataListFlags Flags = 0) : TBase(Flags | dlFreePointers) {}

    THandle Add(std::shared_ptr<I> Item, TInterfaceItemFlags ItemFlags = 0, void* Data = nullptr)
    {
        auto handle = std::make_unique<TInterfaceItem<I>>(std::move(Item), ItemFlags, Data);
        TBase::Add(handle.get());
        return handle.release();
    }
    // Deletes Item's entry; non-null when one was removed (the handle is no longer valid then).
    THandle Remove(const std::shared_ptr<I>& Item)
    {
        const THandle handle = GetHandle(Item);
        if (handle)
            TBase::Remove(handle);
        return handle;
    }
    THandle RemoveItemWithData(const std::shared_ptr<I>& Item, const void* Data)
    {
        const THandle handle = Find([&](const TInterfaceItem<I>& e) { return e.FData == Data && e.Holds(Item); });
        if (handle)
            TBase::Remove(handle);
        return handle;
    }
    // Puts a new entry for NewItem in OldItem's slot (the old entry is released); raises "Invalid item handle"
    // when OldItem has no entry.
    THandle Replace(const std::shared_ptr<I>& OldItem, std::shared_ptr<I> NewItem, TInterfaceItemFlags ItemFlags = 0,
                    void* Data = nullptr)
    {
        const THandle old = GetHandle(OldItem);
        if (!old)
            throw Exception("Invalid item handle");
        auto handle = std::make_unique<TInterfaceItem<I>>(std::move(NewItem), ItemFlags, Data);
        this->Put(this->IdentityIndex(old), handle.get());
        return handle.release();
    }
    THandle GetHandle(const std::shared_ptr<I>& Item)
    {
        return Find([&](const TInterfaceItem<I>& e) { return e.Holds(Item); });
    }
    // The entry's object; nullptr for a null handle, and for a dead entry, which is removed.
    std::shared_ptr<I> GetItemByHandle(THandle Handle)
    {
        if (!Handle)
            return nullptr;
        auto item = Handle->Load();
        if (!item)
            InvalidateHandle(Handle, true);
        return item;
    }
    void* GetDataByHandle(THandle Handle) const
    {
        return Handle && this->IdentityIndex(Handle) >= 0 ? Handle->FData : nullptr;
    }
    std::shared_ptr<I> FirstItem() { return GetItemByHandle(this->First()); }
    std::shared_ptr<I> LastItem() { return GetItemByHandle(this->Last()); }
    bool Exists(const std::shared_ptr<I>& Item) { return GetHandle(Item) != nullptr; }

    // Empties Handle's entry and deletes its slot (Delete) or leaves nullptr in it; its index, or -1.
    int InvalidateHandle(THandle Handle, bool Delete)
    {
        const int index = this->IdentityIndex(Handle);
        if (index < 0)
            return -1;
        Handle->Empty();
        if (Delete)
            this->TBase::Delete(index);
        else
            this->Put(index, nullptr);
        return index;
    }

    // The live objects, in order; dead entries met on the way are removed.
    std::vector<std::shared_ptr<I>> Items()
    {
        std::vector<std::shared_ptr<I>> live;
        for (int i = 0; i < this->Count();) {
            const THandle handle = this->Get(i);
            auto item = handle ? handle->Load() : nullptr;
            if (handle && !item) {
                InvalidateHandle(handle, true);
                continue;
            }
            if (item)
                live.push_back(std::move(item));
            ++i;
        }
        return live;
    }

private:
    int IdentityIndex(THandle Handle) const
    {
        for (int i = 0; i < this->Count(); ++i)
            if (this->Get(i) == Handle)
                return i;
        return -1;
    }
    // The first live entry that Match accepts; dead entries met on the way are removed.
    template <class TMatch>
    THandle Find(const TMatch& Match)
    {
        for (int i = 0; i < this->Count();) {
            const THandle handle = this->Get(i);
            if (handle && !handle->Load()) {
                InvalidateHandle(handle, true);
                continue;
            }
            if (handle && Match(*handle))
                return handle;
            ++i;
        }
        return nullptr;
    }
};
