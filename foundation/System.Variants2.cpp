/*
 * Implements TVariant's checked constructors and conversions, the OLE-style comparison and the raw
 * little-endian streaming of variants. Conversions without a fast path go through ToNumber. Its
 * TNumber keeps integers and currency exact in a 128-bit integer and uses long double only for
 * floats and parsed strings. VarCompare feeds VarSameValue and VariantsEqual, which turn its
 * exceptions into false. WriteVariant relies on WriteScalar and VarTypeSize agreeing on each
 * width, and ReadVariant reads those widths back through ReadScalar, retagging arrays with
 * ReadBackType.
 */
#include "System.Variants2.h"

#include "System.Format.h"
#include "System.Text.h"

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

bool IsUtf16StringType(TVarType T) noexcept { return T == varOleStr || T == varLPWStr || T == varUString; }
bool Is8BitStringType(TVarType T) noexcept { return T == varLPStr || T == varString; }
bool IsStringType(TVarType T) noexcept { return IsUtf16StringType(T) || Is8BitStringType(T); }
bool IsInterfaceType(TVarType T) noexcept { return T == varDispatch || T == varUnknown; }

// Signed VARTYPEs, varError included, hold an int64 in FValue and are written as two's complement
// of their own width.
bool IsSignedType(TVarType T) noexcept
{
    switch (T) {
    case varSmallint: case varInteger: case varError: case varShortInt: case varInt64: case varMachineInt:
        return true;
    default:
        return false;
    }
}
// varFileTime counts here because it is held as its raw uint64 tick count, so it converts and
// compares as an integer; only ReadScalar turns it into a date.
bool IsUnsignedType(TVarType T) noexcept
{
    switch (T) {
    case varByte: case varWord: case varLongWord: case varUInt64: case varMachineUInt: case varFileTime:
        return true;
    default:
        return false;
    }
}
bool IsFloatType(TVarType T) noexcept { return T == varSingle || T == varDouble || T == varDate; }

[[noreturn]] void RaiseUnsupported(TVarType T) { throw Exception(Format("Unsupported variant type #%d", T)); }
[[noreturn]] void RaiseInvalidSize() { throw Exception("Invalid variant size"); }
[[noreturn]] void RaiseCannotConvert(TVarType From, std::string_view To)
{
    throw EConvertError(Format("Could not convert variant of type #%d into %s", From, To));
}

// The range of values each integer type holds.
std::pair<long double, long double> IntegerRange(TVarType T) noexcept
{
    // Bounds come as long double, so a rounded double or any int64 is compared against them
    // without integer overflow. The default serves varUInt64 and varFileTime, the only other types
    // either caller asks about.
    switch (T) {
    case varShortInt: return {INT8_MIN, INT8_MAX};
    case varByte: return {0, UINT8_MAX};
    case varSmallint: return {INT16_MIN, INT16_MAX};
    case varWord: return {0, UINT16_MAX};
    case varInteger: case varError: case varMachineInt: return {INT32_MIN, INT32_MAX};
    case varLongWord: case varMachineUInt: return {0, UINT32_MAX};
    case varInt64: return {INT64_MIN, INT64_MAX};
    default: return {0, UINT64_MAX};
    }
}

// ---- numbers as the comparison sees them: exact integers (currency in 1/10000) or long doubles, which
// hold every 64-bit integer exactly.

// Wide enough for any 64-bit integer times 10000.
__extension__ typedef __int128 TWideInteger;

struct TNumber {
    enum { Integer, Currency, Float } Kind;
    TWideInteger I = 0;
    long double F = 0;
    long double AsFloat() const { return Kind == Float ? F : Kind == Currency ? I / 10000.0L : static_cast<long double>(I); }
};

// Trims spaces and tabs, then one leading '+', which from_chars would reject. The whole rest must
// parse, so "12abc" and "" fail. Parsing is done in double, so the long double result carries only
// double precision.
bool ParseNumber(std::string_view S, long double& Out)
{
    while (!S.empty() && (S.front() == ' ' || S.front() == '\t'))
        S.remove_prefix(1);
    while (!S.empty() && (S.back() == ' ' || S.back() == '\t'))
        S.remove_suffix(1);
    if (!S.empty() && S.front() == '+')
        S.remove_prefix(1);
    double d = 0;
    const auto [end, ec] = std::from_chars(S.data(), S.data() + S.size(), d);
    if (S.empty() || ec != std::errc() || end != S.data() + S.size())
        return false;
    Out = d;
    return true;
}

