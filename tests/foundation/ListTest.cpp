/*
 * Checks the pointer list template and the containers built on it. These are owning lists that
 * release items through a deleter type, duplicate rules, sorted insertion by address or by
 * content, copying, snapshot enumerators, name comparison, a FIFO buffer over an owning list, and
 * an interface list that holds strong or weak references. TCounted counts its live instances in a
 * static that every test shares. So each test that relies on it resets it first and checks it once
 * the list is gone, and a leak or a double release shows as a count other than zero.
 */
#include "System.List.Interfaces.h"
#include "System.List.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// An item that counts its live instances, so that double releases and leaks show.
struct TCounted {
    explicit TCounted(int V) : Value(V) { ++Alive; }
    ~TCounted() { --Alive; }
    int Value;
    // Shared by all tests in the program, so it has to be reset before a test reads it.
    static inline int Alive = 0;
};

class TCountedList : public TDataList<TCounted> {
public:
    using TDataList::TDataList;

protected:
    // Orders by Value: the result is negative, zero or positive as A's value is below, equal to or
    // above B's.
    int CompareItemContent(const TCounted* A, const TCounted* B) const override { return A->Value - B->Value; }
};

// Reads the list through range-for iteration, and a null entry shows as -1.
std::vector<int> Values(const TDataList<TCounted>& List)
{
    std::vector<int> v;
    for (const TCounted* item : List)
        v.push_back(item ? item->Value : -1);
    return v;
}

} // namespace

TEST(DataList, OwningListIgnoresASecondAddAndReleasesOnce)
{
    TCounted::Alive = 0;
    {
        // dlFreePointers makes the list own its items. The test expects such a list to ignore
        // duplicates by default, so one pointer cannot be stored twice and then released twice.
        TDataList<TCounted> list(dlFreePointers);
        EXPECT_EQ(list.Duplicates(), dupIgnore);
        auto* item = new TCounted(1);
        EXPECT_EQ(list.Add(new TCounted(0)), 0);
        EXPECT_EQ(list.Add(item), 1);
        // A second Add of a pointer already present returns its existing index and changes
        // nothing.
        EXPECT_EQ(list.Add(item), 1) << "the index of the item already present";
        EXPECT_EQ(list.Count(), 2);
        // Clear releases both items while the list stays usable.
        list.Clear();
        EXPECT_EQ(TCounted::Alive, 0);
        // Left in the list so that the destructor has to release it.
        list.Add(new TCounted(2));
    }
    EXPECT_EQ(TCounted::Alive, 0) << "destroying an owning list releases its items";
}

TEST(DataList, NonOwningListAcceptsTheSamePointerTwice)
{
    TCounted item(1);
    // Without flags the list does not own its items and accepts duplicates.
    TDataList<TCounted> list;
    EXPECT_EQ(list.Duplicates(), dupAccept);
    list.Add(&item);
    list.Add(&item);
    EXPECT_EQ(list.Count(), 2);
    // Remove takes out one occurrence and returns the index it had. Extract takes the other and
    // returns the pointer. Once nothing is left, Remove returns -1.
    EXPECT_EQ(list.Remove(&item), 0);
    EXPECT_EQ(list.Extract(&item), &item);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Remove(&item), -1);
}

TEST(DataList, SortedListsInsertInPlace)
{
    TCounted a(1), b(2), b2(2), c(3);
    // Sorted by content through TCountedList's comparison.
    TCountedList list(dlSorted | dlCompareContent);
    for (TCounted* item : {&c, &a, &b})
        list.Add(item);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));
    // Among equal items the new one goes first, so b2 takes index 1 and b moves to 2.
    EXPECT_EQ(list.Add(&b2), 1) << "a new equal item goes in front of the equal ones";
    EXPECT_EQ(list.Get(1), &b2);
    EXPECT_EQ(list.Get(2), &b);
    EXPECT_EQ(list.IndexOf(&c), 3);

    // dupError makes an equal item throw. dupIgnore instead returns the index of the equal item
    // already there, 3 for c, without adding anything.
    list.SetDuplicates(dupError);
    TCounted another(3);
    EXPECT_THROW(list.Add(&another), EListError);
    list.SetDuplicates(dupIgnore);
    EXPECT_EQ(list.Add(&another), 3);
    EXPECT_EQ(list.Count(), 4);
}

