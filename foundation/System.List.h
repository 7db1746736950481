#pragma once
// The list family every collection of the system is built on. TDataList<T> holds T* items whose
// behaviour is chosen at run time by flags: ownership (dlFreePointers), sorting, duplicates, comparison by
// content or by identity, and snapshot enumerators. How an owned item is released is the list's type:
// its deleter, std::default_delete<T> unless another is named. TThreadSafeDataList guards one with the
// reentrant list synchronizer; TFIFOBuffer is a queue over it.
//
// An owning list releases its items when it is destroyed, through its deleter: descendants override only
// the content comparison and the notification.

#include "System.Object.h"
#include "System.SysUtils.h"
#include "System.Synchronizer.h"

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

using TDataListFlags = std::uint8_t;   // a set of the flags below, stored in one byte
enum TDataListFlag : TDataListFlags {
    dlFreePointers = 1,          // the list owns its items: a deleted (not extracted) item is released
    dlSorted = 4,                // kept in ascending order; Add inserts in place, searches are binary
    dlCompareContent = 8,        // items compare through CompareItemContent; without it, by address
    dlEnumeratorDuplicate = 16,  // enumerators walk a private copy taken when they are made
};

enum TDuplicates : std::uint8_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };
enum TListNotification : std::uint8_t { lnAdded, lnExtracted, lnDeleted };

// "List index out of bounds (%d)"
[[noreturn]] void RaiseListIndexError(std::int64_t Index);
// "List does not allow duplicates"
[[noreturn]] void RaiseListDuplicateError();
// Ordinal comparison, or with ASCII letters folded when not CaseSensitive; negative, zero or positive.
int CompareDataListStrings(std::string_view S1, std::string_view S2, bool CaseSensitive) noexcept;

template <class T, class TDeleter = std::default_delete<T>>
class TDataListEnumerator;

template <class T, class TDeleter = std::default_delete<T>>
class TDataList : public TObject {
public:
    using TOwned = std::unique_ptr<T, TDeleter>;

    using TSortCompare = std::function<std::int64_t(const T*, const T*)>;

    explicit TDataList(TDataListFlags Flags = 0)
        : FFlags(Flags), FDuplicates((Flags & dlFreePointers) && !(Flags & dlCompareContent) ? dupIgnore : dupAccept)
    {
    }
    ~TDataList() override { Clear(); }
    TDataList(const TDataList&) = delete;
    TDataList& operator=(const TDataList&) = delete;

    int Count() const noexcept { return static_cast<int>(FList.size()); }
    // Shrinking deletes (and releases) items from the end, one by one; growing adds empty slots.
    void SetCount(int NewCount)
    {
        if (NewCount < 0)
            RaiseListIndexError(NewCount);
        while (Count() > NewCount)
            Delete(Count() - 1);
        FList.resize(static_cast<size_t>(NewCount), nullptr);
    }
    int Capacity() const noexcept { return static_cast<int>(FList.capacity()); }
    void SetCapacity(int NewCapacity)
    {
        if (NewCapacity < Count())
            RaiseListIndexError(NewCapacity);
        FList.reserve(static_cast<size_t>(NewCapacity));
    }

    T* Get(int Index) const
    {
        CheckIndex(Index);
        return FList[static_cast<size_t>(Index)];
    }
    T* operator[](int Index) const { return Get(Index); }
    // Puts Item at Index; the old item is deleted (released when owned). Does not keep a sorted list in order.
    void Put(int Index, TOwned Item)
    {
        Put(Index, Item.get());
        Item.release();
    }
    void Put(int Index, T* Item)
    {
        CheckIndex(Index);
        T* old = FList[static_cast<size_t>(Index)];
        if (old == Item)
            return;
        FList[static_cast<size_t>(Index)] = Item;
        if (Item)
            Notify(Item, lnAdded);
        if (old)
            Notify(old, lnDeleted);
    }

