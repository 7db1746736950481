/*
 * Checks the binary stream form of TVariant and the comparison functions. WriteVariant appends a
 * value's raw little-endian bytes, with no type or length header, and returns their count;
 * VariantSize must predict that count. ReadVariant takes the type and size from its caller,
 * consumes exactly that many bytes from a span, and may hand back a different but equal type. A
 * bad size or an unsupported type must throw and leave both the span and the target untouched. The
 * comparison tests pin down VarCompare's partial ordering, VarSameValue, VariantsEqual and
 * ArraysEqual across mixed types.
 */
#include "System.Variants2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Parses hex tokens separated by whitespace; std::hex stays set on the stream, and parsing stops
// at the end or at the first token that is not hex, so an empty text gives no bytes.
std::vector<std::uint8_t> Hex(const char* Text)
{
    std::vector<std::uint8_t> bytes;
    std::istringstream in(Text);
    unsigned b = 0;
    while (in >> std::hex >> b)
        bytes.push_back(static_cast<std::uint8_t>(b));
    return bytes;
}

// Describes a variant for trace messages as its type number and written bytes in hex, or as the
// exception text when WriteVariant refuses it, so even a value that cannot be streamed can still
// be named.
std::string Show(const TVariant& V)
{
    std::vector<std::uint8_t> bytes;
    std::ostringstream out;
    out << "type " << V.VarType() << ":";
    try {
        WriteVariant(V, bytes);
    } catch (const std::exception& e) {
        return out.str() + " unwritable: " + e.what();
    }
    for (const auto b : bytes)
        out << ' ' << std::hex << unsigned(b);
    return out.str();
}

const TGUID SampleGuid = TGUID::Parse("{6B29FC40-CA47-1067-B31D-00DD010662DA}");
constexpr double Jan1st2000 = 36526;   // days from 1899-12-30

