/*
 * Orders attribute names by the user's locale collation and implements attribute lists and their
 * collection. CollateNames turns UTF-8 names into wide strings, lowercasing them when the
 * comparison ignores case, and compares them with wcscoll_l. If no locale can be made, it falls
 * back to the plain string comparison. TCustomAttribute adds, finds and copies (GUID, value) items
 * through its virtual item accessors; the typed attributes supply the comparison that sorted sets
 * use. TAttributes keeps the attributes sorted by that collation behind a read/write lock.
 * IndexOfLocked, which expects the lock to be held already, serves IndexOf, GetAttribute and
 * Merge.
 */
#include "System.List.Attribute.h"

#include <clocale>
#include <compare>
#include <cwctype>
#include <locale.h>
#include <typeinfo>
#include <wchar.h>

namespace {

// The user's collation, made once and never freed: attribute names are ordered by it for the whole run.
locale_t CollationLocale()
{
    // Made on the first call only; C++ makes the initialization of a static local happen once even
    // when threads race to it.
    static const locale_t locale = [] {
        constexpr int mask = LC_COLLATE_MASK | LC_CTYPE_MASK;
        // The empty name takes the user's environment settings; C.UTF-8 and then C are the
        // fallbacks. Null is returned only when all three fail.
        for (const char* name : {"", "C.UTF-8", "C"})
            if (locale_t l = newlocale(mask, name, locale_t(nullptr)))
                return l;
        return locale_t(nullptr);
    }();
    return locale;
}

// UTF-8 to wide characters for the wide collation; a malformed byte becomes U+FFFD.
std::wstring Widen(std::string_view S, bool Lower, locale_t Locale)
{
    std::wstring out;
    out.reserve(S.size());
    size_t i = 0;
    while (i < S.size()) {
        const auto b = static_cast<unsigned char>(S[i]);
        // The lead byte gives the sequence length: 110xxxxx means 2, 1110xxxx means 3, 11110xxx
        // means 4. A stray continuation byte or another invalid lead gives 0 and so U+FFFD.
        const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        wchar_t c = 0xFFFD;
        size_t used = 1;
        if (n == 1) {
            c = static_cast<wchar_t>(b);
        } else if (n > 1 && i + n <= S.size()) {
            // Keeps the payload bits of the lead byte. For "é" (0xC3 0xA9), v starts as 0xC3 &
            // 0x1F = 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
            std::uint32_t v = b & (0x7Fu >> n);
            bool ok = true;
            for (size_t k = 1; k < n && ok; ++k) {
                const auto cb = static_cast<unsigned char>(S[i + k]);
                ok = (cb & 0xC0) == 0x80;
                v = (v << 6) | (cb & 0x3Fu);
            }
            if (ok && v <= 0x10FFFF) {
                c = static_cast<wchar_t>(v);
                used = n;
            }
        }
        // A bad sequence consumes only its lead byte, so the byte after it is decoded again as a
        // possible start.
        i += used;
        out.push_back(Lower && Locale ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), Locale)) : c);
    }
    return out;
}

int CollateNames(std::string_view S1, std::string_view S2, bool CaseSensitive)
{
    const locale_t locale = CollationLocale();
    // No usable locale could be made, so ordering falls back to the list's own string comparison.
    if (!locale)
        return CompareDataListStrings(S1, S2, CaseSensitive);
    const int c = wcscoll_l(Widen(S1, !CaseSensitive, locale).c_str(), Widen(S2, !CaseSensitive, locale).c_str(), locale);
    // wcscoll_l may return any magnitude; it is reduced to -1, 0 or 1.
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}   // namespace

// ---- TCustomAttribute

TCustomAttribute::TCustomAttribute(TAttributes* Attributes)
    : TDataList<TAttributeItem>(dlFreePointers | dlCompareContent), FAttributes(Attributes)
{
    // An attribute starts as a plain list (smNone), which accepts duplicates.
    SetDuplicates(dupAccept);
}

void TCustomAttribute::SetSelectMode(TSelectMode Value)
{
    FSelectMode = Value;
    // The sorted flag and the duplicate rule change together, so a list is either unsorted with
    // repeats allowed or a sorted set that refuses duplicates.
    if (Value == smNone) {
        SetFlags(Flags() & ~dlSorted);
        SetDuplicates(dupAccept);
    } else {
        SetFlags(Flags() | dlSorted);
        SetDuplicates(dupError);
    }
}

