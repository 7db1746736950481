/*
 * Turns an effect's text into a TGfxEffectSource and keeps a parsed effect's current technique and
 * parameters. ParseEffect runs TEffectReader::File over the top file, and Include runs it again
 * for each included file. Each file is size-checked, its comments are masked and its statement
 * complexity is checked. Its technique and sampler_state blocks are read by TTechniqueReader and
 * blanked, and its remaining lines are copied out under #line directives whose source numbers
 * index FSource.Files. Once every file is in, the pixel functions named by the passes are looked
 * up in the joined code. TGfxEffect holds that source read-only, with FLock guarding only the
 * technique index and the parameter map.
 */
#include "Platform.Gfx.Effect.h"

#include "System.Format.h"
#include "System.SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace {

// Counts include levels below the top file: files at depths 0 to 15 may include, and one at depth
// 16 may not.
constexpr int MaxIncludeDepth = 16;
// The shader compiler recurses over an expression's operators and nesting: a statement past these would
// overflow its stack and take the program with it.
constexpr int MaxStatementOperators = 2000, MaxNesting = 64;

// The cast keeps a negative char from reaching std::isalnum, whose argument must fit in an
// unsigned char.
bool IdentifierChar(char C)
{
    return std::isalnum(static_cast<unsigned char>(C)) || C == '_';
}

// The text with its comments turned to spaces, newlines kept: what the technique reader looks at.
std::string WithoutComments(const std::string& Text)
{
    std::string masked = Text;
    for (std::size_t i = 0; i < masked.size(); ++i) {
        // A line comment is blanked up to its newline, which is kept; the outer loop's ++i then
        // steps over that newline.
        if (masked.compare(i, 2, "//") == 0) {
            while (i < masked.size() && masked[i] != '\n')
                masked[i++] = ' ';
        } else if (masked.compare(i, 2, "/*") == 0) {
            const std::size_t end = masked.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? masked.size() : end + 2;
            for (; i < stop; ++i)
                if (masked[i] != '\n')
                    masked[i] = ' ';
            --i;
        }
    }
    return masked;
}

// Reads the technique blocks of one file's text.
class TTechniqueReader {
public:
    // Both strings are held by reference: the masked text must outlive the reader, and
    // TakeTechniques keeps blanking it while the reader goes on to later blocks.
    TTechniqueReader(const std::string& Masked, const std::string& FileName) : FText(Masked), FFile(FileName) {}

    // The block that starts at the keyword At, read up to its closing brace; Next is where it ends.
    TGfxEffectTechnique Read(std::size_t At, std::size_t& Next)
    {
        // At points at the keyword itself, so reading starts just past it; Identifier then skips
        // the spaces before the name.
        FAt = At + std::string("technique").size();
        TGfxEffectTechnique technique;
        technique.Name = Identifier("a technique's name");
        Expect('{');
        // Any statement inside the braces other than a pass fails, and reaching the end of the
        // text before '}' fails in Peek.
        while (!Peek('}')) {
            if (Identifier("\"pass\"") != "pass")
                Fail("\"pass\" expected");
            technique.Passes.push_back(Pass());
        }
        Expect('}');
        if (technique.Passes.empty())
            Fail(Format("technique \"%s\" has no pass", technique.Name));
        // Next is one past the closing brace, so the caller blanks the whole block from the
        // keyword onward.
        Next = FAt;
        return technique;
    }

