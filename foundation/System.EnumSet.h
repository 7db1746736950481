#pragma once
// TEnumSet<E, W>: a set of enumeration values kept as a bit word W, as wires and recordings carry them:
// bits beyond the enumeration survive a round trip.

#include <initializer_list>

template <class E, class W>
class TEnumSet {
public:
    constexpr TEnumSet() noexcept = default;
    constexpr explicit TEnumSet(W Bits) noexcept : FBits(Bits) {}
    constexpr TEnumSet(std::initializer_list<E> Items) noexcept
    {
        for (E e : Items)
            Include(e);
    }
    constexpr bool Contains(E Item) const noexcept { return (FBits >> static_cast<unsigned>(Item)) & 1u; }
    constexpr void Include(E Item) noexcept { FBits = static_cast<W>(FBits | Bit(Item)); }
    constexpr void Exclude(E Item) noexcept { FBits = static_cast<W>(FBits & ~Bit(Item)); }
    constexpr W Bits() const noexcept { return FBits; }
    friend constexpr bool operator==(TEnumSet, TEnumSet) noexcept = default;

private:
    static constexpr W Bit(E Item) noexcept { return static_cast<W>(W{1} << static_cast<unsigned>(Item)); }
    W FBits = 0;
};