    TDataListFlags Flags() const noexcept { return FFlags; }
    // Turning dlSorted on sorts the list first, with the comparison the new flags select.
    void SetFlags(TDataListFlags NewFlags)
    {
        if ((NewFlags & dlSorted) && !(FFlags & dlSorted))
            QuickSort([this, NewFlags](const T* a, const T* b) { return Compare(a, b, NewFlags); });
        FFlags = NewFlags;
    }
    TDuplicates Duplicates() const noexcept { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) noexcept { FDuplicates = Value; }

    // Hands Item to the list: the list keeps it, or it is released here when the list ignored it as a
    // duplicate or refused it.
    int Add(TOwned Item)
    {
        const int index = Add(Item.get());
        if (FList[static_cast<size_t>(index)] == Item.get())
            Item.release();
        return index;
    }
    // The index of the item, or of the equal item already present when a duplicate was ignored.
    int Add(T* Item)
    {
        int index = Count();
        if (FFlags & dlSorted) {
            const auto [found, at] = Find(Item);
            if (found && FDuplicates != dupAccept)
                return IgnoreOrRaise(at);
            index = at;
        } else if (FDuplicates != dupAccept) {
            if (const int at = IndexOf(Item); at >= 0)
                return IgnoreOrRaise(at);
        }
        FList.insert(FList.begin() + index, Item);
        if (Item)
            Notify(Item, lnAdded);
        return index;
    }
    // Does not keep a sorted list in order: sorted lists add through Add.
    void Insert(int Index, T* Item)
    {
        if (Index < 0 || Index > Count())
            RaiseListIndexError(Index);
        FList.insert(FList.begin() + Index, Item);
        if (Item)
            Notify(Item, lnAdded);
    }
    void Delete(int Index)
    {
        CheckIndex(Index);
        T* item = FList[static_cast<size_t>(Index)];
        FList.erase(FList.begin() + Index);
        if (item)
            Notify(item, lnDeleted);
    }
    // Deletes the first entry identical to Item; its former index, or -1.
    int Remove(T* Item)
    {
        const int index = IdentityIndexOf(Item);
        if (index >= 0)
            Delete(index);
        return index;
    }
    // Takes the first entry identical to Item out without releasing it.
    T* Extract(T* Item)
    {
        const int index = IdentityIndexOf(Item);
        if (index < 0)
            return nullptr;
        FList.erase(FList.begin() + index);
        Notify(Item, lnExtracted);
        return Item;
    }
    // Takes every item out without releasing it: the caller owns them now.
    std::vector<TOwned> ExtractAll()
    {
        std::vector<T*> items;
        items.swap(FList);
        std::vector<TOwned> owned;
        owned.reserve(items.size());
        for (T* item : items) {
            owned.emplace_back(item);
            if (item)
                Notify(item, lnExtracted);
        }
        return owned;
    }
    // Deletes every item, last first.
    virtual void Clear()
    {
        while (!FList.empty()) {
            T* item = FList.back();
            FList.pop_back();
            if (item)
                Notify(item, lnDeleted);
        }
        FList.shrink_to_fit();
    }
    T* First() const { return Get(0); }
    T* Last() const { return Get(Count() - 1); }

    int IndexOf(const T* Item) const
    {
        if (FFlags & dlSorted) {
            const auto [found, at] = Find(Item);
            return found ? at : -1;
        }
        if (!(FFlags & dlCompareContent))
            return IdentityIndexOf(Item);
        for (int i = 0; i < Count(); ++i)
            if (CompareItemContent(FList[static_cast<size_t>(i)], Item) == 0)
                return i;
        return -1;
    }
    bool Exists(const T* Item) const { return IndexOf(Item) != -1; }

    // Sorts with the list's comparison: content with dlCompareContent, address otherwise. Not stable.
    void Sort()
    {
        QuickSort([this](const T* a, const T* b) { return Compare(a, b, FFlags); });
    }
    void SortList(const TSortCompare& Compare)
    {
        if (Count() >= 2)
            QuickSort(Compare);
    }