    // The sampler_state block at At.
    TGfxEffectSampler ReadSampler(std::size_t At, std::size_t& Next)
    {
        FAt = At + std::string("sampler_state").size();
        TGfxEffectSampler sampler;
        sampler.Name = Identifier("a sampler's name");
        // A state given more than once takes its last value, and a state left out keeps
        // TGfxEffectSampler's default.
        States("a sampler state", [&](const std::string& State, const std::string& Value) {
            const auto choose = [&](const char* False, const char* True) {
                // Returns whether Value is the second spelling: "Address = Wrap" gives true and
                // "Clamp" gives false. Any other value fails.
                if (Value != False && Value != True)
                    Fail(Format("%s is %s or %s, not \"%s\"", State, False, True, Value));
                return Value == True;
            };
            if (State == "MinFilter")
                sampler.MinLinear = choose("Point", "Linear");
            else if (State == "MagFilter")
                sampler.MagLinear = choose("Point", "Linear");
            else if (State == "Address")
                sampler.Wrap = choose("Clamp", "Wrap");
            else
                Fail(Format("unknown sampler state \"%s\"", State));
        });
        Next = FAt;
        return sampler;
    }

private:
    TGfxEffectPass Pass()
    {
        TGfxEffectPass pass;
        pass.Name = Identifier("a pass's name");
        // PixelShader accepts any identifier here; whether a function of that name exists is
        // checked by CheckPixelFunctions once the whole effect is read.
        States("a pass state", [&](const std::string& State, const std::string& Value) {
            if (State == "PixelShader")
                pass.PixelShader = Value;
            else if (State == "ZEnable" && (Value == "true" || Value == "false"))
                pass.ZEnable = Value == "true";
            else if (State == "ZEnable")
                Fail(Format("ZEnable is true or false, not \"%s\"", Value));
            else
                Fail(Format("unknown pass state \"%s\"", State));
        });
        if (pass.PixelShader.empty())
            Fail(Format("pass \"%s\" names no PixelShader", pass.Name));
        return pass;
    }

    // "{ State = Value; ... }", each statement handed to Take.
    template <class TTake>
    void States(const char* What, TTake Take)
    {
        Expect('{');
        while (!Peek('}')) {
            // Values are read as identifiers too, so "Linear" or "true" is read whole, while "1.0"
            // stops at the dot and then fails at Expect(';').
            const std::string state = Identifier(What);
            Expect('=');
            const std::string value = Identifier("a value");
            Expect(';');
            Take(state, value);
        }
        Expect('}');
    }

    void SkipSpaces()
    {
        while (FAt < FText.size() && std::isspace(static_cast<unsigned char>(FText[FAt])))
            ++FAt;
    }
    bool Peek(char C)
    {
        SkipSpaces();
        // Peek is the only place the reader meets the end of the text, and it can only meet it
        // inside an unclosed block.
        if (FAt >= FText.size())
            Fail("a technique or sampler_state block is not closed");
        return FText[FAt] == C;
    }
    void Expect(char C)
    {
        if (!Peek(C))
            Fail(Format("'%s' expected", std::string(1, C)));
        ++FAt;
    }
    std::string Identifier(const char* What)
    {
        SkipSpaces();
        const std::size_t start = FAt;
        while (FAt < FText.size() && (std::isalnum(static_cast<unsigned char>(FText[FAt])) || FText[FAt] == '_'))
            ++FAt;
        if (FAt == start)
            Fail(Format("%s expected", What));
        return FText.substr(start, FAt - start);
    }
    [[noreturn]] void Fail(const std::string& Message) const
    {
        // The line number is one plus the newlines before FAt. The masked text keeps every
        // newline, so this matches the file's own line; FAt is capped at the text's end.
        const long line = 1 + std::count(FText.begin(), FText.begin() + static_cast<long>(std::min(FAt, FText.size())), '\n');
        throw EGfxEffectError(Format("%s(%d): %s", FFile, static_cast<int>(line), Message));
    }

    const std::string& FText;
    const std::string& FFile;
    std::size_t FAt = 0;
};

// The file an #include line names; nullopt for any other line. Read by hand: a regular expression
// recurses once a character, and a long line would overflow the stack.
std::optional<std::string> IncludeOf(std::string_view Line)
{
    const auto skipSpaces = [&] {
        while (!Line.empty() && std::isspace(static_cast<unsigned char>(Line.front())))
            Line.remove_prefix(1);
    };
    skipSpaces();
    if (!Line.starts_with('#'))
        return std::nullopt;
    Line.remove_prefix(1);
    skipSpaces();
    // "include" must end as a word, so "#includes" or "#include_x" is not an include and passes
    // through as code.
    if (!Line.starts_with("include") || (Line.size() > 7 && IdentifierChar(Line[7])))
        return std::nullopt;
    Line.remove_prefix(7);
    skipSpaces();
    // Only a name in double quotes is accepted: "#include <a>" or an unclosed quote throws. For
    // example, '  # include "A.fx"' yields A.fx.
    const std::size_t close = Line.starts_with('"') ? Line.find('"', 1) : std::string_view::npos;
    if (close == std::string_view::npos)
        throw EGfxEffectError("#include takes a file name in double quotes");
    const std::string name(Line.substr(1, close - 1));
    Line.remove_prefix(close + 1);
    skipSpaces();
    // Anything after the closing quote, or an empty name as in #include "", throws.
    if (!Line.empty() || name.empty())
        throw EGfxEffectError("#include takes one file name in double quotes");
    return name;
}

