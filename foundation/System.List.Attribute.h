#pragma once
// Attributes: named lists of values, each value tagged with a GUID, kept in TAttributes, a thread-safe
// collection ordered by name. An attribute is a plain list (smNone) or a set of values to include or
// exclude; a set holds each value once. They carry the autopilot's named parameter and register values.
//
// The values inside one attribute are not synchronized by the attribute itself.

#include "System.Guid.h"
#include "System.List.h"
#include "System.Variants2.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

enum TSelectMode : std::uint8_t { smNone = 0, smInclude = 1, smExclude = 2 };

class TAttributes;
class TCustomAttribute;

// One value of an attribute: its GUID, and in descendants the value itself.
struct TAttributeItem {
    TGUID ID;
    virtual ~TAttributeItem() = default;
};

using TAttributeValueEvent = std::function<void(TCustomAttribute& Attribute, int Index, const TVariant& Value)>;

// A list of value items, with dlFreePointers and dlCompareContent: it owns its items.
class TCustomAttribute : public TDataList<TAttributeItem> {
public:
    explicit TCustomAttribute(TAttributes* Attributes);

    using TDataList::IndexOf;

    virtual TGUID* GetItemID(TAttributeItem* Item) const = 0;
    virtual TVariant GetItemValue(const TAttributeItem* Item) const = 0;
    virtual void SetItemValue(TAttributeItem* Item, const TVariant& Value) = 0;
    virtual std::unique_ptr<TAttributeItem> NewItem() const = 0;

    // A new item added by the list's rules: its index, or -1 when the list refused it (a duplicate in a set).
    int AddValue(const TGUID& ID, const TVariant& Value);

    TVariant GetValue(int Index) const;
    // Stores Value and calls OnSet, unless it is the same value as the one stored (then nothing happens).
    // A set is not re-sorted: change a set's values by removing and adding them.
    void SetValue(int Index, const TVariant& Value);
    TGUID GetIDs(int Index) const;
    void SetIDs(int Index, const TGUID& ID);

    // The index of the first value that compares equal (binary search in a set), or -1.
    int IndexOf(const TVariant& Value) const;
    // The index of the first value with this GUID, or -1.
    int IndexOf(const TGUID& ID) const;
    // The first value with this GUID, or empty.
    TVariant GetValueByID(const TGUID& ID) const;

    // A new attribute of the same class for Destination, with the same ID, name, mode and (GUID, value)
    // pairs in the same order. It is not inserted into Destination.
    std::unique_ptr<TCustomAttribute> Duplicate(TAttributes* Destination) const;

    const TGUID& GetID() const noexcept { return FID; }
    void SetID(const TGUID& Value) noexcept { FID = Value; }
    TAttributes* GetAttributes() const noexcept { return FAttributes; }
    const std::string& GetName() const noexcept { return FName; }
    // Only while the attribute is outside a collection: the collection is ordered by name.
    void SetName(std::string Value) { FName = std::move(Value); }
    TSelectMode GetSelectMode() const noexcept { return FSelectMode; }
    // smNone: unsorted, duplicates accepted; smInclude, smExclude: sorted (the values present are sorted),
    // duplicates refused.
    void SetSelectMode(TSelectMode Value);

    TAttributeValueEvent OnSet;

protected:
    // An attribute of the same class as this one, for Duplicate.
    virtual std::unique_ptr<TCustomAttribute> NewAttribute(TAttributes* Attributes) const = 0;

private:
    friend class TAttributes;
    TGUID FID;
    TAttributes* FAttributes;   // not owned
    std::string FName;
    TSelectMode FSelectMode = smNone;
};

// The part every attribute with a real item type shares.
template <class TItem, class TSelf>
class TTypedAttribute : public TCustomAttribute {
public:
    using TCustomAttribute::TCustomAttribute;

    TGUID* GetItemID(TAttributeItem* Item) const override { return &Item->ID; }
    std::unique_ptr<TAttributeItem> NewItem() const override { return std::make_unique<TItem>(); }

protected:
    std::unique_ptr<TCustomAttribute> NewAttribute(TAttributes* Attributes) const override
    {
        return std::make_unique<TSelf>(Attributes);
    }
    static TItem& As(TAttributeItem* Item) { return static_cast<TItem&>(*Item); }
    static const TItem& As(const TAttributeItem* Item) { return static_cast<const TItem&>(*Item); }
};

