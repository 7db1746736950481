#pragma once
// GUIDs as the system stores and shows them: Windows byte order (the first three fields
// little-endian, then eight bytes as they stand) and upper-case text in braces.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0;
    std::uint16_t D3 = 0;
    std::array<std::uint8_t, 8> D4{};

    friend auto operator<=>(const TGUID&, const TGUID&) = default;

    bool IsEmpty() const noexcept { return *this == TGUID{}; }

    // "{6B29FC40-CA47-1067-B31D-00DD010662DA}"
    std::string ToString() const;

    // Accepts the braced form, in either case; nullopt for anything else.
    static std::optional<TGUID> TryParse(std::string_view Text);
    // As TryParse, but raises EConvertError naming the text.
    static TGUID Parse(std::string_view Text);

    // A new random (version 4) GUID.
    static TGUID Create();

    // The 16 stored bytes in Windows byte order.
    std::array<std::uint8_t, 16> ToBytes() const noexcept;
    static TGUID FromBytes(std::span<const std::uint8_t, 16> Bytes) noexcept;
};

// The first and the last 8 stored bytes as little-endian numbers (the hashes of the catalogs use them).
std::uint64_t GuidLow(const TGUID& G) noexcept;
std::uint64_t GuidHigh(const TGUID& G) noexcept;
TGUID MakeGuid(std::uint64_t Low, std::uint64_t High) noexcept;

template <>
struct std::hash<TGUID> {
    size_t operator()(const TGUID& G) const noexcept { return GuidLow(G) ^ (GuidHigh(G) * 0x9E3779B97F4A7C15ull); }
};