TEST(DataList, TurningSortingOnSortsWithTheNewComparison)
{
    TCounted items[] = {TCounted(5), TCounted(1), TCounted(4), TCounted(2), TCounted(3)};
    TCountedList list;
    for (TCounted& item : items)
        list.Add(&item);
    // Sorted and by content at once: sorting by address and searching by content would lose items.
    list.SetFlags(dlSorted | dlCompareContent);
    // Setting dlSorted sorts the existing order 5, 1, 4, 2, 3 in place.
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4, 5}));
    TCounted probe(4);
    // The probe is a different object. It is found at index 3 because the search compares content
    // and not addresses.
    EXPECT_EQ(list.IndexOf(&probe), 3);
    list.SetFlags(dlCompareContent);
    // With dlSorted cleared, Insert puts an item where it is asked, even a pointer already
    // present.
    list.Insert(0, &items[0]);
    EXPECT_EQ(Values(list), (std::vector<int>{5, 1, 2, 3, 4, 5})) << "clearing dlSorted keeps the order";
}

TEST(DataList, IdentityOrderHoldsForAddressesFarApart)
{
    // Never dereferenced: the list neither owns nor compares their contents.
    auto* low = reinterpret_cast<TCounted*>(std::uintptr_t{0x10});
    // high and low share their low 32 bits (0x10), and middle has bit 31 set. The expected order
    // therefore holds only if whole pointer values are compared, with no truncation and no sign.
    auto* high = reinterpret_cast<TCounted*>(std::uintptr_t{0x1'0000'0010});
    auto* middle = reinterpret_cast<TCounted*>(std::uintptr_t{0x8000'0010});
    TDataList<TCounted> list(dlSorted);
    list.Add(high);
    list.Add(low);
    list.Add(middle);
    EXPECT_EQ(list.Get(0), low);
    EXPECT_EQ(list.Get(1), middle);
    EXPECT_EQ(list.Get(2), high);
    EXPECT_EQ(list.IndexOf(high), 2);
}

TEST(DataList, ErrorsNameWhatIsWrong)
{
    TDataList<TCounted> list;
    try {
        list.Get(3);
        FAIL();
    } catch (const EListError& e) {
        // The message carries the index that was asked for.
        EXPECT_STREQ(e.what(), "List index out of bounds (3)");
    }
    // Negative indexes throw. Insert accepts only 0 to Count, so index 1 on an empty list throws.
    EXPECT_THROW(list.Delete(-1), EListError);
    EXPECT_THROW(list.Insert(1, nullptr), EListError);
    TCounted item(1);
    // A plain TDataList has no content comparison, so a search under dlCompareContent throws a
    // base Exception.
    TDataList<TCounted> byContent(dlCompareContent);
    byContent.Add(&item);
    try {
        byContent.IndexOf(&item);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "CompareItemContent is not overloaded");
    }
}

TEST(DataList, CopyToFollowsTheDestinationsRules)
{
    TCounted a(1), b(2), c(3);
    TCountedList source;
    for (TCounted* item : {&c, &a, &b})
        source.Add(item);

    TCountedList emptySorted(dlSorted | dlCompareContent);
    source.CopyTo(&emptySorted);
    EXPECT_EQ(Values(emptySorted), (std::vector<int>{3, 1, 2})) << "copied as a block, in the source's order";

    TCounted zero(0);
    TCountedList sorted(dlSorted | dlCompareContent);
    sorted.Add(&zero);
    // Once the destination holds an item, each copied item is placed by the content comparison,
    // and 0 stays first.
    source.CopyTo(&sorted);
    EXPECT_EQ(Values(sorted), (std::vector<int>{0, 1, 2, 3})) << "through Add into a non-empty sorted list";

    std::vector<TCounted*> plain;
    // Copies the pointers into a plain vector. A null destination is expected to be accepted
    // without throwing.
    source.CopyTo(plain);
    EXPECT_EQ(plain.size(), 3u);
    source.CopyTo(nullptr);
}

TEST(DataList, CopyBetweenTwoOwningListsIsRefused)
{
    TCounted::Alive = 0;
    {
        TDataList<TCounted> owner(dlFreePointers);
        owner.Add(new TCounted(1));
        TDataList<TCounted> other(dlFreePointers);
        // Two owning lists that shared pointers would each release them. So this copy throws and
        // leaves the destination empty, while a copy to a non-owning view goes through.
        EXPECT_THROW(owner.CopyTo(&other), EListError);
        EXPECT_EQ(other.Count(), 0);
        TDataList<TCounted> view;
        owner.CopyTo(&view);
        EXPECT_EQ(view.Count(), 1);
    }
    EXPECT_EQ(TCounted::Alive, 0) << "each item released exactly once";
}

// How an owned item is released is the list's type: here blocks of malloc, freed by the deleter named.
struct TFreeBlock {
    // Counts each call before freeing, so the test can tell how many blocks were released.
    void operator()(void* Block) const noexcept
    {
        ++Freed;
        std::free(Block);
    }
    static inline int Freed = 0;
};

TEST(DataList, AnOwningListReleasesThroughItsDeleterAndCountShrinksFromTheEnd)
{
    TFreeBlock::Freed = 0;
    {
        // The second template argument is the deleter, so each owned void pointer is passed to
        // TFreeBlock.
        TDataList<void, TFreeBlock> blocks(dlFreePointers);
        for (int i = 0; i < 4; ++i)
            blocks.Add(std::malloc(16));
        // Shrinking from 4 to 1 releases the three trailing blocks.
        blocks.SetCount(1);
        EXPECT_EQ(blocks.Count(), 1);
        EXPECT_EQ(TFreeBlock::Freed, 3);
        // Growing adds null entries. The final total of 4 rather than 6 shows that null entries
        // are never passed to the deleter.
        blocks.SetCount(3);
        EXPECT_EQ(blocks.Get(2), nullptr);
    }
    EXPECT_EQ(TFreeBlock::Freed, 4) << "the last block goes with the list";
}

TEST(DataList, OwnedItemsGoInAndComeOutAsUniquePointers)
{
    TCounted::Alive = 0;
    {
        TDataList<TCounted> list(dlFreePointers);
        list.Add(std::make_unique<TCounted>(1));
        list.Add(std::make_unique<TCounted>(2));
        // Put over index 0 releases item 1 and takes ownership of item 3, which leaves items 3 and
        // 2 alive.
        list.Put(0, std::make_unique<TCounted>(3));
        EXPECT_EQ(TCounted::Alive, 2) << "the item put over is released";
        // ExtractAll empties the list and hands back unique pointers. They release the items when
        // taken leaves the block.
        auto taken = list.ExtractAll();
        EXPECT_EQ(list.Count(), 0);
        ASSERT_EQ(taken.size(), 2u);
        EXPECT_EQ(taken[0]->Value, 3);
        EXPECT_EQ(TCounted::Alive, 2) << "extracted, not released";
    }
    EXPECT_EQ(TCounted::Alive, 0);
}

TEST(DataListEnumerator, MovesWithinItsBounds)
{
    TDataList<TCounted> empty;
    // On an empty list every move fails, and the current item is null instead of an error.
    auto e = empty.GetEnumerator();
    EXPECT_FALSE(e->MoveNext());
    EXPECT_FALSE(e->MoveFirst());
    EXPECT_FALSE(e->MoveLast());
    EXPECT_EQ(e->GetCurrent(), nullptr);

    TCounted a(1), b(2);
    TDataList<TCounted> list;
    list.Add(&a);
    list.Add(&b);
    auto walk = list.GetEnumerator();
    // A new enumerator stands before the first item, at -1. MoveNext goes to 0, and any move past
    // either end returns false.
    EXPECT_EQ(walk->Index(), -1);
    EXPECT_TRUE(walk->MoveNext());
    EXPECT_FALSE(walk->MovePrevious()) << "at index 0";
    EXPECT_TRUE(walk->MoveLast());
    EXPECT_EQ(walk->Current(), &b);
    EXPECT_FALSE(walk->MoveNext());
    // Reset goes back to before the first item.
    walk->Reset();
    EXPECT_EQ(walk->Index(), -1);
}

TEST(DataListEnumerator, SnapshotOutlivesDeletes)
{
    TCounted items[] = {TCounted(1), TCounted(2), TCounted(3), TCounted(4)};
    // dlEnumeratorDuplicate makes enumerators work on a copy of the items, so the deletes below do
    // not reach them.
    TCountedList list(dlEnumeratorDuplicate);
    for (TCounted& item : items)
        list.Add(&item);
    auto snapshot = list.GetEnumerator();
    // Built over the list at index -1 before the deletes, and it still counts four afterwards.
    auto live = TDataListEnumerator<TCounted>(list, -1);
    list.Delete(0);
    list.Delete(0);
    list.Delete(0);
    std::vector<int> seen;
    while (snapshot->MoveNext())
        seen.push_back(snapshot->Current()->Value);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(live.Count(), 4) << "an enumerator made from a snapshot list copies too";
}

TEST(StringDataList, ComparesNamesWithOrWithoutCase)
{
    // The case-free comparison folds to upper case. [ is 91, between A at 65 and a at 97, so it
    // comes after a only once a is read as A. Case-sensitive, Texture precedes texture because T
    // is 84 and t is 116.
    struct Case {
        const char* a;
        const char* b;
        bool caseSensitive;
        int sign;
    } cases[] = {
        {"Texture", "texture", false, 0}, {"Texture", "texture", true, -1}, {"abc", "abd", false, -1},
        {"abc", "ab", false, 1},          {"[", "a", false, 1},            {"", "", true, 0},
    };
    for (const Case& c : cases) {
        const int r = CompareDataListStrings(c.a, c.b, c.caseSensitive);
        // Only the sign of the result is checked.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
}

TEST(FIFOBuffer, PullsInPushOrderWithoutReleasing)
{
    TCounted::Alive = 0;
    // The buffer takes ownership of an owning list, so items still queued are released along with
    // it.
    TFIFOBuffer<TCounted> queue(std::make_unique<TDataList<TCounted>>(dlFreePointers));
    for (int i = 1; i <= 3; ++i)
        queue.Push(new TCounted(i));
    // Pull hands over the oldest item, and this unique pointer now owns it.
    std::unique_ptr<TCounted> first(queue.Pull());
    EXPECT_EQ(first->Value, 1);
    EXPECT_EQ(queue.Peek()->Value, 2);
    queue.Drop();
    EXPECT_EQ(TCounted::Alive, 2) << "Drop releases, Pull hands over";
    queue.Drop();
    EXPECT_EQ(queue.Count(), 0);
    // On an empty buffer, Peek and Pull throw a base Exception while Drop throws EListError.
    try {
        queue.Peek();
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "No more item");
    }
    EXPECT_THROW(queue.Pull(), Exception);
    EXPECT_THROW(queue.Drop(), EListError);
    queue.Push(new TCounted(9));
    // Flush releases the queued item 9, and the reset releases item 1, so nothing stays alive.
    queue.Flush();
    first.reset();
    EXPECT_EQ(TCounted::Alive, 0);
}

namespace {
struct ISensor {
    virtual ~ISensor() = default;
};
// Both the interface the list holds and a TObject.
struct TSensor : ISensor, TObject {
    explicit TSensor(int I) : Id(I) {}
    int Id;
};
} // namespace

TEST(InterfaceDataList, MatchesObjectsAndDropsDeadEntries)
{
    auto a = std::make_shared<TSensor>(1);
    auto b = std::make_shared<TSensor>(2);
    TInterfaceDataList<ISensor> list;
    auto data = std::make_unique<TCounted>(7);
    // A plain Add keeps a strong reference. iiWeakRef keeps a weak one, and the call returns the
    // entry's handle.
    list.Add(a);
    const auto hb = list.Add(b, iiWeakRef);
    // Exists matches by interface pointer, so a is cast to ISensor first.
    EXPECT_TRUE(list.Exists(std::static_pointer_cast<ISensor>(a)));
    EXPECT_EQ(list.GetItemByHandle(hb), b);
    EXPECT_EQ(b.use_count(), 1) << "a weak entry does not keep its object";

    b.reset();
    // Walking the list with Items() drops b's expired entry, and Count then agrees.
    EXPECT_EQ(list.Items().size(), 1u) << "the dead entry is dropped when the list is walked";
    EXPECT_EQ(list.Count(), 1);

    auto c = std::make_shared<TSensor>(3);
    // Replace swaps a's entry for c with data attached, returns the new entry's handle and drops
    // the reference to a. Replacing an item that is not in the list throws.
    const auto hc = list.Replace(a, c, 0, data.get());
    EXPECT_EQ(list.GetDataByHandle(hc), data.get());
    EXPECT_EQ(a.use_count(), 1) << "the replaced entry released its reference";
    EXPECT_THROW(list.Replace(a, c), Exception);
    // RemoveItemWithData has to match both item and data. With nullptr nothing matches and nullptr
    // comes back, while the right data removes the entry.
    EXPECT_EQ(list.RemoveItemWithData(c, nullptr), nullptr);
    EXPECT_NE(list.RemoveItemWithData(c, data.get()), nullptr);
    EXPECT_EQ(list.Count(), 0);
}

TEST(InterfaceDataList, ReleasesOwnedDataWithTheEntry)
{
    auto sensor = std::make_shared<TSensor>(1);
    {
        TInterfaceDataList<ISensor> list;
        // iiFreeData hands the data to the entry. iiClassData marks this data as a TObject, while
        // the second entry's data is a plain malloc block.
        list.Add(sensor, iiFreeData | iiClassData, static_cast<TObject*>(new TSensor(99)));
        list.Add(sensor, iiFreeData, std::malloc(32));
        // Each entry holds a strong reference in addition to the test's own.
        EXPECT_EQ(sensor.use_count(), 3);
    }
    // Destroying the list released the references of both entries.
    EXPECT_EQ(sensor.use_count(), 1);
}
