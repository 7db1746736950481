/*
 * Tests the attribute classes: ordered sets of numeric values, plain lists that keep duplicates,
 * per-value GUIDs, change callbacks, duplication, and the name-ordered TAttributes collection that
 * merges attributes sharing a name and select mode. The helpers build attributes whose value IDs
 * are numbered 1, 2, 3 in the order the values are given. Each test then checks the values through
 * Count and GetValue in index order.
 */
#include "System.List.Attribute.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Reads an attribute's values by index, from 0 to Count() - 1, so a comparison also checks their
// order.
std::vector<TVariant> Values(const TCustomAttribute& A)
{
    std::vector<TVariant> v;
    for (int i = 0; i < A.Count(); ++i)
        v.push_back(A.GetValue(i));
    return v;
}

// Only the first half of the GUID varies, so Id(1) and Id(2) differ and Id(n) always gives the
// same GUID.
TGUID Id(std::uint64_t N) { return MakeGuid(N, 0); }

// Builds an attribute of class T on Owner without adding it there. The value IDs run 1, 2, 3 in
// list order, so Make(..., {3, 1, 3}) gives IDs 1, 2 and 3.
template <class T>
std::unique_ptr<TCustomAttribute> Make(TAttributes* Owner, const char* Name, TSelectMode Mode, std::vector<TVariant> Values)
{
    auto a = std::make_unique<T>(Owner);
    a->SetName(Name);
    a->SetSelectMode(Mode);
    std::uint64_t n = 0;
    for (const TVariant& v : Values)
        a->AddValue(Id(++n), v);
    return a;
}

// AddValue returns the index it stored at, or -1 when a set already holds the value.
TEST(IntegerAttribute, ASetOrdersTheWholeRangeAndHoldsEachValueOnce)
{
    TIntegerAttribute set(nullptr);
    set.SetSelectMode(smInclude);
    for (const int v : {INT_MAX, INT_MIN, 0, -1, 1})
        EXPECT_GE(set.AddValue(Id(1), v), 0) << v;
    // A difference of INT_MAX and INT_MIN overflows and would put them the wrong way round.
    EXPECT_EQ(Values(set), (std::vector<TVariant>{INT_MIN, -1, 0, 1, INT_MAX}));
    // INT_MIN is already held, so the set refuses it and keeps 5 values.
    EXPECT_EQ(set.AddValue(Id(2), INT_MIN), -1);
    EXPECT_EQ(set.IndexOf(TVariant(INT_MAX)), 4);
    EXPECT_EQ(set.IndexOf(TVariant(2)), -1);
    EXPECT_EQ(set.Count(), 5);

    // With no select mode set, duplicates are appended at the end: the second 7 lands at index 1.
    TIntegerAttribute plain(nullptr);
    EXPECT_EQ(plain.AddValue(Id(1), 7), 0);
    EXPECT_EQ(plain.AddValue(Id(2), 7), 1);
    // Turning a plain list into a set sorts what it holds.
    plain.AddValue(Id(3), INT_MIN);
    plain.SetSelectMode(smExclude);
    // The conversion keeps both 7s; only later adds are checked against what is held.
    EXPECT_EQ(Values(plain), (std::vector<TVariant>{INT_MIN, 7, 7}));
    // Once it is a set, a third 7 is refused even though two are already there.
    EXPECT_EQ(plain.AddValue(Id(4), 7), -1);
}

