#pragma once
// TVariant: an OLE-compatible variant, kept as its 16-bit VARTYPE plus a value. Several VARTYPEs share one
// representation (an error code, a 32-bit and a machine integer are all signed integers), and the recordings
// store the VARTYPE, so it is kept explicitly next to the value.
//
// Variant streaming is the untyped encoding of the sensor recordings: a value is written as its raw bytes,
// little-endian, and read back given its VARTYPE and byte count. Safe arrays and property variants have no
// stored form on Linux and do not exist here; arrays are one-dimensional.

#include "System.Guid.h"
#include "System.SysUtils.h"

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

using TVarType = std::uint16_t;

enum : TVarType {
    varEmpty = 0,
    varNull = 1,
    varSmallint = 2,
    varInteger = 3,
    varSingle = 4,
    varDouble = 5,
    varCurrency = 6,   // an int64 of 1/10000 units
    varDate = 7,       // days since 1899-12-30, the fraction is the time of day
    varOleStr = 8,     // UTF-16 (BSTR)
    varDispatch = 9,
    varError = 10,
    varBoolean = 11,   // 16 bits, true is FFFF
    varVariant = 12,
    varUnknown = 13,
    varDecimal = 14,
    varShortInt = 16,
    varByte = 17,
    varWord = 18,
    varLongWord = 19,
    varInt64 = 20,
    varUInt64 = 21,
    varMachineInt = 22,
    varMachineUInt = 23,
    varLPStr = 30,     // 8-bit string
    varLPWStr = 31,    // UTF-16 string
    varFileTime = 64,  // 100 ns since 1601-01-01 UTC
    varClsID = 72,     // GUID
    varString = 256,   // the run-time library's 8-bit string
    varUString = 258,  // the run-time library's UTF-16 string
    varTypeMask = 0x0FFF,
    varVector = 0x1000,
    varArray = 0x2000,
    varByRef = 0x4000,
};

class TVariant {
public:
    TVariant() noexcept = default;   // empty
    TVariant(std::int8_t V) noexcept : FVarType(varShortInt), FValue(std::int64_t{V}) {}
    TVariant(std::uint8_t V) noexcept : FVarType(varByte), FValue(std::uint64_t{V}) {}
    TVariant(std::int16_t V) noexcept : FVarType(varSmallint), FValue(std::int64_t{V}) {}
    TVariant(std::uint16_t V) noexcept : FVarType(varWord), FValue(std::uint64_t{V}) {}
    TVariant(std::int32_t V) noexcept : FVarType(varInteger), FValue(std::int64_t{V}) {}
    TVariant(std::uint32_t V) noexcept : FVarType(varLongWord), FValue(std::uint64_t{V}) {}
    TVariant(std::int64_t V) noexcept : FVarType(varInt64), FValue(V) {}
    TVariant(std::uint64_t V) noexcept : FVarType(varUInt64), FValue(V) {}
    TVariant(float V) noexcept : FVarType(varSingle), FValue(double{V}) {}
    TVariant(double V) noexcept : FVarType(varDouble), FValue(V) {}
    TVariant(bool V) noexcept : FVarType(varBoolean), FValue(V) {}
    // Our strings are UTF-8: they become the run-time library's UTF-16 string.
    TVariant(std::string V) : FVarType(varUString), FValue(std::move(V)) {}
    TVariant(const char* V) : TVariant(std::string(V ? V : "")) {}

    static TVariant Null() noexcept;
    // A number of a numeric VARTYPE (2 to 7, 10, 16 to 23, 64); currency is given in whole units and rounded
    // to 1/10000. Raises EConvertError for another VARTYPE or a value out of its range.
    static TVariant Number(TVarType VarType, double Value);
    static TVariant Integer(TVarType VarType, std::int64_t Value);
    static TVariant Currency(std::int64_t Units10000) noexcept;   // exact, in 1/10000 units
    static TVariant Date(double Days) noexcept;
    // Text of a string VARTYPE (8, 31, 258: UTF-8 text; 30, 256: bytes as they stand).
    static TVariant String(TVarType VarType, std::string Text);
    static TVariant Guid(const TGUID& Value) noexcept;
    // An interface pointer (9 or 13), compared by identity only.
    static TVariant Interface(TVarType VarType, const void* Pointer);
    // A one-dimensional array of ElementType indexed from LowBound; each element must be of ElementType,
    // except in an array of variants (12).
    static TVariant Array(TVarType ElementType, std::vector<TVariant> Elements, int LowBound = 0);