struct TVariantAttributeItem final : TAttributeItem {
    TVariant Value;
};

class TVariantAttribute final : public TTypedAttribute<TVariantAttributeItem, TVariantAttribute> {
public:
    using TTypedAttribute::TTypedAttribute;
    TVariant GetItemValue(const TAttributeItem* Item) const override { return As(Item).Value; }
    void SetItemValue(TAttributeItem* Item, const TVariant& Value) override { As(Item).Value = Value; }

protected:
    // By VarCompare; empty and null, which no value orders against, sort first (empty, then null) so
    // that a set keeps a strict order.
    int CompareItemContent(const TAttributeItem* Item1, const TAttributeItem* Item2) const override;
};

struct TIntegerAttributeItem final : TAttributeItem {
    std::int32_t Value = 0;
};

class TIntegerAttribute final : public TTypedAttribute<TIntegerAttributeItem, TIntegerAttribute> {
public:
    using TTypedAttribute::TTypedAttribute;
    TVariant GetItemValue(const TAttributeItem* Item) const override { return TVariant(As(Item).Value); }
    // EConvertError when Value is no 32-bit integer.
    void SetItemValue(TAttributeItem* Item, const TVariant& Value) override { As(Item).Value = Value.AsInteger(); }

protected:
    int CompareItemContent(const TAttributeItem* Item1, const TAttributeItem* Item2) const override;
};

// No items: only a search key carrying a name and a mode.
class TEmptyAttribute final : public TCustomAttribute {
public:
    using TCustomAttribute::TCustomAttribute;
    TGUID* GetItemID(TAttributeItem*) const override { return nullptr; }
    TVariant GetItemValue(const TAttributeItem*) const override { return TVariant::Null(); }
    void SetItemValue(TAttributeItem*, const TVariant&) override {}
    std::unique_ptr<TAttributeItem> NewItem() const override { return nullptr; }

protected:
    std::unique_ptr<TCustomAttribute> NewAttribute(TAttributes* Attributes) const override
    {
        return std::make_unique<TEmptyAttribute>(Attributes);
    }
};

// The attributes of a collection, owned, sorted by name with the locale's collation (case-insensitive
// unless CaseSensitive).
class TAttributesDataList final : public TStringDataList<TCustomAttribute> {
public:
    TAttributesDataList();

protected:
    int CompareItemContent(const TCustomAttribute* Item1, const TCustomAttribute* Item2) const override;
};

class TAttributes final : public TThreadSafeDataList<TCustomAttribute> {
public:
    TAttributes();

    using TThreadSafeDataList::Add;
    // Takes the attribute over; its index.
    int Add(std::unique_ptr<TCustomAttribute> Attribute);

    // The attribute whose name is exactly Attribute's (among those that collate equal) and whose mode is
    // the same; -1 when there is none.
    int IndexOf(const TCustomAttribute& Attribute) const;
    int IndexOf(std::string_view Name, TSelectMode SelectMode) const;
    // The attribute found by IndexOf, or nullptr. It stays owned by the collection.
    TCustomAttribute* GetAttribute(std::string_view Name, TSelectMode SelectMode) const;

    // nullptr gives -1. A new name and mode: Attribute is added and its index returned. Otherwise its values
    // move into the existing attribute by that attribute's rules (one it refuses is released), Attribute is
    // destroyed and the existing attribute's index returned.
    int Merge(std::unique_ptr<TCustomAttribute> Attribute);

    bool GetCaseSensitive() const;
    // Re-sorts the collection by the new comparison.
    void SetCaseSensitive(bool Value);

    std::uint64_t GetID() const noexcept { return FID.load(); }
    void SetID(std::uint64_t Value) noexcept { FID.store(Value); }

private:
    int IndexOfLocked(const TCustomAttribute& Attribute) const;
    std::atomic<std::uint64_t> FID = 0;
};