TEST(VariantStream, WritesRawBytesAndReadsThemBackWithTheTypeChanges)
{
    // Integers and floats are written little-endian in their own width. A boolean takes two bytes,
    // 0xFFFF for true. Currency is an integer scaled by 10000, so 1.5 becomes 15000, which is 98
    // 3A. A date is a double. A UTF-16 string takes two bytes per code unit, while a varString
    // copies its bytes as they are. An array is its elements back to back with no bound stored, so
    // a lower bound of 5 reads back as the default.
    struct Case {
        // ReadVariant is told the written value's own type, so the read-back rows show how it maps
        // each type. Error and machine integers become plain integers, the LP strings become
        // varOleStr or varString, a GUID becomes its braced text written as bytes with the first
        // three groups byte-swapped, and a file time becomes a date.
        TVariant value;
        const char* bytes;
        TVariant readBack;   // empty row value: the same as value
    } cases[] = {
        {TVariant(std::int32_t{1}), "01 00 00 00", {}},
        {TVariant(std::int16_t{-2}), "FE FF", {}},
        {TVariant(std::int8_t{-1}), "FF", {}},
        {TVariant(std::uint8_t{200}), "C8", {}},
        {TVariant(std::uint16_t{0xABCD}), "CD AB", {}},
        {TVariant(std::uint32_t{0xDEADBEEF}), "EF BE AD DE", {}},
        {TVariant(std::int64_t{-2}), "FE FF FF FF FF FF FF FF", {}},
        {TVariant(std::uint64_t{0x0102030405060708}), "08 07 06 05 04 03 02 01", {}},
        {TVariant(1.5f), "00 00 C0 3F", {}},
        {TVariant(1.0), "00 00 00 00 00 00 F0 3F", {}},
        {TVariant(true), "FF FF", {}},
        {TVariant(false), "00 00", {}},
        {TVariant::Number(varCurrency, 1.5), "98 3A 00 00 00 00 00 00", {}},
        {TVariant::Date(2.5), "00 00 00 00 00 00 04 40", {}},
        {TVariant("abc"), "61 00 62 00 63 00", {}},
        {TVariant::String(varOleStr, "\xC3\xA9\xE2\x82\xAC"), "E9 00 AC 20", {}},
        {TVariant("\xF0\x9F\x98\x80"), "3D D8 00 DE", {}},   // outside the BMP: a surrogate pair
        {TVariant::String(varString, "\xFF" "a"), "FF 61", {}},
        {TVariant::Array(varInteger, {TVariant(1), TVariant(-1)}), "01 00 00 00 FF FF FF FF", {}},
        // type changes on the way back
        {TVariant::Integer(varError, 5), "05 00 00 00", TVariant(5)},
        {TVariant::Integer(varMachineInt, -1), "FF FF FF FF", TVariant(-1)},
        {TVariant::Integer(varMachineUInt, 0x80000000), "00 00 00 80", TVariant(std::uint32_t{0x80000000})},
        {TVariant::String(varLPWStr, "a"), "61 00", TVariant::String(varOleStr, "a")},
        {TVariant::String(varLPStr, "ab"), "61 62", TVariant::String(varString, "ab")},
        {TVariant::Guid(SampleGuid), "40 FC 29 6B 47 CA 67 10 B3 1D 00 DD 01 06 62 DA",
         TVariant::String(varString, "{6B29FC40-CA47-1067-B31D-00DD010662DA}")},
        // 2000-01-01 00:00:03 UTC: DOS times keep even seconds
        {TVariant::Integer(varFileTime, 125911584030000000), "80 03 37 27 EB 53 BF 01",
         TVariant::Date(Jan1st2000 + 2.0 / 86400)},
        {TVariant::Array(varSmallint, {TVariant(std::int16_t{7})}, 5), "07 00",
         TVariant::Array(varSmallint, {TVariant(std::int16_t{7})})},
        {TVariant::Array(varError, {TVariant::Integer(varError, 3)}), "03 00 00 00",
         TVariant::Array(varInteger, {TVariant(3)})},
        {TVariant::Array(varMachineInt, {}), "", TVariant::Array(varInteger, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.value));
        const std::vector<std::uint8_t> expected = Hex(c.bytes);
        // The stream starts with a foreign byte, so the test proves that WriteVariant appends
        // rather than overwrites; the byte comparison below skips it.
        std::vector<std::uint8_t> stream = {0xEE};
        // The returned count, VariantSize and the number of appended bytes must all equal the
        // expected length.
        EXPECT_EQ(WriteVariant(c.value, stream), static_cast<int>(expected.size()));
        EXPECT_EQ(VariantSize(c.value), static_cast<int>(expected.size()));
        EXPECT_EQ(std::vector<std::uint8_t>(stream.begin() + 1, stream.end()), expected);

        // A byte of the next record follows: the read must stop before it.
        std::vector<std::uint8_t> record = expected;
        record.push_back(0xEE);
        std::span<const std::uint8_t> in(record);
        TVariant read;
        ReadVariant(read, in, c.value.VarType(), static_cast<int>(expected.size()));
        EXPECT_EQ(read, c.readBack.IsEmpty() ? c.value : c.readBack) << Show(read);
        // ReadVariant advances the span past what it consumed, so exactly the trailing byte must
        // remain.
        EXPECT_EQ(in.size(), 1u);
    }
}

TEST(VariantStream, EmptyAndNullHaveNoBytes)
{
    // Both empty and null stream as zero bytes. Reading zero bytes from an empty span with their
    // type must restore them, replacing the 7 held before.
    for (const TVariant& v : {TVariant(), TVariant::Null()}) {
        std::vector<std::uint8_t> stream;
        EXPECT_EQ(WriteVariant(v, stream), 0);
        EXPECT_TRUE(stream.empty());
        std::span<const std::uint8_t> in;
        TVariant read(7);
        ReadVariant(read, in, v.VarType(), 0);
        EXPECT_EQ(read, v);
    }
}