    TVarType VarType() const noexcept { return FVarType; }
    TVarType BaseType() const noexcept { return FVarType & varTypeMask; }
    bool IsEmpty() const noexcept { return FVarType == varEmpty; }
    bool IsNull() const noexcept { return FVarType == varNull; }
    bool IsArray() const noexcept { return (FVarType & varArray) != 0; }

    // Conversions raise EConvertError when the value has no such meaning or does not fit.
    std::int64_t AsInt64() const;
    std::uint64_t AsUInt64() const;
    std::int32_t AsInteger() const;
    double AsDouble() const;          // currency in whole units, dates in days
    std::int64_t AsCurrency() const;  // in 1/10000 units
    bool AsBoolean() const;
    const std::string& AsString() const;   // string VARTYPEs only
    TGUID AsGuid() const;
    const void* AsInterface() const;

    int LowBound() const noexcept { return FLowBound; }
    const std::vector<TVariant>& Elements() const;

    // The same VARTYPE and the same stored value (not the OLE comparison: see VarCompare).
    friend bool operator==(const TVariant&, const TVariant&) = default;

private:
    template <class T>
    TVariant(TVarType VarType, T&& Value) : FVarType(VarType), FValue(std::forward<T>(Value))
    {
    }

    TVarType FVarType = varEmpty;
    // Signed integers and currency as int64, unsigned integers and file times as uint64, floats and dates
    // as double, strings as UTF-8 or raw bytes.
    std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool, std::string, TGUID, const void*,
                 std::vector<TVariant>>
        FValue;
    int FLowBound = 0;
};

// The fixed size in bytes of a base type; Exception "Unsupported variant type #%d" for any other type.
int VarTypeSize(TVarType VarType);

// The OLE comparison. Empty and null are equal only to themselves and unordered against anything else;
// numbers of any type (Boolean true is -1) compare by value; a string against a number is converted to a
// number, and a string that is none raises EConvertError; strings compare by code point. Interfaces are
// equal when they are the same pointer and unordered otherwise. Arrays raise EConvertError.
std::partial_ordering VarCompare(const TVariant& V1, const TVariant& V2);

// Whether the two hold the same value by VarCompare. A pair that cannot be compared (a string that is no
// number against a number, an array) is not the same value: this never raises.
bool VarSameValue(const TVariant& V1, const TVariant& V2) noexcept;

// Interfaces: the same type and pointer; arrays: ArraysEqual; anything else: VarSameValue.
bool VariantsEqual(const TVariant& V1, const TVariant& V2) noexcept;
// Equal lengths and equal elements position by position, whatever the low bounds. Exception
// "Not a valid array" unless both are arrays.
bool ArraysEqual(const TVariant& A, const TVariant& B);

// The bytes WriteVariant writes: arrays the sum of their elements, UTF-16 strings 2 per UTF-16 code unit,
// 8-bit strings their bytes, anything else VarTypeSize.
int VariantSize(const TVariant& V);

// Appends the raw bytes of V to Stream (little-endian; strings without length or terminator; arrays as
// their elements back to back) and returns how many.
int WriteVariant(const TVariant& V, std::vector<std::uint8_t>& Stream);

// Reads a value of VarType encoded in Size bytes from the front of Stream, which then starts after them.
// Some types come back as another: 10 and 22 as 3, 23 as 19, 64 as a date (to 2 s, as DOS times hold it),
// 72 as the GUID's text in an 8-bit string (256), 31 as 8, 30 as 256. An array (or vector) comes back as
// an array indexed from 0 whose elements are read as that base type would be, type changes included.
// Raises Exception "Unsupported variant type #%d" for a type without a stored form, "Invalid variant size
// (%d)" when Size is not the size of a scalar type, and "Invalid variant size" when an array is not a whole
// number of elements or Size runs past the end of Stream. On failure V and Stream are left as they were.
void ReadVariant(TVariant& V, std::span<const std::uint8_t>& Stream, TVarType VarType, int Size);