// Refuses a statement too long or too deeply nested for the shader compiler.
void CheckComplexity(const std::string& Masked, const std::string& FileName)
{
    // operators counts operator characters since the last ';', '{' or '}', so "a = b + c * d;"
    // reaches 3 before ';' resets it, and "==" counts as two. nesting is the combined running
    // depth of '(' and '['. Comments are already blanked, so their text counts as neither.
    int operators = 0, nesting = 0, line = 1;
    for (const char c : Masked) {
        if (c == '\n')
            ++line;
        if (c == ';' || c == '{' || c == '}')
            operators = 0;
        else if (std::strchr("+-*/%<>=&|^!?:,", c))
            ++operators;
        nesting += c == '(' || c == '[' ? 1 : c == ')' || c == ']' ? -1 : 0;
        if (operators > MaxStatementOperators)
            throw EGfxEffectError(Format("%s(%d): a statement of more than %d operators", FileName, line, MaxStatementOperators));
        if (nesting > MaxNesting)
            throw EGfxEffectError(Format("%s(%d): brackets nested more than %d deep", FileName, line, MaxNesting));
    }
}

// Each pass's pixel function must be defined: "Name (" somewhere in the code.
void CheckPixelFunctions(const TGfxEffectSource& Source)
{
    // Code is searched after the technique blocks are blanked, so a pass's own "PixelShader =
    // Halo" statement can never be the match.
    for (const TGfxEffectTechnique& technique : Source.Techniques)
        for (const TGfxEffectPass& pass : technique.Passes) {
            bool found = false;
            for (std::size_t at = Source.Code.find(pass.PixelShader); at != std::string::npos && !found;
                 at = Source.Code.find(pass.PixelShader, at + 1)) {
                const std::size_t end = at + pass.PixelShader.size();
                // A match that follows an identifier character is part of a longer name, such as
                // Halo inside "MyHalo", and is skipped.
                if (at > 0 && IdentifierChar(Source.Code[at - 1]))
                    continue;
                const std::size_t open = Source.Code.find_first_not_of(" \t\r\n", end);
                // The name must be followed, after any whitespace, by '(': "Halo (uv)" counts, but
                // "HaloX(" stops at X and does not. The first match that qualifies ends the
                // search.
                found = open != std::string::npos && Source.Code[open] == '(';
            }
            if (!found)
                throw EGfxEffectError(Format("technique \"%s\", pass \"%s\": no function \"%s\" in the effect", technique.Name,
                                             pass.Name, pass.PixelShader));
        }
}

class TEffectReader {
public:
    explicit TEffectReader(const TGfxEffectIncluder& Includer) : FIncluder(Includer) {}

