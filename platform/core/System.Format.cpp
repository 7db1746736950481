/*
 * Implements Format and the locale settings it reads. FormatV runs one TFormatter per call, which
 * walks the format once and copies literal text. For each conversion it parses index, flags, width
 * and precision, takes an argument, checks the argument's kind and prints it through fmt::sprintf
 * with a printf spec built from the parsed fields. Float output is then rewritten: the exponent is
 * widened, digits are grouped and the point becomes the settings' decimal separator.
 * TFormatSettings holds a locale_t that its copies share, used by strftime_l for dates and times.
 */
#include "System.Format.h"

#include "System.SysUtils.h"

#include <fmt/printf.h>

#include <langinfo.h>
#include <locale.h>

#include <optional>

// Also serves the copy constructor, which default-initializes every field and then assigns. All
// fields are copied whatever the kind, and the kind alone decides which field is read.
TVarRec& TVarRec::operator=(const TVarRec& Other) noexcept
{
    FKind = Other.FKind;
    FBytes = Other.FBytes;
    FInteger = Other.FInteger;
    FUnsigned = Other.FUnsigned;
    FFloat = Other.FFloat;
    FPointer = Other.FPointer;
    FChar = Other.FChar;
    // A character views its own copy, never the source's.
    FString = Other.FString.data() == &Other.FChar ? std::string_view(&FChar, 1) : Other.FString;
    return *this;
}

// Masks a signed value to its own width. For a short of -2, FBytes is 2, the mask is FFFF and the
// result is 65534. Eight-byte values and other kinds return early, which also keeps the shift
// below 64 bits.
std::uint64_t TVarRec::AsBits() const noexcept
{
    if (FKind != Kind::Integer || FBytes >= 8)
        return FKind == Kind::Integer ? static_cast<std::uint64_t>(FInteger) : FUnsigned;
    return static_cast<std::uint64_t>(FInteger) & ((std::uint64_t(1) << (8 * FBytes)) - 1);
}

// ---------------------------------------------------------------------------------------------------
// Format settings

TFormatSettings TFormatSettings::Create(const std::string& LocaleName)
{
    // The defaults are what is returned if not even the "C" locale can be made.
    TFormatSettings s;
    locale_t loc = newlocale(LC_ALL_MASK, LocaleName.c_str(), nullptr);
    if (!loc)
        loc = newlocale(LC_ALL_MASK, "C", nullptr);
    if (!loc)
        return s;
    // Copies of these settings share this one locale_t, which is freed with the last copy.
    s.FLocale = std::shared_ptr<void>(loc, [](void* l) { freelocale(static_cast<locale_t>(l)); });
    auto text = [loc](nl_item Item, const char* Fallback) {
        const char* v = nl_langinfo_l(Item, loc);
        return std::string(v && *v ? v : Fallback);
    };
    s.DecimalSeparator = text(RADIXCHAR, ".");
    s.ThousandSeparator = nl_langinfo_l(THOUSEP, loc);   // empty in locales that group nothing
    s.ShortDateFormat = text(D_FMT, "%m/%d/%y");
    s.LongTimeFormat = text(T_FMT, "%H:%M:%S");
    return s;
}

const TFormatSettings& TFormatSettings::Default()
{
    // Made once, on the first call, from the environment as it is then; later changes of LANG or
    // LC_* do not reach it.
    static const TFormatSettings settings = Create("");
    return settings;
}

std::string TFormatSettings::FormatTm(const std::string& Pattern, const std::tm& Time) const
{
    char buffer[256];
    // Uses the settings' locale when there is one, else the process's global locale. strftime
    // returns 0 when the text does not fit 256 bytes, and that gives an empty string.
    const size_t n = FLocale ? strftime_l(buffer, sizeof buffer, Pattern.c_str(), &Time, static_cast<locale_t>(FLocale.get()))
                             : strftime(buffer, sizeof buffer, Pattern.c_str(), &Time);
    return std::string(buffer, n);
}

// ---------------------------------------------------------------------------------------------------
// Format

namespace {

// One parsed conversion; -1 in Width or Precision means none was given.
struct TConversion {
    std::string_view Text;   // the whole specifier, for error messages
    bool LeftJustify = false;
    int Width = -1;
    int Precision = -1;
    char Type = 0;           // lower case
};

[[noreturn]] void InvalidFormat(std::string_view Conversion)
{
    throw EConvertError("Format '" + std::string(Conversion) + "' invalid or incompatible with argument");
}

[[noreturn]] void ArgumentMissing(std::string_view Conversion)
{
    throw EConvertError("No argument for format '" + std::string(Conversion) + "'");
}

class TFormatter {
public:
    TFormatter(std::string_view Fmt, std::span<const TVarRec> Args, const TFormatSettings& Settings)
        : FFmt(Fmt), FArgs(Args), FSettings(Settings)
    {
    }