    // Appends the items to Destination. Into a non-empty list that is sorted or refuses duplicates, each goes
    // through Destination's Add; otherwise they are appended as they stand. Raises EListError when both lists
    // own their items: they would be released twice.
    void CopyTo(TDataList* Destination) const
    {
        if (!Destination)
            return;
        if ((FFlags & dlFreePointers) && (Destination->FFlags & dlFreePointers))
            throw EListError("CopyTo would give the items two owners: both lists own their items");
        if (Destination->Count() > 0 && (Destination->FDuplicates != dupAccept || (Destination->FFlags & dlSorted))) {
            for (T* item : FList)
                Destination->Add(item);
            return;
        }
        Destination->FList.insert(Destination->FList.end(), FList.begin(), FList.end());
    }
    void CopyTo(std::vector<T*>& Destination) const { Destination.insert(Destination.end(), FList.begin(), FList.end()); }

    // A new enumerator before the first item; a snapshot one when dlEnumeratorDuplicate is set.
    std::unique_ptr<TDataListEnumerator<T, TDeleter>> GetEnumerator() const
    {
        return std::make_unique<TDataListEnumerator<T, TDeleter>>(*this, -1);
    }

    // Range-for over the live items.
    auto begin() const noexcept { return FList.begin(); }
    auto end() const noexcept { return FList.end(); }

protected:
    // Descendants created with dlCompareContent override it.
    virtual int CompareItemContent(const T* /*Item1*/, const T* /*Item2*/) const
    {
        throw Exception("CompareItemContent is not overloaded");
    }
    // Every change; the base releases a deleted item that the list owns.
    virtual void Notify(T* Item, TListNotification Action)
    {
        if (Action == lnDeleted && Item && (FFlags & dlFreePointers))
            FreeItem(Item);
    }
    static void FreeItem(T* Item) { TDeleter{}(Item); }

private:
    friend class TDataListEnumerator<T, TDeleter>;

    std::int64_t Compare(const T* ListItem, const T* Item, TDataListFlags WithFlags) const
    {
        if (WithFlags & dlCompareContent)
            return CompareItemContent(ListItem, Item);
        // A three-way comparison of addresses: a difference cut to 32 bits would misorder them.
        const auto order = std::compare_three_way()(ListItem, Item);
        return order < 0 ? -1 : order > 0 ? 1 : 0;
    }

    // Binary search of a sorted list: with dupAccept, the first of the equal items.
    std::pair<bool, int> Find(const T* Item) const
    {
        int lo = 0, hi = Count() - 1;
        bool found = false;
        while (lo <= hi) {
            const int mid = static_cast<int>((static_cast<unsigned>(lo) + static_cast<unsigned>(hi)) >> 1);
            const std::int64_t c = Compare(FList[static_cast<size_t>(mid)], Item, FFlags);
            if (c < 0) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
                if (c == 0) {
                    found = true;
                    if (FDuplicates != dupAccept)
                        lo = mid;
                }
            }
        }
        return {found, lo};
    }

    int IdentityIndexOf(const T* Item) const
    {
        for (int i = 0; i < Count(); ++i)
            if (FList[static_cast<size_t>(i)] == Item)
                return i;
        return -1;
    }

    int IgnoreOrRaise(int At) const
    {
        if (FDuplicates == dupError)
            RaiseListDuplicateError();
        return At;
    }

    void CheckIndex(int Index) const
    {
        if (Index < 0 || Index >= Count())
            RaiseListIndexError(Index);
    }

    // Quicksort with the middle item as pivot; indexes are checked, so an inconsistent comparison
    // gives a wrong order but never a walk out of the array.
    template <class TCompare>
    void QuickSort(const TCompare& Comp)
    {
        if (Count() < 2)
            return;
        QuickSortRange(0, Count() - 1, Comp);
    }
    template <class TCompare>
    void QuickSortRange(int L, int R, const TCompare& Comp)
    {
        while (L < R) {
            int i = L, j = R;
            T* pivot = FList[static_cast<size_t>((L + R) >> 1)];
            while (i <= j) {
                while (i < R && Comp(FList[static_cast<size_t>(i)], pivot) < 0)
                    ++i;
                while (j > L && Comp(FList[static_cast<size_t>(j)], pivot) > 0)
                    --j;
                if (i <= j) {
                    if (i != j)
                        std::swap(FList[static_cast<size_t>(i)], FList[static_cast<size_t>(j)]);
                    ++i;
                    --j;
                }
            }
            if (L < j)
                QuickSortRange(L, j, Comp);
            L = i;
        }
    }

    std::vector<T*> FList;
    TDataListFlags FFlags;
    TDuplicates FDuplicates;
};