TEST(VariantStream, BadEncodingsRaiseAndConsumeNothing)
{
    // Each row gives a type, a claimed size and the bytes available. A fixed-size type rejects any
    // other size, with the size in the message. A size past the end of the span, or one that is
    // not a whole number of array elements, gives the message without a number. Types with no
    // stored form raise "Unsupported variant type" with their number; for an array this is the
    // element type's number, without the array flag. A file time before DOS dates can hold fails
    // with an EConvertError whose text is not fixed.
    struct Case {
        TVarType type;
        int size;
        const char* bytes;
        const char* message;   // nullptr: any EConvertError
    } cases[] = {
        {varInteger, 2, "01 00", "Invalid variant size (2)"},
        {varDouble, 4, "00 00 00 00", "Invalid variant size (4)"},
        {varBoolean, -1, "", "Invalid variant size (-1)"},
        {varInteger, 4, "01 00", "Invalid variant size"},                      // past the end
        {varUString, 8, "61 00 62 00", "Invalid variant size"},                // past the end
        {varArray | varInteger, 6, "01 00 00 00 02 00 00 00", "Invalid variant size"},   // not whole elements
        {varArray | varInteger, 8, "01 00 00 00", "Invalid variant size"},     // past the end
        {varArray | varEmpty, 0, "", "Unsupported variant type #0"},
        {varArray | varOleStr, 4, "61 00 62 00", "Unsupported variant type #8"},
        {varDispatch, 4, "00 00 00 00", "Unsupported variant type #9"},
        {varVariant, 16, "", "Unsupported variant type #12"},
        {varDecimal, 16, "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "Unsupported variant type #14"},
        {300, 0, "", "Unsupported variant type #300"},
        {varFileTime, 8, "00 80 3E D5 DE B1 9D 01", nullptr},   // 1970: before DOS dates begin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
        const std::vector<std::uint8_t> bytes = Hex(c.bytes);
        std::span<const std::uint8_t> in(bytes);
        TVariant read(42);
        try {
            ReadVariant(read, in, c.type, c.size);
            ADD_FAILURE() << "no exception";
        } catch (const EConvertError&) {
            EXPECT_EQ(c.message, nullptr);
        } catch (const Exception& e) {
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.message);
        }
        // A failure must be all or nothing: the span keeps every byte and the variant keeps 42.
        EXPECT_EQ(in.size(), bytes.size());
        EXPECT_EQ(read, TVariant(42));
    }
}

// VarTypeSize gives 16 for a class id and a decimal, and throws for the string, interface and
// variant types and for 15, with the type number in the message.
TEST(VariantStream, SizesWithoutAStoredFormRaise)
{
    EXPECT_EQ(VarTypeSize(varClsID), 16);
    EXPECT_EQ(VarTypeSize(varDecimal), 16);
    for (const TVarType t : std::initializer_list<TVarType>{varOleStr, varDispatch, varVariant, varUnknown, varString, 15}) {
        try {
            VarTypeSize(t);
            ADD_FAILURE() << t;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unsupported variant type #" + std::to_string(t));
        }
    }
}