    // Turns "%%" into one '%' and lets FormatOne consume each other conversion and return where
    // the text resumes. A lone '%' at the end raises, because no type follows it.
    std::string Run()
    {
        std::string out;
        out.reserve(FFmt.size() + 16 * FArgs.size());
        size_t i = 0;
        while (i < FFmt.size()) {
            const size_t pct = FFmt.find('%', i);
            out.append(FFmt.substr(i, pct == std::string_view::npos ? std::string_view::npos : pct - i));
            if (pct == std::string_view::npos)
                break;
            if (pct + 1 < FFmt.size() && FFmt[pct + 1] == '%') {
                out += '%';
                i = pct + 2;
                continue;
            }
            i = FormatOne(pct, out);
        }
        return out;
    }

private:
    std::string_view FFmt;
    std::span<const TVarRec> FArgs;
    const TFormatSettings& FSettings;
    // Index of the argument the next conversion or "*" takes; an explicit index resets it.
    size_t FNext = 0;

    const TVarRec& NextArg(std::string_view Conversion)
    {
        if (FNext >= FArgs.size())
            ArgumentMissing(Conversion);
        return FArgs[FNext++];
    }

    // A number or "*" (taken from the arguments); nullopt when neither stands at Pos.
    std::optional<int> ReadNumber(size_t& Pos, size_t Start)
    {
        // A "*" consumes an argument ahead of the one the conversion prints. That argument must be
        // integral, and a value below 0 or above 100000 becomes 0.
        if (Pos < FFmt.size() && FFmt[Pos] == '*') {
            ++Pos;
            const TVarRec& a = NextArg(FFmt.substr(Start, Pos - Start));
            if (a.GetKind() != TVarRec::Kind::Integer && a.GetKind() != TVarRec::Kind::Unsigned)
                InvalidFormat(FFmt.substr(Start, Pos - Start));
            const auto v = a.GetKind() == TVarRec::Kind::Integer ? a.AsInteger() : static_cast<std::int64_t>(a.AsUnsigned());
            return v < 0 || v > 100000 ? 0 : static_cast<int>(v);
        }
        if (Pos >= FFmt.size() || FFmt[Pos] < '0' || FFmt[Pos] > '9')
            return std::nullopt;
        std::int64_t v = 0;
        // Typed digits above 100000 raise instead, which keeps the accumulator from overflowing.
        while (Pos < FFmt.size() && FFmt[Pos] >= '0' && FFmt[Pos] <= '9') {
            v = v * 10 + (FFmt[Pos++] - '0');
            if (v > 100000)
                InvalidFormat(FFmt.substr(Start, Pos - Start));
        }
        return static_cast<int>(v);
    }

    // For "%2:-8.3f" it sets FNext to 2, left-justifies with width 8 and precision 3, and prints
    // argument 2, so the next conversion takes argument 3.
    size_t FormatOne(size_t Start, std::string& Out)
    {
        size_t p = Start + 1;
        TConversion conversion;
        std::optional<int> first = ReadNumber(p, Start);
        if (first && p < FFmt.size() && FFmt[p] == ':') {
            // An index: later conversions continue from the argument after it.
            FNext = static_cast<size_t>(*first);
            ++p;
            first.reset();
        }
        // A '-' is looked for only when no number is pending: at the start, or after an index.
        if (!first && p < FFmt.size() && FFmt[p] == '-') {
            conversion.LeftJustify = true;
            ++p;
        }
        if (!first)
            first = ReadNumber(p, Start);
        conversion.Width = first.value_or(-1);
        if (p < FFmt.size() && FFmt[p] == '.') {
            ++p;
            conversion.Precision = ReadNumber(p, Start).value_or(0);
        }
        if (p >= FFmt.size())
            InvalidFormat(FFmt.substr(Start));
        // Setting bit 0x20 folds an upper-case type letter to lower case, so "%D" works as "%d".
        conversion.Type = static_cast<char>(FFmt[p] | 0x20);
        conversion.Text = FFmt.substr(Start, p + 1 - Start);
        Out += Convert(conversion, NextArg(conversion.Text));
        return p + 1;
    }

    // Builds the printf prefix, such as "%-8.3". Floats and pointers leave out the precision,
    // because it has already shaped their digits, and on %s it would cut the text.
    static std::string Flags(const TConversion& Conversion, bool WithPrecision)
    {
        std::string f = "%";
        if (Conversion.LeftJustify)
            f += '-';
        if (Conversion.Width >= 0)
            f += std::to_string(Conversion.Width);
        if (WithPrecision && Conversion.Precision >= 0)
            f += "." + std::to_string(Conversion.Precision);
        return f;
    }