// Booleans become -1 or 0, and strings must parse as numbers or raise EConvertError quoting their
// text. Empty, null, interfaces, GUIDs, arrays and every other type raise.
TNumber ToNumber(const TVariant& V)
{
    const TVarType t = V.VarType();
    if (IsSignedType(t))
        return {TNumber::Integer, V.AsInt64()};
    if (IsUnsignedType(t))
        return {TNumber::Integer, V.AsUInt64()};
    if (t == varCurrency)
        return {TNumber::Currency, V.AsCurrency()};
    if (t == varBoolean)
        return {TNumber::Integer, V.AsBoolean() ? -1 : 0};
    if (IsFloatType(t))
        return {TNumber::Float, 0, V.AsDouble()};
    if (IsStringType(t)) {
        long double f = 0;
        if (!ParseNumber(V.AsString(), f))
            throw EConvertError(Format("Could not convert variant of type #%d (%s) into a number", t, V.AsString()));
        return {TNumber::Float, 0, f};
    }
    RaiseCannotConvert(t, "a number");
}

// Built from < and == alone; when none of less, greater or equal holds, as with a NaN, the result
// is unordered.
template <class T>
std::partial_ordering Order(const T& A, const T& B)
{
    return A < B ? std::partial_ordering::less : B < A ? std::partial_ordering::greater
           : A == B ? std::partial_ordering::equivalent : std::partial_ordering::unordered;
}

// A float on either side makes both floats. Otherwise an integer meeting currency is scaled by
// 10000, so both are in 1/10000 units: integer 2 against currency 20000 compares 20000 with 20000,
// equivalent. The 128-bit type keeps even UINT64_MAX times 10000 exact.
std::partial_ordering CompareNumbers(const TNumber& A, const TNumber& B)
{
    if (A.Kind == TNumber::Float || B.Kind == TNumber::Float)
        return Order(A.AsFloat(), B.AsFloat());
    const TWideInteger a = A.Kind == TNumber::Integer && B.Kind == TNumber::Currency ? A.I * 10000 : A.I;
    const TWideInteger b = B.Kind == TNumber::Integer && A.Kind == TNumber::Currency ? B.I * 10000 : B.I;
    return Order(a, b);
}

// Setting bit 0x20 on each text character lowercases ASCII letters, and the words are already
// lower case, so "TRUE" matches. Out is left alone when neither word matches.
bool ParseBoolean(std::string_view S, bool& Out)
{
    auto same = [S](std::string_view W) {
        return S.size() == W.size() && std::equal(S.begin(), S.end(), W.begin(), [](char a, char b) {
                   return (a | 0x20) == b;
               });
    };
    if (same("true"))
        Out = true;
    else if (same("false"))
        Out = false;
    else
        return false;
    return true;
}

// ---- little-endian bytes

template <class T>
void PutLE(std::vector<std::uint8_t>& Out, T Value)
{
    using U = std::make_unsigned_t<T>;
    // Going through the unsigned type keeps the two's complement bits and makes the right shift
    // well defined; bytes go out lowest first.
    const U u = static_cast<U>(Value);
    for (size_t k = 0; k < sizeof(T); ++k)
        Out.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
}

// The last byte is shifted in first, so the first byte ends lowest: {0x34, 0x12} gives 0x1234. An
// empty span gives 0.
std::uint64_t GetLE(std::span<const std::uint8_t> Bytes)
{
    std::uint64_t v = 0;
    for (size_t k = Bytes.size(); k-- > 0;)
        v = (v << 8) | Bytes[k];
    return v;
}

// Keeps T's width of Bits and reads its top bit as the sign, so 0xFF as int8 gives -1.
template <class T>
T SignExtend(std::uint64_t Bits)
{
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(Bits));
}