// Empty equals empty and null equals null, but empty, null and anything else are unordered.
// Integers compare by value across signedness, and an int64 above 2^53 is not rounded to a double
// first. Currency compares as its scaled amount, so raw 10000 equals 1. True equals -1 and ranks
// below false. A string against a number is converted to a number, so "10" exceeds 9 and spaces
// around a number are ignored. Two strings compare as text, whatever their string types.
TEST(VariantCompare, FollowsTheOleRules)
{
    using O = std::partial_ordering;
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto uint64Max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        TVariant a, b;
        O order;
    } cases[] = {
        {TVariant(), TVariant(), O::equivalent},
        {TVariant::Null(), TVariant::Null(), O::equivalent},
        {TVariant(), TVariant::Null(), O::unordered},
        {TVariant(), TVariant(0), O::unordered},
        {TVariant::Null(), TVariant(""), O::unordered},
        {TVariant(1), TVariant(1.0), O::equivalent},
        {TVariant(std::int8_t{-1}), TVariant(uint64Max), O::less},
        {TVariant(uint64Max), TVariant(int64Max), O::greater},
        {TVariant(std::int64_t{(1LL << 53) + 1}), TVariant(double(1LL << 53)), O::greater},
        {TVariant::Number(varCurrency, 1.5), TVariant(1.5), O::equivalent},
        {TVariant::Currency(10000), TVariant(std::uint8_t{1}), O::equivalent},
        {TVariant::Currency(10001), TVariant(1), O::greater},
        {TVariant(true), TVariant(-1), O::equivalent},
        {TVariant(true), TVariant(false), O::less},
        {TVariant(true), TVariant("True"), O::equivalent},
        {TVariant::Date(2.5), TVariant(2.5f), O::equivalent},
        {TVariant("10"), TVariant(9), O::greater},   // converted: as strings "10" < "9"
        {TVariant("10"), TVariant("9"), O::less},
        {TVariant("abc"), TVariant::String(varString, "abd"), O::less},
        {TVariant::Integer(varError, 3), TVariant(" 3 "), O::equivalent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.a) + " vs " + Show(c.b));
        EXPECT_EQ(VarCompare(c.a, c.b), c.order);
        // VarSameValue must be true exactly when VarCompare returns equivalent; unordered counts
        // as false.
        EXPECT_EQ(VarSameValue(c.a, c.b), c.order == O::equivalent);
    }
}

TEST(VariantCompare, AStringThatIsNoNumberRaisesButIsNotTheSameValue)
{
    // VarCompare throws when a string operand cannot be converted to a number, even with only a
    // trailing extra character. VarSameValue answers false for the same pair instead of throwing.
    EXPECT_THROW(VarCompare(TVariant("abc"), TVariant(1)), EConvertError);
    EXPECT_THROW(VarCompare(TVariant(1.0), TVariant("1.0x")), EConvertError);
    EXPECT_FALSE(VarSameValue(TVariant("abc"), TVariant(1)));
}

TEST(VariantCompare, ArraysAndInterfaces)
{
    // Builds an integer array with the given elements and lower bound; the elements convert from
    // int implicitly.
    const auto array = [](std::vector<TVariant> e, int low = 0) { return TVariant::Array(varInteger, std::move(e), low); };
    EXPECT_FALSE(VariantsEqual(array({1, 2, 3}), array({1, 2, 4})));
    // Array equality ignores the lower bound but not the length or the element values, and an
    // array never equals a scalar.
    EXPECT_TRUE(VariantsEqual(array({1, 2, 3}), array({1, 2, 3}, 7)));
    EXPECT_FALSE(VariantsEqual(array({1, 2}), array({1, 2, 3})));
    EXPECT_FALSE(VariantsEqual(array({1}), TVariant(1)));
    // A variant array compares element by element with the mixed-type rules, so 1 equals 1.0, and
    // the same text in different string types is equal.
    EXPECT_TRUE(VariantsEqual(TVariant::Array(varVariant, {TVariant(1), TVariant("x")}),
                              TVariant::Array(varVariant, {TVariant(1.0), TVariant::String(varOleStr, "x")})));
    try {
        // Unlike VariantsEqual, ArraysEqual requires two arrays and throws "Not a valid array"
        // otherwise.
        ArraysEqual(array({1}), TVariant(1));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Not a valid array");
    }

    // Interfaces are equal only when both the pointer and the interface type match; the ints serve
    // only as distinct addresses.
    int a = 0, b = 0;
    EXPECT_TRUE(VariantsEqual(TVariant::Interface(varDispatch, &a), TVariant::Interface(varDispatch, &a)));
    EXPECT_FALSE(VariantsEqual(TVariant::Interface(varDispatch, &a), TVariant::Interface(varUnknown, &a)));
    EXPECT_FALSE(VariantsEqual(TVariant::Interface(varUnknown, &a), TVariant::Interface(varUnknown, &b)));
}

}   // namespace