    std::string Convert(const TConversion& Conversion, const TVarRec& Arg) const
    {
        using K = TVarRec::Kind;
        const K kind = Arg.GetKind();
        const bool integral = kind == K::Integer || kind == K::Unsigned;
        switch (Conversion.Type) {
        // %u and %x go through AsBits, so an int of -1 prints as 4294967295 or FFFFFFFF, while %d
        // keeps the argument's own signedness.
        case 'd':
            if (!integral)
                InvalidFormat(Conversion.Text);
            return kind == K::Integer ? fmt::sprintf(Flags(Conversion, true) + "lld", static_cast<long long>(Arg.AsInteger()))
                                      : fmt::sprintf(Flags(Conversion, true) + "llu", static_cast<unsigned long long>(Arg.AsUnsigned()));
        case 'u':
            if (!integral)
                InvalidFormat(Conversion.Text);
            return fmt::sprintf(Flags(Conversion, true) + "llu", static_cast<unsigned long long>(Arg.AsBits()));
        case 'x':
            if (!integral)
                InvalidFormat(Conversion.Text);
            return fmt::sprintf(Flags(Conversion, true) + "llX", static_cast<unsigned long long>(Arg.AsBits()));
        // The pointer becomes 16 hex digits first and is then padded as a string, so width and '-'
        // apply to the whole.
        case 'p':
            if (kind != K::Pointer)
                InvalidFormat(Conversion.Text);
            return fmt::sprintf(Flags(Conversion, false) + "s",
                                fmt::sprintf("%016llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(Arg.AsPointer()))));
        case 's':
            if (kind != K::String)
                InvalidFormat(Conversion.Text);
            return fmt::sprintf(Flags(Conversion, true) + "s", Arg.AsString());
        // An integer given to a float type raises rather than being converted.
        case 'f':
        case 'e':
        case 'g':
        case 'n':
        case 'm':
            if (kind != K::Float)
                InvalidFormat(Conversion.Text);
            return ConvertFloat(Conversion, Arg.AsFloat());
        default:
            InvalidFormat(Conversion.Text);
        }
    }

    // For e and g, precision counts significant digits (default 15, at least 1); for f, n and m it
    // counts decimals (default 2). %E takes decimals, hence the minus 1: precision 4 of 12345.678
    // asks for "%.3E" and gives "1.235E+04", then "1.235E+004". The result is split at '.', the
    // integer part is grouped for n and m, and the rest is rejoined after the decimal separator.
    std::string ConvertFloat(const TConversion& Conversion, double Value) const
    {
        std::string digits;
        switch (Conversion.Type) {
        case 'e':
            digits = ThreeDigitExponent(fmt::sprintf("%.*E", std::max(Conversion.Precision < 0 ? 15 : Conversion.Precision, 1) - 1, Value));
            break;
        case 'g':
            digits = ThreeDigitExponent(fmt::sprintf("%.*G", Conversion.Precision < 0 ? 15 : std::max(Conversion.Precision, 1), Value));
            break;
        case 'f':
            digits = fmt::sprintf("%.*f", Conversion.Precision < 0 ? 2 : Conversion.Precision, Value);
            break;
        // m prints exactly as n.
        default:   // n, m: fixed with thousand separators
            digits = fmt::sprintf("%.*f", Conversion.Precision < 0 ? 2 : Conversion.Precision, Value);
            break;
        }
        const size_t dot = digits.find('.');
        std::string whole = digits.substr(0, dot);
        if (Conversion.Type == 'n' || Conversion.Type == 'm')
            whole = GroupThousands(whole);
        if (dot != std::string::npos)
            whole += FSettings.DecimalSeparator + digits.substr(dot + 1);
        return fmt::sprintf(Flags(Conversion, false) + "s", whole);
    }

    // "1.5E+20" -> "1.5E+020": Delphi writes at least three exponent digits.
    static std::string ThreeDigitExponent(std::string Text)
    {
        const size_t e = Text.find('E');
        if (e == std::string::npos || e + 2 > Text.size())
            return Text;
        const size_t digits = Text.size() - (e + 2);
        if (digits < 3)
            Text.insert(e + 2, 3 - digits, '0');
        return Text;
    }

    // Groups the digit run after an optional '-' from the right. Inserting at i - 3 leaves
    // everything to its left in place, so i stays valid. For "-1234567", i = 8 inserts at 5 and i
    // = 5 inserts at 2, giving "-1,234,567".
    std::string GroupThousands(std::string Text) const
    {
        if (FSettings.ThousandSeparator.empty())
            return Text;
        const size_t begin = (!Text.empty() && Text[0] == '-') ? 1 : 0;
        const size_t end = Text.find_first_not_of("0123456789", begin);
        for (size_t i = end == std::string::npos ? Text.size() : end; i > begin + 3; i -= 3)
            Text.insert(i - 3, FSettings.ThousandSeparator);
        return Text;
    }
};

} // namespace

// A printf spec that fmt rejects is reported as EConvertError naming the whole format.
std::string FormatV(std::string_view Fmt, std::span<const TVarRec> Args, const TFormatSettings& Settings)
{
    try {
        return TFormatter(Fmt, Args, Settings).Run();
    } catch (const fmt::format_error&) {
        InvalidFormat(Fmt);
    }
}
