#pragma once
// Delphi-style Format: "%" [index ":"] ["-"] [width] ["." precision] type, with the types
// d u x e f g n m p s. Each conversion is checked against its argument's kind and then printed by
// fmt::sprintf; what Delphi formats print differently from C is translated here: %x is upper-case,
// %p is 16 upper-case hex digits, %f and %n default to 2 decimals, %e and %g to 15 significant digits
// with a three-digit exponent, and every decimal point is the settings' decimal separator.
// A format whose arguments do not fit raises EConvertError, so that callers such as the log can fall back.

#include <concepts>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

// The format settings of one locale, read from the C library's locale data without touching the
// process's global locale.
class TFormatSettings {
public:
    std::string DecimalSeparator = ".";
    std::string ThousandSeparator = ",";
    std::string ShortDateFormat = "%m/%d/%y";   // strftime pattern
    std::string LongTimeFormat = "%H:%M:%S";    // strftime pattern

    // The settings of a locale ("" is the user's locale from LC_ALL, LC_* and LANG); the "C" settings
    // when that locale is not installed.
    static TFormatSettings Create(const std::string& LocaleName = "");

    // The process-wide copy of the user's settings, made on first use.
    static const TFormatSettings& Default();

    std::string FormatShortDate(const std::tm& Time) const { return FormatTm(ShortDateFormat, Time); }
    std::string FormatLongTime(const std::tm& Time) const { return FormatTm(LongTimeFormat, Time); }

private:
    std::string FormatTm(const std::string& Pattern, const std::tm& Time) const;
    std::shared_ptr<void> FLocale;   // the locale_t the patterns belong to, for names of days and months
};

// One argument of Format, of any kind the conversions accept. Strings are viewed, not copied:
// a TVarRec lives only as long as the call it is passed to.
class TVarRec {
public:
    enum class Kind { Integer, Unsigned, Float, String, Pointer };

    template <class T>
        requires std::integral<T>
    TVarRec(T Value) noexcept : FBytes(sizeof(T))
    {
        if constexpr (std::is_same_v<T, char>) {
            FKind = Kind::String;
            FChar = Value;
            FString = std::string_view(&FChar, 1);
        } else if constexpr (std::is_signed_v<T>) {
            FKind = Kind::Integer;
            FInteger = Value;
        } else {
            FKind = Kind::Unsigned;
            FUnsigned = Value;
        }
    }
    template <class T>
        requires std::is_enum_v<T>
    TVarRec(T Value) noexcept : TVarRec(static_cast<std::underlying_type_t<T>>(Value))
    {
    }
    template <class T>
        requires std::floating_point<T>
    TVarRec(T Value) noexcept : FKind(Kind::Float), FFloat(static_cast<double>(Value))
    {
    }
    TVarRec(const char* Value) noexcept : FKind(Kind::String), FString(Value ? Value : "") {}
    TVarRec(std::string_view Value) noexcept : FKind(Kind::String), FString(Value) {}
    TVarRec(const std::string& Value) noexcept : FKind(Kind::String), FString(Value) {}
    TVarRec(const void* Value) noexcept : FKind(Kind::Pointer), FPointer(Value) {}
    TVarRec(std::nullptr_t) noexcept : FKind(Kind::Pointer), FPointer(nullptr) {}

    TVarRec(const TVarRec& Other) noexcept { *this = Other; }
    TVarRec& operator=(const TVarRec& Other) noexcept;

    Kind GetKind() const noexcept { return FKind; }
    std::int64_t AsInteger() const noexcept { return FInteger; }
    std::uint64_t AsUnsigned() const noexcept { return FUnsigned; }
    // The value's bits as an unsigned number of its own width (-1 of an int is FFFFFFFF).
    std::uint64_t AsBits() const noexcept;
    double AsFloat() const noexcept { return FFloat; }
    std::string_view AsString() const noexcept { return FString; }
    const void* AsPointer() const noexcept { return FPointer; }

private:
    Kind FKind = Kind::Integer;
    unsigned FBytes = 8;
    std::int64_t FInteger = 0;
    std::uint64_t FUnsigned = 0;
    double FFloat = 0;
    std::string_view FString;
    const void* FPointer = nullptr;
    char FChar = 0;
};

std::string FormatV(std::string_view Fmt, std::span<const TVarRec> Args, const TFormatSettings& Settings);

template <class... Args>
std::string Format(const TFormatSettings& Settings, std::string_view Fmt, const Args&... args)
{
    const TVarRec recs[sizeof...(Args) + 1] = {TVarRec(args)..., TVarRec(0)};
    return FormatV(Fmt, std::span<const TVarRec>(recs, sizeof...(Args)), Settings);
}

template <class... Args>
std::string Format(std::string_view Fmt, const Args&... args)
{
    return Format(TFormatSettings::Default(), Fmt, args...);
}
