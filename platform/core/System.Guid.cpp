/*
 * Converts TGUID between its braced text, its 16 Windows-order bytes and two 64-bit halves, and
 * makes random version-4 GUIDs from getrandom. The text shows D1, D2 and D3 most significant byte
 * first, while ToBytes and FromBytes store them least significant first. GuidLow, GuidHigh and
 * MakeGuid all go through the byte form, so MakeGuid(GuidLow(g), GuidHigh(g)) gives g back.
 */
#include "System.Guid.h"

#include "System.SysUtils.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// p[0] is the lowest byte.
std::uint64_t ReadLE64(const std::uint8_t* p) noexcept
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void WriteLE64(std::uint8_t* p, std::uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i, v >>= 8)
        p[i] = static_cast<std::uint8_t>(v);
}

} // namespace

std::string TGUID::ToString() const
{
    // 38 characters and the terminating zero.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0], D4[1],
                  D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
    return text;
}

std::optional<TGUID> TGUID::TryParse(std::string_view Text)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters, dashes at fixed places.
    if (Text.size() != 38 || Text.front() != '{' || Text.back() != '}')
        return std::nullopt;
    std::array<std::uint8_t, 16> text_bytes{};
    size_t n = 0;
    // Walks the 36 characters between the braces: dashes at 9, 14, 19 and 24, and two hex digits
    // per byte elsewhere. The groups have even lengths, so no pair spans a dash, and the 32 digits
    // fill exactly 16 bytes.
    for (size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (Text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int hi = HexDigit(Text[i]);
        const int lo = HexDigit(Text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        text_bytes[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    // The text shows the first three fields most significant byte first.
    TGUID g;
    g.D1 = std::uint32_t(text_bytes[0]) << 24 | std::uint32_t(text_bytes[1]) << 16 | std::uint32_t(text_bytes[2]) << 8 |
           text_bytes[3];
    g.D2 = static_cast<std::uint16_t>(text_bytes[4] << 8 | text_bytes[5]);
    g.D3 = static_cast<std::uint16_t>(text_bytes[6] << 8 | text_bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.D4[i] = text_bytes[8 + i];
    return g;
}

TGUID TGUID::Parse(std::string_view Text)
{
    if (auto g = TryParse(Text))
        return *g;
    throw EConvertError("'" + std::string(Text) + "' is not a valid GUID value");
}

TGUID TGUID::Create()
{
    std::array<std::uint8_t, 16> bytes{};
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
    // again for the rest; any other failure raises.
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseLastOSError();
        }
        got += static_cast<size_t>(n);
    }
    TGUID g = FromBytes(bytes);
    g.D3 = static_cast<std::uint16_t>((g.D3 & 0x0FFF) | 0x4000);    // version 4
    g.D4[0] = static_cast<std::uint8_t>((g.D4[0] & 0x3F) | 0x80);   // RFC 4122 variant
    return g;
}

// D1, D2 and D3 go least significant byte first, the inverse of FromBytes.
std::array<std::uint8_t, 16> TGUID::ToBytes() const noexcept
{
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint8_t>(D1 >> (8 * i));
    b[4] = static_cast<std::uint8_t>(D2);
    b[5] = static_cast<std::uint8_t>(D2 >> 8);
    b[6] = static_cast<std::uint8_t>(D3);
    b[7] = static_cast<std::uint8_t>(D3 >> 8);
    for (int i = 0; i < 8; ++i)
        b[8 + i] = D4[i];
    return b;
}

TGUID TGUID::FromBytes(std::span<const std::uint8_t, 16> b) noexcept
{
    TGUID g;
    g.D1 = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    g.D2 = static_cast<std::uint16_t>(b[4] | b[5] << 8);
    g.D3 = static_cast<std::uint16_t>(b[6] | b[7] << 8);
    for (int i = 0; i < 8; ++i)
        g.D4[i] = b[8 + i];
    return g;
}

std::uint64_t GuidLow(const TGUID& G) noexcept
{
    // With D1 = 6B29FC40, bytes 0 to 3 are 40 FC 29 6B, so the low 32 bits of GuidLow read back as
    // 6B29FC40. D2 and D3 fill bits 32 to 63.
    return ReadLE64(G.ToBytes().data());
}

std::uint64_t GuidHigh(const TGUID& G) noexcept
{
    return ReadLE64(G.ToBytes().data() + 8);
}

TGUID MakeGuid(std::uint64_t Low, std::uint64_t High) noexcept
{
    std::array<std::uint8_t, 16> b{};
    WriteLE64(b.data(), Low);
    WriteLE64(b.data() + 8, High);
    return TGUID::FromBytes(b);
}