// Values sort in this order: Empty first, then Null, then numbers by value, whatever their variant
// type. A value that converts to no number is refused.
TEST(VariantAttribute, ASetOrdersEmptyAndNullFirstAndRefusesWhatItCannotOrder)
{
    TVariantAttribute set(nullptr);
    set.SetSelectMode(smInclude);
    EXPECT_GE(set.AddValue(Id(1), 2.5), 0);
    EXPECT_GE(set.AddValue(Id(2), TVariant::Null()), 0);
    EXPECT_GE(set.AddValue(Id(3), TVariant()), 0);
    EXPECT_GE(set.AddValue(Id(4), std::int64_t{-3}), 0);
    // A second Null counts as a duplicate.
    EXPECT_EQ(set.AddValue(Id(5), TVariant::Null()), -1);
    EXPECT_EQ(set.AddValue(Id(6), TVariant::Number(varCurrency, 2.5)), -1);   // the same value as 2.5
    EXPECT_EQ(set.AddValue(Id(7), "abc"), -1);                                // no number to order by
    EXPECT_EQ(Values(set), (std::vector<TVariant>{TVariant(), TVariant::Null(), std::int64_t{-3}, 2.5}));
    // A float 2.5 finds the double 2.5 because the search compares numbers, not variant types.
    EXPECT_EQ(set.IndexOf(TVariant(2.5f)), 3);
    // Lookup by GUID: Id(4) was given to -3, which sorts to index 2.
    EXPECT_EQ(set.IndexOf(Id(4)), 2);
    EXPECT_EQ(set.GetValueByID(Id(1)), TVariant(2.5));
    // An unknown ID yields an Empty variant instead of an error.
    EXPECT_TRUE(set.GetValueByID(Id(99)).IsEmpty());
}

// OnSet receives the attribute, the index and the new value. It fires only when SetValue stores
// something that does not compare equal to the old value.
TEST(VariantAttribute, SettingAValueCallsOnSetOnlyWhenItChanges)
{
    TVariantAttribute a(nullptr);
    a.AddValue(Id(1), 1);
    a.AddValue(Id(2), "x");
    std::vector<std::pair<int, TVariant>> calls;
    a.OnSet = [&](TCustomAttribute& Sender, int Index, const TVariant& Value) {
        EXPECT_EQ(&Sender, &a);
        calls.emplace_back(Index, Value);
    };
    // 1.0 compares equal to the integer 1, and an OLE string "x" equals the plain "x", so neither
    // call reaches OnSet.
    a.SetValue(0, 1.0);                                 // the same value
    a.SetValue(1, TVariant::String(varOleStr, "x"));   // the same value
    a.SetValue(0, "one");                               // no number: not the same value
    a.SetValue(1, TVariant::Null());
    // Only the two real changes are reported, in call order.
    EXPECT_EQ(calls, (std::vector<std::pair<int, TVariant>>{{0, "one"}, {1, TVariant::Null()}}));
    EXPECT_EQ(Values(a), (std::vector<TVariant>{"one", TVariant::Null()}));
}

// Duplicate makes an object of the same class. It copies the ID, name, mode, and each value with
// its own ID in order, and points the copy at the destination collection.
TEST(Attribute, DuplicateCopiesClassIdentityAndPairsInOrder)
{
    TAttributes source, destination;
    auto original = Make<TIntegerAttribute>(&source, "RC1_MIN", smNone, {3, 1, 3});
    original->SetID(Id(77));
    // Renumbers the second value only, to show that the copy takes each value's current ID, not a
    // renumbering.
    original->SetIDs(1, Id(55));
    const std::unique_ptr<TCustomAttribute> copy = original->Duplicate(&destination);
    ASSERT_NE(dynamic_cast<TIntegerAttribute*>(copy.get()), nullptr);
    EXPECT_EQ(copy->GetAttributes(), &destination);
    EXPECT_EQ(copy->GetID(), Id(77));
    EXPECT_EQ(copy->GetName(), "RC1_MIN");
    EXPECT_EQ(copy->GetSelectMode(), smNone);
    EXPECT_EQ(Values(*copy), (std::vector<TVariant>{3, 1, 3}));
    EXPECT_EQ(copy->GetIDs(0), Id(1));
    EXPECT_EQ(copy->GetIDs(1), Id(55));
    // Duplicate does not add the copy to the destination; the returned pointer is its only owner.
    EXPECT_EQ(destination.Count(), 0);
}