// Walks a list: in place, or over a private copy of its items when the list has dlEnumeratorDuplicate.
// Index -1 is before the first item.
template <class T, class TDeleter>
class TDataListEnumerator {
public:
    TDataListEnumerator(const TDataList<T, TDeleter>& DataList, int ListIndex)
        : FDuplicate((DataList.Flags() & dlEnumeratorDuplicate) != 0), FDataList(DataList), FIndex(ListIndex)
    {
        if (FDuplicate)
            FSnapshot = DataList.FList;
    }
    virtual ~TDataListEnumerator() = default;

    int Index() const noexcept { return FIndex; }
    int Count() const noexcept { return FDuplicate ? static_cast<int>(FSnapshot.size()) : FDataList.Count(); }

    bool MoveNext() noexcept
    {
        if (FIndex >= Count() - 1)
            return false;
        ++FIndex;
        return true;
    }
    bool MovePrevious() noexcept
    {
        if (FIndex < 1)
            return false;
        --FIndex;
        return true;
    }
    bool MoveFirst() noexcept
    {
        if (Count() < 1)
            return false;
        FIndex = 0;
        return true;
    }
    bool MoveLast() noexcept
    {
        if (Count() < 1)
            return false;
        FIndex = Count() - 1;
        return true;
    }
    void Reset() noexcept { FIndex = -1; }

    // The item at Index; nullptr when Index is outside what is walked (a live list may have shrunk).
    T* GetCurrent() const noexcept
    {
        const int index = FIndex;
        if (index < 0 || index >= Count())
            return nullptr;
        return FDuplicate ? FSnapshot[static_cast<size_t>(index)] : FDataList.FList[static_cast<size_t>(index)];
    }
    T* Current() const noexcept { return GetCurrent(); }
    T* CurrentItem() const noexcept { return GetCurrent(); }

protected:
    void ClearSnapshotSlot(int Index) noexcept
    {
        if (FDuplicate && Index >= 0 && Index < static_cast<int>(FSnapshot.size()))
            FSnapshot[static_cast<size_t>(Index)] = nullptr;
    }
    bool Duplicate() const noexcept { return FDuplicate; }

private:
    bool FDuplicate;
    const TDataList<T, TDeleter>& FDataList;
    std::atomic<int> FIndex;
    std::vector<T*> FSnapshot;
};

// A list whose descendants compare items by a name.
template <class T>
class TStringDataList : public TDataList<T> {
public:
    explicit TStringDataList(TDataListFlags Flags = 0) : TDataList<T>(Flags) {}
    bool CaseSensitive = false;

protected:
    int CompareStrings(std::string_view S1, std::string_view S2) const noexcept
    {
        return CompareDataListStrings(S1, S2, CaseSensitive);
    }
};

// A list guarded by the reentrant list synchronizer: writers exclude everyone, readers share.
// Several operations that must act as one take LockList (or AcquireList for reading) and release it after.
template <class T>
class TThreadSafeDataList : public TObject {
public:
    explicit TThreadSafeDataList(std::unique_ptr<TDataList<T>> DataList)
        : FDataList(std::move(DataList)), FSync(ListSynchronizerClass.Create())
    {
        if (!FDataList)
            throw EListError("A thread-safe list needs a list to guard");
    }
    ~TThreadSafeDataList() override
    {
        const TWriteGuard guard(*FSync);
        FDataList.reset();
    }