// A file time to an OLE date as a DOS date and time holds it: whole days and even seconds, 1980 to 2107.
double FileTimeToDate(std::uint64_t FileTime)
{
    using namespace std::chrono;
    // Ticks become whole seconds, the time of day is cut down to even seconds and days count from
    // 1899-12-30. For example, 1980-01-01 12:00:01 gives day 29221 plus 43200/86400, i.e. 29221.5.
    constexpr std::uint64_t ticksPerSecond = 10'000'000;
    const auto seconds = static_cast<std::int64_t>(FileTime / ticksPerSecond);
    // 1601-01-01 to 1970-01-01
    const sys_seconds when{std::chrono::seconds(seconds - 11'644'473'600LL)};
    const auto day = floor<days>(when);
    const year_month_day ymd{day};
    if (ymd.year() < year(1980) || ymd.year() > year(2107))
        throw EConvertError(Format("File time %u is outside the DOS date range", FileTime));
    const auto secondOfDay = (when - day).count() / 2 * 2;
    const auto dayNumber = (day - sys_days{year(1899) / December / 30}).count();
    return static_cast<double>(dayNumber) + static_cast<double>(secondOfDay) / 86400.0;
}

// Writes VarTypeSize bytes for each type it knows: Boolean true as FFFF, a single narrowed to its
// float bits, a date as its double and a GUID as its 16 bytes. Empty, null, strings, interfaces
// and varDecimal raise Unsupported.
void WriteScalar(const TVariant& V, std::vector<std::uint8_t>& Out)
{
    switch (V.VarType()) {
    case varShortInt: PutLE(Out, static_cast<std::int8_t>(V.AsInt64())); break;
    case varByte: PutLE(Out, static_cast<std::uint8_t>(V.AsUInt64())); break;
    case varSmallint: PutLE(Out, static_cast<std::int16_t>(V.AsInt64())); break;
    case varWord: PutLE(Out, static_cast<std::uint16_t>(V.AsUInt64())); break;
    case varBoolean: PutLE(Out, static_cast<std::uint16_t>(V.AsBoolean() ? 0xFFFF : 0)); break;
    case varInteger: case varError: case varMachineInt: PutLE(Out, static_cast<std::int32_t>(V.AsInt64())); break;
    case varLongWord: case varMachineUInt: PutLE(Out, static_cast<std::uint32_t>(V.AsUInt64())); break;
    case varSingle: PutLE(Out, std::bit_cast<std::uint32_t>(static_cast<float>(V.AsDouble()))); break;
    case varDouble: case varDate: PutLE(Out, std::bit_cast<std::uint64_t>(V.AsDouble())); break;
    case varCurrency: PutLE(Out, V.AsCurrency()); break;
    case varInt64: PutLE(Out, V.AsInt64()); break;
    case varUInt64: case varFileTime: PutLE(Out, V.AsUInt64()); break;
    case varClsID: {
        const auto bytes = V.AsGuid().ToBytes();
        Out.insert(Out.end(), bytes.begin(), bytes.end());
        break;
    }
    default: RaiseUnsupported(V.VarType());
    }
}

// The type a value of T comes back as: the types of the same representation fold into one.
TVarType ReadBackType(TVarType T) noexcept
{
    // Each folded type is the type that ReadScalar's result carries. This lets ReadVariant tag an
    // array with it and pass Array's element check; varMachineUInt, for one, is read as a uint32
    // and so as varLongWord.
    switch (T) {
    case varError: case varMachineInt: return varInteger;
    case varMachineUInt: return varLongWord;
    case varFileTime: return varDate;
    case varClsID: case varLPStr: return varString;
    case varLPWStr: return varOleStr;
    default: return T;
    }
}

TVariant ReadScalar(TVarType T, std::span<const std::uint8_t> Bytes)
{
    // Spans of up to 8 bytes become one integer that each case cuts to its width. A 16-byte GUID
    // span reads as zero bits, and varClsID uses its bytes directly instead.
    const std::uint64_t bits = GetLE(Bytes.size() <= 8 ? Bytes : Bytes.first(0));
    switch (T) {
    case varEmpty: return TVariant();
    case varNull: return TVariant::Null();
    case varShortInt: return TVariant(SignExtend<std::int8_t>(bits));
    case varByte: return TVariant(static_cast<std::uint8_t>(bits));
    case varSmallint: return TVariant(SignExtend<std::int16_t>(bits));
    case varWord: return TVariant(static_cast<std::uint16_t>(bits));
    case varBoolean: return TVariant(bits != 0);
    case varInteger: case varError: case varMachineInt: return TVariant(SignExtend<std::int32_t>(bits));
    case varLongWord: case varMachineUInt: return TVariant(static_cast<std::uint32_t>(bits));
    case varSingle: return TVariant(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    case varDouble: return TVariant(std::bit_cast<double>(bits));
    case varDate: return TVariant::Date(std::bit_cast<double>(bits));
    case varCurrency: return TVariant::Currency(static_cast<std::int64_t>(bits));
    case varInt64: return TVariant(static_cast<std::int64_t>(bits));
    case varUInt64: return TVariant(bits);
    case varFileTime: return TVariant::Date(FileTimeToDate(bits));
    case varClsID:
        // A GUID comes back as its text in an 8-bit string, not as a GUID.
        return TVariant::String(varString, TGUID::FromBytes(std::span<const std::uint8_t, 16>(Bytes.data(), 16)).ToString());
    default: RaiseUnsupported(T);
    }
}

}   // namespace

// ---- TVariant

TVariant TVariant::Null() noexcept
{
    TVariant v;
    v.FVarType = varNull;
    return v;
}

TVariant TVariant::Number(TVarType VarType, double Value)
{
    // A single is rounded through float, so the stored double matches the 4 bytes WriteScalar
    // writes.
    if (IsFloatType(VarType))
        return TVariant(VarType, VarType == varSingle ? double{static_cast<float>(Value)} : Value);
    if (VarType == varCurrency) {
        // Rounding follows the current mode, by default to nearest even: 1.23456 gives 12345.6 and
        // then 12346 units. The negated test below also rejects NaN.
        const double units = std::nearbyint(Value * 10000.0);
        if (!(units >= -9.2233720368547758e18 && units < 9.2233720368547758e18))
            throw EConvertError(Format("%g does not fit in a currency", Value));
        return Currency(static_cast<std::int64_t>(units));
    }
    if (!IsSignedType(VarType) && !IsUnsignedType(VarType))
        RaiseCannotConvert(VarType, "a number");
    // By default 2.5 becomes 2. The rounded value must then fit the type, so 300 for varByte
    // raises.
    const double rounded = std::nearbyint(Value);
    const auto [lo, hi] = IntegerRange(VarType);
    if (!(rounded >= lo && rounded <= hi))
        throw EConvertError(Format("%g is out of the range of variant type #%d", Value, VarType));
    if (IsSignedType(VarType))
        return TVariant(VarType, static_cast<std::int64_t>(rounded));
    return TVariant(VarType, static_cast<std::uint64_t>(rounded));
}

TVariant TVariant::Integer(TVarType VarType, std::int64_t Value)
{
    // Other VARTYPEs go to Number, so currency takes Value in whole units (5 gives 50000 units)
    // and float types take its nearest double.
    if (!IsSignedType(VarType) && !IsUnsignedType(VarType))
        return Number(VarType, static_cast<double>(Value));
    const auto [lo, hi] = IntegerRange(VarType);
    // Compared as long double, so any int64 meets both bounds exactly; -1 for varUInt64 raises.
    if (static_cast<long double>(Value) < lo || static_cast<long double>(Value) > hi)
        throw EConvertError(Format("%d is out of the range of variant type #%d", Value, VarType));
    if (IsSignedType(VarType))
        return TVariant(VarType, Value);
    return TVariant(VarType, static_cast<std::uint64_t>(Value));
}

TVariant TVariant::Currency(std::int64_t Units10000) noexcept { return TVariant(varCurrency, std::int64_t{Units10000}); }
TVariant TVariant::Date(double Days) noexcept { return TVariant(varDate, double{Days}); }
TVariant TVariant::Guid(const TGUID& Value) noexcept { return TVariant(varClsID, TGUID{Value}); }

// Only the VarType is checked; the text is stored unchanged, with no UTF-8 check.
TVariant TVariant::String(TVarType VarType, std::string Text)
{
    if (!IsStringType(VarType))
        RaiseCannotConvert(varUString, "a non-string type");
    return TVariant(VarType, std::move(Text));
}

// The pointer is stored as is; the variant neither adds a reference to it nor frees it.
TVariant TVariant::Interface(TVarType VarType, const void* Pointer)
{
    if (!IsInterfaceType(VarType))
        RaiseUnsupported(VarType);
    return TVariant(VarType, static_cast<const void*>(Pointer));
}

// Flag bits are stripped, so varArray | varInteger works as ElementType too. Element types must
// match exactly unless ElementType is varVariant, so an int32 element is refused in a varSmallint
// array.
TVariant TVariant::Array(TVarType ElementType, std::vector<TVariant> Elements, int LowBound)
{
    ElementType &= varTypeMask;
    for (const TVariant& e : Elements)
        if (ElementType != varVariant && e.VarType() != ElementType)
            throw Exception(Format("An element of variant type #%d in an array of #%d", e.VarType(), ElementType));
    TVariant v(static_cast<TVarType>(varArray | ElementType), std::move(Elements));
    v.FLowBound = LowBound;
    return v;
}

// Stored int64 values return directly, except currency, which is in 1/10000 units. A uint64 must
// fit, and a Boolean gives -1 or 0. The rest goes through ToNumber and is rounded, so currency
// 15000 (1.5) gives 2 and "12.7" gives 13 by default.
std::int64_t TVariant::AsInt64() const
{
    if (const auto* i = std::get_if<std::int64_t>(&FValue); i && FVarType != varCurrency)
        return *i;
    if (const auto* u = std::get_if<std::uint64_t>(&FValue)) {
        if (*u > static_cast<std::uint64_t>(INT64_MAX))
            RaiseCannotConvert(FVarType, "a 64-bit integer");
        return static_cast<std::int64_t>(*u);
    }
    if (const auto* b = std::get_if<bool>(&FValue))
        return *b ? -1 : 0;
    const long double f = std::nearbyint(ToNumber(*this).AsFloat());
    // Accepts -2^63 up to but not including 2^63; the negated test rejects NaN.
    if (!(f >= -9223372036854775808.0L && f < 9223372036854775808.0L))
        RaiseCannotConvert(FVarType, "a 64-bit integer");
    return static_cast<std::int64_t>(f);
}

std::uint64_t TVariant::AsUInt64() const
{
    // Negative values raise rather than wrap, Boolean true (-1) included; "-0.4" rounds to zero
    // and passes.
    if (const auto* u = std::get_if<std::uint64_t>(&FValue))
        return *u;
    if (const auto* i = std::get_if<std::int64_t>(&FValue); i && FVarType != varCurrency) {
        if (*i < 0)
            RaiseCannotConvert(FVarType, "an unsigned integer");
        return static_cast<std::uint64_t>(*i);
    }
    const long double f = std::nearbyint(ToNumber(*this).AsFloat());
    if (!(f >= 0 && f < 18446744073709551616.0L))
        RaiseCannotConvert(FVarType, "an unsigned integer");
    return static_cast<std::uint64_t>(f);
}

std::int32_t TVariant::AsInteger() const
{
    // The range is checked on the 64-bit value, so 2^31 raises instead of wrapping.
    const std::int64_t v = AsInt64();
    if (v < INT32_MIN || v > INT32_MAX)
        RaiseCannotConvert(FVarType, "a 32-bit integer");
    return static_cast<std::int32_t>(v);
}

double TVariant::AsDouble() const
{
    // Doubles, singles and dates return their stored double. Currency 15000 gives 1.5, and
    // integers above 2^53 may round in the final cast.
    if (const auto* d = std::get_if<double>(&FValue))
        return *d;
    return static_cast<double>(ToNumber(*this).AsFloat());
}

std::int64_t TVariant::AsCurrency() const
{
    // Other types are scaled by 10000 and rounded: 1.23456 gives 12346 units, integer 3 gives
    // 30000 and Boolean true gives -10000.
    if (FVarType == varCurrency)
        return std::get<std::int64_t>(FValue);
    const long double units = std::nearbyint(ToNumber(*this).AsFloat() * 10000.0L);
    if (!(units >= -9223372036854775808.0L && units < 9223372036854775808.0L))
        RaiseCannotConvert(FVarType, "a currency");
    return static_cast<std::int64_t>(units);
}

bool TVariant::AsBoolean() const
{
    // A string is tried as "true" or "false" first and must otherwise parse as a number, so "0.0"
    // is false and "abc" raises; any non-zero number is true.
    if (const auto* b = std::get_if<bool>(&FValue))
        return *b;
    if (const auto* s = std::get_if<std::string>(&FValue)) {
        bool b = false;
        if (ParseBoolean(*s, b))
            return b;
    }
    return ToNumber(*this).AsFloat() != 0;
}

const std::string& TVariant::AsString() const
{
    if (const auto* s = std::get_if<std::string>(&FValue))
        return *s;
    RaiseCannotConvert(FVarType, "a string");
}

TGUID TVariant::AsGuid() const
{
    // String text is parsed as a GUID, so a GUID read back from a stream as varString converts
    // again.
    if (const auto* g = std::get_if<TGUID>(&FValue))
        return *g;
    if (const auto* s = std::get_if<std::string>(&FValue))
        return TGUID::Parse(*s);
    RaiseCannotConvert(FVarType, "a GUID");
}

const void* TVariant::AsInterface() const
{
    if (const auto* p = std::get_if<const void*>(&FValue))
        return *p;
    RaiseCannotConvert(FVarType, "an interface");
}

const std::vector<TVariant>& TVariant::Elements() const
{
    if (const auto* a = std::get_if<std::vector<TVariant>>(&FValue))
        return *a;
    throw Exception("Not a valid array");
}

// ---- comparison

int VarTypeSize(TVarType VarType)
{
    // These widths must match WriteScalar and ReadScalar. Strings, interfaces, varVariant and any
    // flagged type have no fixed width and raise.
    switch (VarType) {
    case varEmpty: case varNull: return 0;
    case varShortInt: case varByte: return 1;
    case varSmallint: case varBoolean: case varWord: return 2;
    case varInteger: case varSingle: case varError: case varLongWord: case varMachineInt: case varMachineUInt:
        return 4;
    case varDouble: case varCurrency: case varDate: case varInt64: case varUInt64: case varFileTime: return 8;
    case varDecimal: case varClsID: return 16;
    default: RaiseUnsupported(VarType);
    }
}

std::partial_ordering VarCompare(const TVariant& V1, const TVariant& V2)
{
    // The order of the tests sets precedence. Arrays raise; empty and null are equivalent only to
    // the same type; interfaces compare by identity. A GUID on either side reads both sides as
    // GUIDs, and two strings compare as std::string. A Boolean against a string goes through
    // AsBoolean. Everything else compares as numbers, so integer 1 and "1.0" are equivalent.
    const TVarType t1 = V1.VarType(), t2 = V2.VarType();
    if (V1.IsArray() || V2.IsArray())
        throw EConvertError("Variant arrays cannot be compared");
    if (t1 <= varNull || t2 <= varNull)
        return t1 == t2 ? std::partial_ordering::equivalent : std::partial_ordering::unordered;
    if (IsInterfaceType(t1) || IsInterfaceType(t2)) {
        const bool same = t1 == t2 && V1.AsInterface() == V2.AsInterface();
        return same ? std::partial_ordering::equivalent : std::partial_ordering::unordered;
    }
    if (t1 == varClsID || t2 == varClsID)
        return Order(V1.AsGuid(), V2.AsGuid());
    if (IsStringType(t1) && IsStringType(t2))
        return Order(V1.AsString(), V2.AsString());
    // A Boolean against a string reads the string as a Boolean ("True", "False" or a number); true is -1.
    if ((t1 == varBoolean && IsStringType(t2)) || (IsStringType(t1) && t2 == varBoolean))
        return Order(V1.AsBoolean() ? -1 : 0, V2.AsBoolean() ? -1 : 0);
    return CompareNumbers(ToNumber(V1), ToNumber(V2));
}

bool VarSameValue(const TVariant& V1, const TVariant& V2) noexcept
{
    // Unordered results, NaN included, count as different, and any std::exception from the
    // comparison becomes false.
    try {
        return VarCompare(V1, V2) == std::partial_ordering::equivalent;
    } catch (const std::exception&) {
        return false;
    }
}

bool VariantsEqual(const TVariant& V1, const TVariant& V2) noexcept
{
    // Only the left side's type picks the path. For a non-array left side, an array on the right
    // makes VarCompare raise, which gives false.
    if (IsInterfaceType(V1.VarType()))
        return V1.VarType() == V2.VarType() && V1.AsInterface() == V2.AsInterface();
    if (!V1.IsArray())
        return VarSameValue(V1, V2);
    return V2.IsArray() && ArraysEqual(V1, V2);
}

bool ArraysEqual(const TVariant& A, const TVariant& B)
{
    // Low bounds are ignored, and elements recurse through VariantsEqual, so nested arrays compare
    // deeply.
    const auto& a = A.Elements();
    const auto& b = B.Elements();
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!VariantsEqual(a[i], b[i]))
            return false;
    return true;
}

// ---- streaming

int VariantSize(const TVariant& V)
{
    // Counts what WriteVariant appends. UTF-8 "€" is 3 bytes but one UTF-16 unit, so it counts 2
    // for UTF-16 types and 3 for 8-bit ones. Empty and null count 0.
    if (V.IsArray()) {
        int size = 0;
        for (const TVariant& e : V.Elements())
            size += VariantSize(e);
        return size;
    }
    if (IsUtf16StringType(V.VarType()))
        return static_cast<int>(2 * Utf8ToUtf16(V.AsString()).size());
    if (Is8BitStringType(V.VarType()))
        return static_cast<int>(V.AsString().size());
    return VarTypeSize(V.VarType());
}

int WriteVariant(const TVariant& V, std::vector<std::uint8_t>& Stream)
{
    // start marks where this value begins, so the catch cuts back to it. Each nested array write
    // trims its own part before the outer one trims the rest.
    const size_t start = Stream.size();
    try {
        if (V.IsArray()) {
            for (const TVariant& e : V.Elements())
                WriteVariant(e, Stream);
        } else if (IsUtf16StringType(V.VarType())) {
            for (const char16_t u : Utf8ToUtf16(V.AsString()))
                PutLE(Stream, static_cast<std::uint16_t>(u));
        } else if (Is8BitStringType(V.VarType())) {
            const std::string& s = V.AsString();
            Stream.insert(Stream.end(), s.begin(), s.end());
        } else if (VarTypeSize(V.VarType()) != 0) {
            WriteScalar(V, Stream);
        }
    } catch (...) {
        // A value that cannot be written leaves no partial record behind.
        Stream.resize(start);
        throw;
    }
    return static_cast<int>(Stream.size() - start);
}

void ReadVariant(TVariant& V, std::span<const std::uint8_t>& Stream, TVarType VarType, int Size)
{
    // base is the element type without flag bits. V is assigned only at the end of each branch and
    // Stream is narrowed last, so a throw reaches neither.
    const TVarType base = VarType & varTypeMask;
    if (Size < 0)
        throw Exception(Format("Invalid variant size (%d)", Size));
    if (VarType & (varArray | varVector)) {
        const int elementSize = VarTypeSize(base);
        if (elementSize == 0)
            RaiseUnsupported(base);
        // A size that is not whole elements, or runs past the stream, would desynchronise every record after.
        if (Size % elementSize != 0 || static_cast<size_t>(Size) > Stream.size())
            RaiseInvalidSize();
        // Size 12 of varSmallint elements gives 6 elements of 2 bytes; Size 5 was refused above.
        std::vector<TVariant> elements;
        elements.reserve(static_cast<size_t>(Size / elementSize));
        for (int at = 0; at < Size; at += elementSize)
            elements.push_back(ReadScalar(base, Stream.subspan(static_cast<size_t>(at), static_cast<size_t>(elementSize))));
        // The array is tagged with ReadBackType, so its type matches what each element reads back
        // as, which Array checks: varError elements come back in a varInteger array from index 0.
        V = TVariant::Array(ReadBackType(base), std::move(elements));
    } else if (IsStringType(VarType)) {
        if (static_cast<size_t>(Size) > Stream.size())
            RaiseInvalidSize();
        const auto bytes = Stream.first(static_cast<size_t>(Size));
        if (Is8BitStringType(VarType))
            V = TVariant::String(varString, std::string(bytes.begin(), bytes.end()));
        else
            V = TVariant::String(VarType == varLPWStr ? TVarType(varOleStr) : VarType, Utf16LEToUtf8(bytes.first(bytes.size() / 2 * 2)));
    } else {
        // Empty and null need Size 0, and types without a width raise from VarTypeSize before any
        // size is compared.
        if (Size != VarTypeSize(VarType))
            throw Exception(Format("Invalid variant size (%d)", Size));
        if (static_cast<size_t>(Size) > Stream.size())
            RaiseInvalidSize();
        V = ReadScalar(VarType, Stream.first(static_cast<size_t>(Size)));
    }
    Stream = Stream.subspan(static_cast<size_t>(Size));
}