// TAttributes keeps its items sorted by name without case. An attribute is found by its exact name
// together with its select mode, so one name may appear once per mode.
TEST(Attributes, NamesAndModesFindTheirOwnAttribute)
{
    TAttributes attributes;
    attributes.Add(Make<TVariantAttribute>(&attributes, "beta", smNone, {1}));
    attributes.Add(Make<TVariantAttribute>(&attributes, "Alpha", smInclude, {2}));
    attributes.Add(Make<TVariantAttribute>(&attributes, "Alpha", smNone, {3}));
    attributes.Add(Make<TVariantAttribute>(&attributes, "gamma", smExclude, {4}));

    std::vector<std::string> names;
    for (int i = 0; i < attributes.Count(); ++i)
        names.push_back(attributes.GetItem(i)->GetName());
    // Alpha sorts before beta without case.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Alpha", "beta", "gamma"}));

    // Both Alpha entries share the name, so the mode alone tells them apart.
    ASSERT_NE(attributes.GetAttribute("Alpha", smInclude), nullptr);
    EXPECT_EQ(Values(*attributes.GetAttribute("Alpha", smInclude)), (std::vector<TVariant>{2}));
    EXPECT_EQ(Values(*attributes.GetAttribute("Alpha", smNone)), (std::vector<TVariant>{3}));
    EXPECT_EQ(attributes.GetAttribute("Alpha", smExclude), nullptr);
    // gamma exists only with smExclude.
    EXPECT_EQ(attributes.GetAttribute("gamma", smNone), nullptr);
    // Ordered without case, but found by the exact name.
    EXPECT_EQ(attributes.GetAttribute("ALPHA", smNone), nullptr);
    // gamma sorts last among four items, so its index is 3.
    EXPECT_EQ(attributes.IndexOf("gamma", smExclude), 3);
}

// Merge takes ownership of an attribute. It returns the index where the attribute's values end up,
// and -1 for a null pointer.
TEST(Attributes, MergeMovesValuesIntoTheExistingAttribute)
{
    TAttributes attributes;
    ASSERT_EQ(attributes.Merge(nullptr), -1);
    EXPECT_EQ(attributes.Merge(Make<TIntegerAttribute>(&attributes, "SERVO", smInclude, {1, 2})), 0);
    // ARMING sorts before SERVO, so it takes index 0 and pushes SERVO to 1.
    EXPECT_EQ(attributes.Merge(Make<TIntegerAttribute>(&attributes, "ARMING", smNone, {9})), 0);
    TCustomAttribute* servo = attributes.GetAttribute("SERVO", smInclude);

    // 2 is already in the set: it is refused and released.
    EXPECT_EQ(attributes.Merge(Make<TIntegerAttribute>(&attributes, "SERVO", smInclude, {3, 2, 0})), 1);
    EXPECT_EQ(attributes.Count(), 2);
    // The existing SERVO object survives; the incoming one is consumed.
    EXPECT_EQ(attributes.GetAttribute("SERVO", smInclude), servo);
    // 3 and 0 join in sorted order, giving 0, 1, 2, 3.
    EXPECT_EQ(Values(*servo), (std::vector<TVariant>{0, 1, 2, 3}));

    // Another item kind: the values are converted into the existing one's items.
    EXPECT_EQ(attributes.Merge(Make<TVariantAttribute>(&attributes, "SERVO", smInclude, {5.0, 1})), 1);
    // 5.0 becomes the integer 5, and 1 is refused because it is already held.
    EXPECT_EQ(Values(*servo), (std::vector<TVariant>{0, 1, 2, 3, 5}));

    // The same name in another mode lives beside it.
    EXPECT_EQ(attributes.Merge(Make<TIntegerAttribute>(&attributes, "SERVO", smExclude, {1})), 1);
    // A new mode adds a third item instead of merging.
    EXPECT_EQ(attributes.Count(), 3);
}

}   // namespace