int TCustomAttribute::AddValue(const TGUID& ID, const TVariant& Value)
{
    std::unique_ptr<TAttributeItem> item = NewItem();
    // TEmptyAttribute makes no items, so adding to it gives -1.
    if (!item)
        return -1;
    *GetItemID(item.get()) = ID;
    SetItemValue(item.get(), Value);
    // SetItemValue runs before the try, so a conversion error it raises reaches the caller. The
    // unique_ptr frees the item whether that happens or Add throws; it gives the item up to the
    // owning list only after Add returns.
    try {
        const int index = Add(item.get());
        item.release();
        return index;
    } catch (const Exception&) {
        // A duplicate in a set, or a value the set cannot order against the others.
        return -1;
    }
}

TVariant TCustomAttribute::GetValue(int Index) const { return GetItemValue(Get(Index)); }

void TCustomAttribute::SetValue(int Index, const TVariant& Value)
{
    TAttributeItem* item = Get(Index);
    // An equal value returns here without storing, so OnSet fires only on a real change.
    if (VarSameValue(Value, GetItemValue(item)))
        return;
    SetItemValue(item, Value);
    if (OnSet)
        OnSet(*this, Index, Value);
}

TGUID TCustomAttribute::GetIDs(int Index) const { return *GetItemID(Get(Index)); }
void TCustomAttribute::SetIDs(int Index, const TGUID& ID) { *GetItemID(Get(Index)) = ID; }

int TCustomAttribute::IndexOf(const TVariant& Value) const
{
    const std::unique_ptr<TAttributeItem> key = NewItem();
    if (!key)
        return -1;
    // The search needs a whole item to compare by content. A temporary key is filled through the
    // non-const setter and freed when the function returns.
    const_cast<TCustomAttribute*>(this)->SetItemValue(key.get(), Value);
    return IndexOf(key.get());
}

int TCustomAttribute::IndexOf(const TGUID& ID) const
{
    // The list is ordered by value, not by GUID, so this search is linear.
    for (int i = 0; i < Count(); ++i)
        if (*GetItemID(Get(i)) == ID)
            return i;
    return -1;
}

TVariant TCustomAttribute::GetValueByID(const TGUID& ID) const
{
    const int index = IndexOf(ID);
    return index < 0 ? TVariant() : GetValue(index);
}

std::unique_ptr<TCustomAttribute> TCustomAttribute::Duplicate(TAttributes* Destination) const
{
    std::unique_ptr<TCustomAttribute> copy = NewAttribute(Destination);
    copy->FID = FID;
    copy->FName = FName;
    copy->SetSelectMode(FSelectMode);
    // Appended as they stand: the copy keeps the order, and any duplicates, of the original.
    for (TAttributeItem* item : *this) {
        std::unique_ptr<TAttributeItem> value = copy->NewItem();
        *copy->GetItemID(value.get()) = *GetItemID(item);
        copy->SetItemValue(value.get(), GetItemValue(item));
        copy->Insert(copy->Count(), value.get());
        value.release();
    }
    return copy;
}

// ---- item comparisons