    virtual TDataList<T>& LockList()
    {
        FSync->BeginWrite();
        return *FDataList;
    }
    virtual void UnlockList() { FSync->EndWrite(); }
    virtual TDataList<T>& AcquireList()
    {
        FSync->BeginRead();
        return *FDataList;
    }
    virtual void ReleaseList() { FSync->EndRead(); }

    int Add(T* Item)
    {
        const TWriteGuard guard(*FSync);
        return FDataList->Add(Item);
    }
    virtual void Clear()
    {
        const TWriteGuard guard(*FSync);
        FDataList->Clear();
    }
    int Remove(T* Item)
    {
        const TWriteGuard guard(*FSync);
        return FDataList->Remove(Item);
    }
    T* Extract(T* Item)
    {
        const TWriteGuard guard(*FSync);
        return FDataList->Extract(Item);
    }
    void Delete(int Index)
    {
        const TWriteGuard guard(*FSync);
        FDataList->Delete(Index);
    }
    void SetCount(int NewCount)
    {
        const TWriteGuard guard(*FSync);
        FDataList->SetCount(NewCount);
    }
    void SetItem(int Index, T* Item)
    {
        const TWriteGuard guard(*FSync);
        FDataList->Put(Index, Item);
    }

    void CopyTo(TDataList<T>* Destination) const
    {
        const TReadGuard guard(*FSync);
        FDataList->CopyTo(Destination);
    }
    bool Exists(const T* Item) const
    {
        const TReadGuard guard(*FSync);
        return FDataList->Exists(Item);
    }
    int Count() const
    {
        const TReadGuard guard(*FSync);
        return FDataList->Count();
    }
    T* GetItem(int Index) const
    {
        const TReadGuard guard(*FSync);
        return FDataList->Get(Index);
    }

protected:
    TCustomSynchronizer& Sync() const noexcept { return *FSync; }
    TDataList<T>& List() const noexcept { return *FDataList; }

private:
    std::unique_ptr<TDataList<T>> FDataList;
    std::unique_ptr<TCustomSynchronizer> FSync;
};

// The exclusive (TListWriteLock) or shared (TListReadLock) side of a thread-safe list, held for a scope:
// taken here, or adopted after LockList or AcquireList when the caller needs what those return.
template <class TList>
class TListWriteLock {
public:
    explicit TListWriteLock(TList& List) : FList(List) { FList.LockList(); }
    TListWriteLock(TList& List, std::adopt_lock_t) noexcept : FList(List) {}
    ~TListWriteLock() { FList.UnlockList(); }
    TListWriteLock(const TListWriteLock&) = delete;
    TListWriteLock& operator=(const TListWriteLock&) = delete;

private:
    TList& FList;
};

template <class TList>
class TListReadLock {
public:
    explicit TListReadLock(TList& List) : FList(List) { FList.AcquireList(); }
    TListReadLock(TList& List, std::adopt_lock_t) noexcept : FList(List) {}
    ~TListReadLock() { FList.ReleaseList(); }
    TListReadLock(const TListReadLock&) = delete;
    TListReadLock& operator=(const TListReadLock&) = delete;

private:
    TList& FList;
};

// A first-in first-out queue over an unsorted list that its creator supplies.
template <class T>
class TFIFOBuffer : public TThreadSafeDataList<T> {
public:
    using TThreadSafeDataList<T>::TThreadSafeDataList;

    void Push(T* Item) { this->Add(Item); }
    // Takes the first item out without releasing it: the caller owns it now. Raises "No more item" when empty.
    T* Pull()
    {
        const TWriteGuard guard(this->Sync());
        if (this->List().Count() == 0)
            throw Exception("No more item");
        T* item = this->List().Get(0);
        this->List().Extract(item);
        return item;
    }
    // The first item, left queued. Raises "No more item" when empty.
    T* Peek() const
    {
        const TReadGuard guard(this->Sync());
        if (this->List().Count() == 0)
            throw Exception("No more item");
        return this->List().Get(0);
    }
    // Deletes the first item (released when the list owns it); the list's index error when empty.
    void Drop() { this->Delete(0); }
    void Flush() { this->Clear(); }
};
