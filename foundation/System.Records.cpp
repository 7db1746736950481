/*
 * Writes and reads the fixed fields of stored records on a TStream. Each Write has a Read that
 * takes the same number of bytes in the same order, so the fields that follow stay at their
 * offsets. Integers go through the stream's little-endian helpers, and floats travel as their raw
 * bits. Strings fill fields of a fixed size, padded with zeros, whatever the text's length.
 */
#include "System.Records.h"

#include "System.Text.h"

#include <array>
#include <bit>
#include <vector>

void WriteGuid(TStream& S, const TGUID& G)
{
    S.Write(G.ToBytes());
}

TGUID ReadGuid(TStream& S)
{
    std::array<std::uint8_t, 16> b{};
    S.Read(b);
    return TGUID::FromBytes(b);
}

void WriteSystemTime(TStream& S, const TSystemTime& T)
{
    // Eight members in this order, two bytes each, 16 bytes in all; ReadSystemTime must list them
    // in the same order.
    for (const std::uint16_t w : {T.wYear, T.wMonth, T.wDayOfWeek, T.wDay, T.wHour, T.wMinute, T.wSecond, T.wMilliseconds})
        S.WriteU16(w);
}

TSystemTime ReadSystemTime(TStream& S)
{
    TSystemTime t;
    for (std::uint16_t* w : {&t.wYear, &t.wMonth, &t.wDayOfWeek, &t.wDay, &t.wHour, &t.wMinute, &t.wSecond, &t.wMilliseconds})
        *w = S.ReadU16();
    return t;
}

void WriteSingle(TStream& S, float Value)
{
    // The float's bits travel unchanged as a 32-bit integer, so a value read back is bit-for-bit
    // the one written.
    S.WriteU32(std::bit_cast<std::uint32_t>(Value));
}

float ReadSingle(TStream& S)
{
    return std::bit_cast<float>(S.ReadU32());
}

void WriteDouble(TStream& S, double Value)
{
    S.WriteU64(std::bit_cast<std::uint64_t>(Value));
}

double ReadDouble(TStream& S)
{
    return std::bit_cast<double>(S.ReadU64());
}

void WritePadding(TStream& S, int Count)
{
    const std::vector<std::uint8_t> zeros(static_cast<size_t>(Count), 0);
    S.Write(zeros);
}

void SkipPadding(TStream& S, int Count)
{
    // Moves past the padding without reading it; a position beyond the end is accepted here and
    // fails only at the next read.
    S.Seek(S.Position() + Count);
}

void WriteShortString(TStream& S, std::string_view Utf8, int Capacity, int MaxLength)
{
    std::string ansi = Utf8ToAnsi(Utf8);
    // A MaxLength below Capacity shortens the text but not the field: with Capacity 31 and
    // MaxLength 20, a 25-byte text keeps 20 bytes in a 32-byte field; a negative MaxLength means
    // Capacity.
    const auto limit = static_cast<size_t>(MaxLength >= 0 && MaxLength < Capacity ? MaxLength : Capacity);
    if (ansi.size() > limit)
        ansi.resize(limit);   // one byte per character: never a half character
    std::vector<std::uint8_t> field(static_cast<size_t>(Capacity) + 1, 0);
    field[0] = static_cast<std::uint8_t>(ansi.size());
    std::copy(ansi.begin(), ansi.end(), field.begin() + 1);
    S.Write(field);
}

std::string ReadShortString(TStream& S, int Capacity)
{
    std::vector<std::uint8_t> field(static_cast<size_t>(Capacity) + 1);
    S.Read(field);
    // A damaged length byte, say 200 in a field of capacity 31, reads only the 31 bytes that
    // belong to the field.
    const size_t length = std::min<size_t>(field[0], static_cast<size_t>(Capacity));
    return AnsiToUtf8(std::string(field.begin() + 1, field.begin() + 1 + static_cast<std::ptrdiff_t>(length)));
}

void WriteWideChars(TStream& S, std::string_view Utf8, int Units)
{
    std::u16string text = Utf8ToUtf16(Utf8);
    // Units - 1 keeps at least one zero unit at the end: with 32 units, at most 31 carry text.
    if (text.size() > static_cast<size_t>(Units - 1)) {
        text.resize(static_cast<size_t>(Units - 1));
        if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF)
            text.pop_back();   // half of a surrogate pair
    }
    std::vector<std::uint8_t> field(static_cast<size_t>(Units) * 2, 0);
    for (size_t k = 0; k < text.size(); ++k) {
        // Low byte first, as UTF-16LE.
        field[2 * k] = static_cast<std::uint8_t>(text[k]);
        field[2 * k + 1] = static_cast<std::uint8_t>(text[k] >> 8);
    }
    S.Write(field);
}

std::string ReadWideChars(TStream& S, int Units)
{
    std::vector<std::uint8_t> field(static_cast<size_t>(Units) * 2);
    S.Read(field);
    size_t units = 0;
    // Stops at the first zero unit, or at the field's end if a file filled every unit.
    while (units < static_cast<size_t>(Units) && (field[2 * units] | field[2 * units + 1]) != 0)
        ++units;
    return Utf16LEToUtf8(std::span(field).first(2 * units));
}