int TVariantAttribute::CompareItemContent(const TAttributeItem* Item1, const TAttributeItem* Item2) const
{
    const TVariant& v1 = As(Item1).Value;
    const TVariant& v2 = As(Item2).Value;
    // Empty ranks 0, null 1 and any other value 2. Empty against 5 gives -1, and null against
    // empty gives 1.
    auto rank = [](const TVariant& V) { return V.IsEmpty() ? 0 : V.IsNull() ? 1 : 2; };
    if (rank(v1) < 2 || rank(v2) < 2)
        return rank(v1) < rank(v2) ? -1 : rank(v1) > rank(v2) ? 1 : 0;
    const std::partial_ordering order = VarCompare(v1, v2);
    // An unordered result is neither below nor above zero, so values VarCompare cannot order count
    // as equal and a set refuses the second one.
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int TIntegerAttribute::CompareItemContent(const TAttributeItem* Item1, const TAttributeItem* Item2) const
{
    // Three-way: a difference of two 32-bit integers overflows.
    const std::strong_ordering order = As(Item1).Value <=> As(Item2).Value;
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// ---- TAttributes

TAttributesDataList::TAttributesDataList()
    : TStringDataList<TCustomAttribute>(dlFreePointers | dlSorted | dlCompareContent)
{
    // Names that collate equal, and equal names with different modes, may coexist; IndexOfLocked
    // tells them apart.
    SetDuplicates(dupAccept);
}

int TAttributesDataList::CompareItemContent(const TCustomAttribute* Item1, const TCustomAttribute* Item2) const
{
    return CollateNames(Item1->GetName(), Item2->GetName(), CaseSensitive);
}

TAttributes::TAttributes() : TThreadSafeDataList<TCustomAttribute>(std::make_unique<TAttributesDataList>()) {}

int TAttributes::Add(std::unique_ptr<TCustomAttribute> Attribute)
{
    // The write lock keeps readers from seeing the sorted insert half done. The unique_ptr frees
    // the attribute if Add throws.
    const TWriteGuard guard(Sync());
    const int index = List().Add(Attribute.get());
    Attribute.release();
    return index;
}

int TAttributes::IndexOfLocked(const TCustomAttribute& Attribute) const
{
    const TDataList<TCustomAttribute>& list = List();
    const int first = list.IndexOf(&Attribute);
    if (first < 0)
        return -1;
    // The search found the first name that collates equal; among those, the name must match exactly.
    const auto& names = static_cast<const TAttributesDataList&>(list);
    // Walks forward only while names collate equal. Case-insensitively, "Gain" and "gain" are
    // neighbours, and a search for "gain" with smInclude skips "Gain" and any "gain" with another
    // mode.
    for (int i = first; i < list.Count(); ++i) {
        const TCustomAttribute* a = list.Get(i);
        if (CollateNames(a->GetName(), Attribute.GetName(), names.CaseSensitive) != 0)
            break;
        if (a->GetName() == Attribute.GetName() && a->GetSelectMode() == Attribute.GetSelectMode())
            return i;
    }
    return -1;
}

int TAttributes::IndexOf(const TCustomAttribute& Attribute) const
{
    const TReadGuard guard(Sync());
    return IndexOfLocked(Attribute);
}

int TAttributes::IndexOf(std::string_view Name, TSelectMode SelectMode) const
{
    // The key is built before any lock is taken. The const_cast is needed only because the
    // constructor takes a non-const owner pointer.
    TEmptyAttribute key(const_cast<TAttributes*>(this));
    key.SetName(std::string(Name));
    key.SetSelectMode(SelectMode);
    return IndexOf(key);
}

TCustomAttribute* TAttributes::GetAttribute(std::string_view Name, TSelectMode SelectMode) const
{
    TEmptyAttribute key(const_cast<TAttributes*>(this));
    key.SetName(std::string(Name));
    key.SetSelectMode(SelectMode);
    // Search and Get run under one read lock, so the index cannot go stale between them. The
    // returned pointer is used after the lock is released.
    const TReadGuard guard(Sync());
    const int index = IndexOfLocked(key);
    return index < 0 ? nullptr : List().Get(index);
}

int TAttributes::Merge(std::unique_ptr<TCustomAttribute> Attribute)
{
    if (!Attribute)
        return -1;
    // The write lock makes the search and the add or merge one step, so two merges of the same
    // name cannot both add it.
    const TWriteGuard guard(Sync());
    const int index = IndexOfLocked(*Attribute);
    if (index < 0)
        return List().Add(std::move(Attribute));
    TCustomAttribute& existing = *List().Get(index);
    const TCustomAttribute& merged = *Attribute;
    if (typeid(existing) == typeid(merged)) {
        // The same item type: the items themselves move over, in order.
        for (auto& item : Attribute->ExtractAll()) {
            try {
                // Each item is moved out of the incoming attribute and offered to the existing
                // list by that list's own rules.
                existing.Add(std::move(item));
            } catch (const Exception&) {
                // Refused (a duplicate in a set): released on the way out.
            }
        }
    } else {
        // Items of another kind cannot live in this list: their values are added instead.
        for (TAttributeItem* item : *Attribute) {
            try {
                // Values are converted by the existing attribute's SetItemValue. A set's refusal
                // comes back as -1 and is ignored.
                existing.AddValue(*Attribute->GetItemID(item), Attribute->GetItemValue(item));
            } catch (const Exception&) {
                // A value the existing attribute cannot hold is dropped like a refused duplicate.
            }
        }
    }
    return index;
}

bool TAttributes::GetCaseSensitive() const
{
    const TReadGuard guard(Sync());
    return static_cast<const TAttributesDataList&>(List()).CaseSensitive;
}

void TAttributes::SetCaseSensitive(bool Value)
{
    const TWriteGuard guard(Sync());
    auto& list = static_cast<TAttributesDataList&>(List());
    if (list.CaseSensitive == Value)
        return;
    list.CaseSensitive = Value;
    // Lookups rely on the list being ordered by the current comparison, so the list is re-sorted
    // while the write lock is still held.
    list.Sort();
}