    // One file: its techniques taken out, its includes put in. Returns its code.
    std::string File(const std::string& Text, const std::string& FileName, int Depth)
    {
        // The limit applies to each file on its own, so the joined code with its includes can be
        // larger.
        if (Text.size() > GfxMaxEffectSize)
            throw EGfxEffectError(Format("%s: larger than %d bytes", FileName, static_cast<int>(GfxMaxEffectSize)));
        if (Text.find('\0') != std::string::npos)
            throw EGfxEffectError(Format("%s: a NUL byte: no effect text", FileName));
        // The source number is the file's index in Files, taken before it is added: the top file
        // is 0 and the first include is 1.
        const int number = static_cast<int>(FSource.Files.size());
        FSource.Files.push_back(FileName);
        std::string masked = WithoutComments(Text);
        CheckComplexity(masked, FileName);
        // Techniques are taken out before the lines are scanned, so an #include inside a technique
        // block is never followed.
        const std::string code = TakeTechniques(Text, masked, FileName);
        std::string out = Format("#line 1 %d\n", number);
        std::size_t at = 0;
        for (int n = 1; at < code.size(); ++n) {
            // A last line without a newline ends at the text's size; at then moves past the end
            // and the loop stops.
            const std::size_t end = std::min(code.find('\n', at), code.size());
            std::optional<std::string> name;
            try {
                // Includes are looked for in the masked text, so an #include inside a comment is
                // ignored, while the line copied out comes from code with its comments.
                name = IncludeOf(std::string_view(masked).substr(at, end - at));
            } catch (const EGfxEffectError& e) {
                // IncludeOf knows neither the file nor the line, so its error is thrown again with
                // both added.
                throw EGfxEffectError(Format("%s(%d): %s", FileName, n, std::string(e.what())));
            }
            if (!name) {
                out.append(code, at, end - at).append("\n");
            } else {
                Include(*name, FileName, n, Depth, out);
                out += Format("#line %d %d\n", n + 1, number);
            }
            at = end + 1;
        }
        return out;
    }

    TGfxEffectSource FSource;

private:
    void Include(const std::string& Name, const std::string& FileName, int Line, int Depth, std::string& Out)
    {
        // Each file once: an effect that includes itself, or two that include each other, end.
        if (std::any_of(FSource.Files.begin(), FSource.Files.end(), [&](const std::string& F) { return SameText(F, Name); }))
            return;
        // Depth is that of the including file, so this test runs only for names not read before.
        if (Depth >= MaxIncludeDepth)
            throw EGfxEffectError(Format("%s(%d): includes nested too deep at \"%s\"", FileName, Line, Name));
        // An empty includer acts like one that finds nothing, so any #include then fails here.
        const std::optional<std::string> included = FIncluder ? FIncluder(Name) : std::nullopt;
        if (!included)
            throw EGfxEffectError(Format("%s(%d): cannot include \"%s\"", FileName, Line, Name));
        // The included file is read to its end, its techniques and samplers going into FSource,
        // before the including file's remaining lines are copied.
        Out += File(*included, Name, Depth + 1);
    }

    // Every technique and sampler block read and blanked in both texts, newlines kept: the compiler's line
    // numbers stay the file's.
    std::string TakeTechniques(const std::string& Text, std::string& Masked, const std::string& FileName)
    {
        // code and Masked keep equal lengths, since blanking only replaces characters with spaces,
        // so an index points to the same place in both.
        std::string code = Text;
        TTechniqueReader reader(Masked, FileName);
        std::size_t at = 0;
        // Words are stepped over whole, so the keywords are found only as complete words;
        // "mytechnique" is passed over as a single word.
        while (at < Masked.size()) {
            if (!IdentifierChar(Masked[at])) {
                ++at;
                continue;
            }
            std::size_t end = at;
            while (end < Masked.size() && IdentifierChar(Masked[end]))
                ++end;
            const std::string_view word = std::string_view(Masked).substr(at, end - at);
            if (word == "technique" || word == "sampler_state") {
                std::size_t next = end;
                if (word == "technique")
                    FSource.Techniques.push_back(reader.Read(at, next));
                else
                    FSource.Samplers.push_back(reader.ReadSampler(at, next));
                // Read already: blanking it in the masked text too keeps the include reader off it.
                for (std::size_t i = at; i < next; ++i)
                    if (code[i] != '\n')
                        code[i] = Masked[i] = ' ';
                // Scanning resumes after the block's closing brace.
                end = next;
            }
            at = end;
        }
        return code;
    }

    const TGfxEffectIncluder& FIncluder;
};

} // namespace

TGfxEffectSource ParseEffect(const std::string& Text, const std::string& FileName, const TGfxEffectIncluder& Includer)
{
    TEffectReader reader(Includer);
    reader.FSource.Code = reader.File(Text, FileName, 0);
    // The check covers the effect with all its includes, so a technique defined only in an
    // included file counts.
    if (reader.FSource.Techniques.empty())
        throw EGfxEffectError(FileName + ": no technique");
    // Runs only after everything is joined, so a pass may name a function defined in any file of
    // the effect.
    CheckPixelFunctions(reader.FSource);
    return std::move(reader.FSource);
}

// ---------------------------------------------------------------------------------------------------
// TGfxEffect

TGfxEffect::TGfxEffect(TGfxEffectSource Source, std::shared_ptr<TGfxGarbage> Garbage)
    : FSource(std::move(Source)), FGarbage(std::move(Garbage))
{
    // ParseEffect refuses this already; a source built any other way is refused here, because
    // Technique() and Passes() index Techniques by FTechnique, which starts at 0.
    if (FSource.Techniques.empty())
        throw EGfxEffectError("an effect without techniques");
    // One entry per technique, in the same order, left empty until the device compiles that
    // technique.
    FPrograms.resize(FSource.Techniques.size());
}

TGfxEffect::~TGfxEffect()
{
    // The programs belong to the render thread's context: they go to its garbage.
    for (const TTechniquePrograms& technique : FPrograms)
        for (const TProgram& program : technique.Passes)
            FGarbage->Retire({GfxGarbageProgram, {program.Name, 0, 0}, technique.Generation});
}

HRESULT TGfxEffect::SetTechnique(const std::string& Name)
{
    // The search runs without the lock because FSource is const; only FTechnique is shared between
    // threads.
    const auto it = std::find_if(FSource.Techniques.begin(), FSource.Techniques.end(),
                                 [&](const TGfxEffectTechnique& T) { return T.Name == Name; });
    if (it == FSource.Techniques.end())
        return E_INVALIDARG;
    const std::lock_guard lock(FLock);
    FTechnique = static_cast<std::size_t>(it - FSource.Techniques.begin());
    return S_OK;
}

std::string TGfxEffect::Technique() const
{
    return FSource.Techniques[TechniqueIndex()].Name;
}

std::vector<TGfxEffectPass> TGfxEffect::Passes() const
{
    // Returns a copy, so the caller keeps these passes even if another thread switches technique
    // meanwhile.
    return FSource.Techniques[TechniqueIndex()].Passes;
}

std::size_t TGfxEffect::TechniqueIndex() const
{
    const std::lock_guard lock(FLock);
    return FTechnique;
}

void TGfxEffect::SetFloat(const std::string& Name, float Value)
{
    // The value goes into element 0 of a 16-float array, and the other fifteen elements are zero.
    SetMatrix(Name, {Value});
}

void TGfxEffect::SetVector(const std::string& Name, const std::array<float, 4>& Value)
{
    // Elements 0 to 3 take the vector, and 4 to 15 are zero.
    SetMatrix(Name, {Value[0], Value[1], Value[2], Value[3]});
}

void TGfxEffect::SetMatrix(const std::string& Name, const std::array<float, 16>& Value)
{
    const std::lock_guard lock(FLock);
    // Any later Set of either kind replaces the earlier value of that name, whether matrix or
    // texture.
    FParameters[Name] = Value;
}

void TGfxEffect::SetTexture(const std::string& Name, std::shared_ptr<TGfxTexture> Texture)
{
    // old is declared before lock, so it is destroyed after lock has released FLock; if it holds
    // the texture's last reference, that reference is dropped with FLock free.
    std::optional<TValue> old;   // a texture let go outside the lock
    const std::lock_guard lock(FLock);
    if (const auto it = FParameters.find(Name); it != FParameters.end())
        old = std::move(it->second);
    FParameters[Name] = std::move(Texture);
}

std::optional<TGfxEffect::TValue> TGfxEffect::Parameter(const std::string& Name) const
{
    const std::lock_guard lock(FLock);
    const auto it = FParameters.find(Name);
    return it == FParameters.end() ? std::nullopt : std::optional<TValue>(it->second);
}

std::map<std::string, TGfxEffect::TValue> TGfxEffect::ParametersCopy() const
{
    const std::lock_guard lock(FLock);
    return FParameters;
}

TGfxEffectSampler TGfxEffect::SamplerOf(const std::string& Name) const
{
    for (const TGfxEffectSampler& sampler : FSource.Samplers)
        if (sampler.Name == Name)
            return sampler;
    // A texture with no sampler_state gets the defaults under its own name: linear minification,
    // point magnification and clamped addressing.
    return {Name};
}
