/*
 * Finds font files through fontconfig, rasterises their glyphs with FreeType into texture pages on
 * demand, and draws text as textured quads. TGfxFontLibrary resolves a TGfxFontDesc to a face
 * file, falling back to its monospaced face. It shares a TGfxGlyphAtlas, keyed by file, height,
 * width, weight and slant, among the fonts still holding it, and keeps fontconfig, the FreeType
 * library and its caches behind FLock. An atlas rasterises each character the first time Glyph
 * asks for it, trying a fallback face when its own lacks the glyph, and packs the bitmap onto
 * shelves on its pages. TGfxFont::DrawText lays text out against an atlas and hands each glyph's
 * clipped quad to a sprite.
 */
#include "Platform.Gfx.Font.h"

#include "Platform.Gfx.Sprite.h"
#include "Platform.Gfx.TextLayout.h"
#include "System.SysUtils.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

// The faces the engine's face names stand for on a Linux machine.
struct TFaceAlias {
    const char* Name;
    const char* Family;
};
constexpr TFaceAlias FaceAliases[] = {
    {"Consolas", TGfxFontLibrary::MonospacedFace},
    {"LCDMono", "DSEG7 Classic"},
};

// A face name with no alias is requested as it stands.
std::string FamilyFor(const std::string& FaceName)
{
    for (const TFaceAlias& alias : FaceAliases)
        if (SameText(FaceName, alias.Name))
            return alias.Family;
    return FaceName;
}

// Weights are on the OpenType scale, where 400 is regular and 700 is bold.
constexpr int BoldWeight = 600;   // from here on a regular face is emboldened
// The side of a new page in texels; a larger glyph gets a page whose side is doubled until it
// fits.
constexpr int PageSize = 512;
constexpr int Padding = 1;        // transparent texels between glyphs: linear filtering never reads a neighbour

struct TPatternDeleter {
    void operator()(FcPattern* P) const noexcept { FcPatternDestroy(P); }
};
using TPattern = std::unique_ptr<FcPattern, TPatternDeleter>;

// The face file a matched pattern names.
std::optional<TGfxFaceFile> FaceOf(FcPattern* Match)
{
    FcChar8* file = nullptr;
    // A match without a file yields no face. The other fields fall back to index 0, regular weight
    // and roman slant when they are absent.
    if (FcPatternGetString(Match, FC_FILE, 0, &file) != FcResultMatch || !file)
        return std::nullopt;
    TGfxFaceFile face;
    face.Path = reinterpret_cast<const char*>(file);
    int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(Match, FC_INDEX, 0, &index);
    FcPatternGetInteger(Match, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(Match, FC_SLANT, 0, &slant);
    face.Index = index;
    face.Weight = FcWeightToOpenType(weight);
    // Oblique counts as italic too.
    face.Italic = slant != FC_SLANT_ROMAN;
    return face;
}

TPattern RequestPattern(int Weight, bool Italic)
{
    TPattern pattern(FcPatternCreate());
    // The requested weight is clamped to the OpenType range 1 to 1000 before conversion.
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FcWeightFromOpenType(std::clamp(Weight, 1, 1000)));
    FcPatternAddInteger(pattern.get(), FC_SLANT, Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    return pattern;
}

} // namespace

std::u32string DecodeUtf8(std::string_view Text)
{
    std::u32string out;
    out.reserve(Text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(Text.data());
    const std::size_t n = Text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        // The lead byte gives the length: below 0x80 it is one byte, 110xxxxx two, 1110xxxx three
        // and 11110xxx four. A continuation byte or a byte from 0xF8 up gives 0, which is invalid.
        int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        // A sequence cut short by the end of the text is invalid.
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= n;
        for (int k = 1; valid && k < length; ++k) {
            valid = (s[i + k] & 0xC0) == 0x80;
            // For example, C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
            c = c << 6 | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are no characters.
        static constexpr char32_t Least[5] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, which is below Least[2] = 0x80, so it is refused. Because valid is
        // tested first, Least is never read with length 0.
        if (valid && (c < Least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        out.push_back(valid ? c : U'\uFFFD');
        // A bad sequence costs one byte and one U+FFFD, and decoding resumes at the next byte: C0
        // 80 gives two replacements, because 80 then fails on its own as a lead byte.
        i += valid ? static_cast<std::size_t>(length) : 1;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------
// TGfxFontLibrary

TGfxFontLibrary::TGfxFontLibrary(std::shared_ptr<TGfxGarbage> Garbage) : FGarbage(std::move(Garbage))
{
    if (FT_Init_FreeType(&FLibrary) != 0)
        throw EGfxFontError("FreeType could not be initialised");
    FConfig = FcInitLoadConfigAndFonts();
    if (!FConfig) {
        // A constructor that throws runs no destructor, so FreeType is released by hand before the
        // throw.
        FT_Done_FreeType(FLibrary);
        throw EGfxFontError("fontconfig could not be initialised");
    }
}

TGfxFontLibrary::~TGfxFontLibrary()
{
    FcConfigDestroy(FConfig);
    FT_Done_FreeType(FLibrary);
}

std::optional<TGfxFaceFile> TGfxFontLibrary::FindFace(const std::string& FaceName, int Weight, bool Italic)
{
    const std::string family = FamilyFor(FaceName);
    // Matching uses the shared fontconfig configuration, so it runs under FLock.
    const std::lock_guard lock(FLock);
    TPattern pattern = RequestPattern(Weight, Italic);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Configuration and default substitution fill in what the request leaves out before
    // FcFontMatch; the pattern that match returns is freed by TPattern.
    FcConfigSubstitute(FConfig, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    TPattern match(FcFontMatch(FConfig, pattern.get(), &result));
    if (!match)
        return std::nullopt;
    // fontconfig always answers with something; only the family asked for counts as installed.
    FcChar8* found = nullptr;
    // Every family name on the match is compared, so FamilyFor("Consolas") asks for MonospacedFace
    // and accepts a face of that family.
    for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &found) == FcResultMatch; ++i)
        if (SameText(reinterpret_cast<const char*>(found), family))
            return FaceOf(match.get());
    return std::nullopt;
}

std::optional<TGfxFaceFile> TGfxFontLibrary::FindFaceFor(char32_t Character, int Weight, bool Italic)
{
    const std::lock_guard lock(FLock);
    // Fallbacks are cached by character and by weight folded at BoldWeight: 500 is stored as 400
    // and 650 as 700, so one lookup serves a whole weight class.
    const auto key = std::make_tuple(Character, Weight >= BoldWeight ? 700 : 400, Italic);
    if (const auto it = FFallbacks.find(key); it != FFallbacks.end())
        return it->second;
    TPattern pattern = RequestPattern(Weight, Italic);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(MonospacedFace));
    FcConfigSubstitute(FConfig, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::optional<TGfxFaceFile> face;
    // FcFontSort orders fonts by closeness to the monospaced request, untrimmed. The first font
    // whose charset holds Character wins, merged with the request by FcFontRenderPrepare before
    // FaceOf reads it.
    if (FcFontSet* sorted = FcFontSort(FConfig, pattern.get(), FcFalse, nullptr, &result)) {
        for (int i = 0; i < sorted->nfont && !face; ++i) {
            FcCharSet* charset = nullptr;
            if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch &&
                FcCharSetHasChar(charset, Character))
                if (TPattern rendered{FcFontRenderPrepare(FConfig, pattern.get(), sorted->fonts[i])})
                    face = FaceOf(rendered.get());
        }
        FcFontSetDestroy(sorted);
    }
    // A miss is cached as nullopt too, so a character that no font covers is looked up once per
    // key.
    FFallbacks.emplace(key, face);
    return face;
}

std::shared_ptr<TGfxFont> TGfxFontLibrary::CreateFont(const TGfxFontDesc& Desc, std::string& Warning)
{
    // Warning stays empty unless this call is the first to fall back for this face name.
    Warning.clear();
    // A glyph of a larger font would not fit an atlas page, and its bitmap alone could take gigabytes.
    if (Desc.Height < -MaxFontSize || Desc.Height > MaxFontSize || Desc.Width < 0 || Desc.Width > MaxFontSize)
        throw EGfxFontError("a font of height " + std::to_string(Desc.Height) + " and width " + std::to_string(Desc.Width) +
                            " is outside what can be drawn (height and width up to " + std::to_string(MaxFontSize) + " pixels)");
    // Negative heights are accepted down to -MaxFontSize, and the atlas reads them as em sizes.
    std::optional<TGfxFaceFile> face = FindFace(Desc.FaceName, Desc.Weight, Desc.Italic);
    if (!face) {
        face = FindFace(MonospacedFace, Desc.Weight, Desc.Italic);
        if (!face)
            throw EGfxFontError(std::string("neither \"") + Desc.FaceName + "\" nor \"" + MonospacedFace + "\" is installed");
        const std::lock_guard lock(FLock);
        std::string folded = Desc.FaceName;
        // Names are lower-cased before they go into FWarned, so "Foo" and "FOO" produce one
        // warning between them.
        std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) { return std::tolower(c); });
        if (FWarned.insert(folded).second)
            Warning = "Font face \"" + Desc.FaceName + "\" is not installed: \"" + MonospacedFace + "\" stands in for it";
    }
    // The key holds the resolved face file rather than the name asked for, so two names that
    // resolve to the same file share an atlas.
    const auto key = std::make_tuple(*face, Desc.Height, Desc.Width, Desc.Weight, Desc.Italic);
    std::shared_ptr<TGfxGlyphAtlas> atlas;
    {
        const std::lock_guard lock(FLock);
        // operator[] leaves an empty weak_ptr on a miss; lock() on it gives null, and the erase_if
        // below sweeps such entries away.
        atlas = FAtlases[key].lock();
    }
    if (!atlas) {
        // The atlas is built outside FLock because its constructor opens its face through
        // OpenFace, which takes FLock itself.
        atlas = std::make_shared<TGfxGlyphAtlas>(*this, *face, Desc);
        const std::lock_guard lock(FLock);
        // Another thread may have made the same one meanwhile: keep the one already shared.
        if (auto existing = FAtlases[key].lock())
            atlas = std::move(existing);
        else
            FAtlases[key] = atlas;
        // Entries whose atlas no font holds any more are swept whenever a new atlas is made.
        std::erase_if(FAtlases, [](const auto& entry) { return entry.second.expired(); });
    }
    return std::make_shared<TGfxFont>(Desc, std::move(atlas));
}

FT_FaceRec_* TGfxFontLibrary::OpenFace(const TGfxFaceFile& File)
{
    // FT_New_Face and FT_Done_Face both work on the shared FT_Library, so both run under the
    // library's lock.
    const std::lock_guard lock(FLock);
    FT_Face face = nullptr;
    if (FT_New_Face(FLibrary, File.Path.c_str(), File.Index, &face) != 0)
        return nullptr;
    return face;
}

void TGfxFontLibrary::CloseFace(FT_FaceRec_* Face) noexcept
{
    const std::lock_guard lock(FLock);
    FT_Done_Face(Face);
}

// ---------------------------------------------------------------------------------------------------
// TGfxGlyphAtlas

TGfxGlyphAtlas::TGfxGlyphAtlas(TGfxFontLibrary& Library, const TGfxFaceFile& Face, const TGfxFontDesc& Desc)
    : FLibrary(Library), FWeight(Desc.Weight), FItalic(Desc.Italic)
{
    FPrimary = OpenFace(Face);
    if (!FPrimary)
        throw EGfxFontError("cannot open the font file " + Face.Path);
    FT_Face face = FPrimary->Face;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // The Windows metrics are used only when the OS/2 table is present, its version is not 0xFFFF
    // and usWinAscent + usWinDescent is positive.
    const bool windowsMetrics = os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0;
    // Windows sizes a cell by the face's Windows ascent and descent; other faces by their own.
    const double ascentUnits = windowsMetrics ? os2->usWinAscent : face->ascender;
    const double cellUnits = windowsMetrics ? os2->usWinAscent + os2->usWinDescent : face->ascender - face->descender;
    // A face that reports no units per em is treated as having 2048.
    const double em = face->units_per_EM > 0 ? face->units_per_EM : 2048;
    const int height = Desc.Height != 0 ? Desc.Height : 16;
    // A positive height is the whole cell: with usWinAscent 1900 and usWinDescent 500, height 16
    // gives 16/2400 per unit, so a 2048-unit em is 13.65 pixels. A negative height is the em
    // itself: -16 gives 16/2048, an em of 16 pixels.
    const double scaleY = height > 0 ? height / std::max(cellUnits, 1.0) : -height / em;
    double scaleX = scaleY;
    if (Desc.Width > 0) {
        const double average = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : face->max_advance_width * 0.5;
        // Width sets a separate horizontal scale from the average advance: Width 8 with
        // xAvgCharWidth 1000 and a 2048-unit em makes FEmX 16.38.
        scaleX = Desc.Width / std::max(average, 1.0);
    }
    FEmX = scaleX * em;
    FEmY = scaleY * em;
    // With the figures above, the ascent is 1900 × 16/2400 = 12.67, which rounds to 13.
    FAscent = static_cast<int>(std::lround(ascentUnits * scaleY));
    // Height -16 with a 2400-unit cell gives round(2400 × 16/2048) = round(18.75) = 19.
    FLineHeight = height > 0 ? height : static_cast<int>(std::lround(cellUnits * scaleY));
    // OpenFace sizes a face only when FEmY is already positive. The primary face was opened before
    // the scale was computed, so it is sized here.
    SetSize(*FPrimary);
}

TGfxGlyphAtlas::~TGfxGlyphAtlas()
{
    // FPrimary is one of FFaces, so it is closed here along with the fallback faces.
    for (auto& [file, face] : FFaces)
        FLibrary.CloseFace(face.Face);
}

TGfxGlyphAtlas::TFace* TGfxGlyphAtlas::OpenFace(const TGfxFaceFile& File)
{
    // Each file is opened once per atlas and reused for every glyph that falls back to it.
    if (const auto it = FFaces.find(File); it != FFaces.end())
        return &it->second;
    FT_FaceRec_* face = FLibrary.OpenFace(File);
    if (!face)
        return nullptr;
    TFace& entry = FFaces[File];
    entry.Face = face;
    // Styles the file lacks are synthesised: a bold request (600 and up) on a lighter file is
    // emboldened, and an italic request on an upright file is slanted.
    entry.Embolden = FWeight >= BoldWeight && File.Weight < BoldWeight;
    entry.Oblique = FItalic && !File.Italic;
    if (FEmY > 0)
        SetSize(entry);
    return &entry;
}

void TGfxGlyphAtlas::SetSize(TFace& Face)
{
    // FT_Set_Char_Size takes 26.6 fixed point, hence the × 64, and at 72 dpi a point equals a
    // pixel. An em of 13.65 pixels becomes 874, and each size is at least 1.
    FT_Set_Char_Size(Face.Face, std::max<FT_F26Dot6>(std::lround(FEmX * 64), 1), std::max<FT_F26Dot6>(std::lround(FEmY * 64), 1), 72, 72);
}

const TGfxGlyphAtlas::TGlyph& TGfxGlyphAtlas::Glyph(char32_t Character)
{
    // Rasterise runs under this lock, so the pages and shelf state it changes are guarded by the
    // same lock.
    const std::lock_guard lock(FLock);
    if (const auto it = FGlyphs.find(Character); it != FGlyphs.end())
        return *it->second;
    // Each glyph sits behind a unique_ptr, so the reference handed out stays valid as FGlyphs
    // grows. A glyph that failed is stored all the same and is not tried again.
    auto glyph = std::make_unique<TGlyph>(Rasterise(Character));
    return *FGlyphs.emplace(Character, std::move(glyph)).first->second;
}

std::shared_ptr<TGfxTexture> TGfxGlyphAtlas::Page(int Index) const
{
    const std::lock_guard lock(FLock);
    return Index >= 0 && Index < static_cast<int>(FPages.size()) ? FPages[static_cast<size_t>(Index)] : nullptr;
}

int TGfxGlyphAtlas::PageCount() const
{
    const std::lock_guard lock(FLock);
    return static_cast<int>(FPages.size());
}

TGfxGlyphAtlas::TGlyph TGfxGlyphAtlas::Rasterise(char32_t Character)
{
    TFace* face = FPrimary;
    // Index 0 means the face has no glyph for Character.
    FT_UInt index = FT_Get_Char_Index(face->Face, Character);
    if (index == 0)
        if (const auto other = FLibrary.FindFaceFor(Character, FWeight, FItalic))
            if (TFace* filler = OpenFace(*other)) {
                face = filler;
                // If the fallback face has no glyph either, index stays 0 and FT_Load_Glyph loads
                // glyph 0, the face's missing-glyph shape.
                index = FT_Get_Char_Index(face->Face, Character);
            }
    TGlyph glyph;
    if (FT_Load_Glyph(face->Face, index, FT_LOAD_DEFAULT) != 0)
        return glyph;
    FT_GlyphSlot slot = face->Face->glyph;
    if (face->Embolden)
        FT_GlyphSlot_Embolden(slot);
    if (face->Oblique)
        FT_GlyphSlot_Oblique(slot);
    // The advance is in 26.6 units, so 640 becomes 10 pixels; it is kept even when the code below
    // returns without placing a bitmap.
    glyph.Advance = static_cast<int>(std::lround(slot->advance.x / 64.0));
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const int w = static_cast<int>(bitmap.width), h = static_cast<int>(bitmap.rows);
    // Empty bitmaps, such as a space's, and bitmaps that are not 8-bit grey keep their advance but
    // get no place on a page.
    if (w == 0 || h == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
        return glyph;
    int page = 0, x = 0, y = 0;
    // Place refuses a glyph that would need a page larger than 8192, and the glyph is left
    // unplaced.
    if (!Place(w, h, page, x, y))
        return glyph;
    {
        TGfxLockedBytes pixels = FPages[static_cast<size_t>(page)]->Lock();
        const int pitch = FPages[static_cast<size_t>(page)]->Pitch();
        for (int row = 0; row < h; ++row) {
            const unsigned char* from = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
            // Texels are 4 bytes wide; each row is read at the bitmap's pitch and written at the
            // page's pitch.
            std::uint8_t* to = pixels.Bytes().data() + static_cast<size_t>(y + row) * pitch + static_cast<size_t>(x) * 4;
            for (int col = 0; col < w; ++col, to += 4) {
                // The first three bytes are 0xFF and the fourth holds the coverage, so the
                // sprite's colour alone tints the glyph.
                to[0] = to[1] = to[2] = 0xFF;
                to[3] = from[col];
            }
        }
    }
    // Source is the bitmap's rectangle on the page, without padding; Left and Top are FreeType's
    // offsets from the pen and upward from the baseline.
    glyph.Page = page;
    glyph.Source = {x, y, x + w, y + h};
    glyph.Left = slot->bitmap_left;
    glyph.Top = slot->bitmap_top;
    return glyph;
}

bool TGfxGlyphAtlas::Place(int Width, int Height, int& Page, int& X, int& Y)
{
    // Each glyph takes its size plus one padding texel to its right and below, and the + Padding
    // on X and Y keeps the page's first row and column free. For example, a 10 × 12 glyph on a new
    // page lands at (1, 1), and the next one starts at x 12.
    const int w = Width + Padding, h = Height + Padding;
    const int size = FPages.empty() ? PageSize : FPages.back()->Width();
    // fits asks whether the glyph could fit on the last page at all, measured against that page's
    // own size.
    const bool fits = !FPages.empty() && w + Padding <= size && h + Padding <= size;
    // When the current row is full, a new shelf starts below the tallest glyph of the current one.
    if (fits && FShelfX + w + Padding > size) {   // the next shelf
        FShelfY += FShelfHeight;
        FShelfX = 0;
        FShelfHeight = 0;
    }
    // A new page starts when the glyph is too large for the last page or that page is full. Its
    // side doubles from 512 until the glyph fits, so a 600-texel glyph gets a 1024 page, and later
    // glyphs fill that larger page.
    if (!fits || FShelfY + h + Padding > size) {
        int newSize = PageSize;
        while (newSize < w + Padding || newSize < h + Padding)
            newSize *= 2;
        if (newSize > 8192)
            return false;
        FPages.push_back(std::make_shared<TGfxTexture>(FLibrary.FGarbage, newSize, newSize, TGfxFormat::A8R8G8B8, false));
        FShelfX = FShelfY = FShelfHeight = 0;
    }
    Page = static_cast<int>(FPages.size()) - 1;
    X = FShelfX + Padding;
    Y = FShelfY + Padding;
    FShelfX += w;
    FShelfHeight = std::max(FShelfHeight, h);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// TGfxFont

int TGfxFont::DrawText(TGfxSprite* Sprite, std::string_view Text, TRect& Rect, std::uint32_t Format, TGfxColor Color)
{
    const TTextLayout layout = LayoutText(*FAtlas, Text, Rect, Format);
    // With DT_CALCRECT nothing is drawn: Right and Bottom are set from Rect's top-left corner to
    // the layout's size, and the height is returned.
    if (Format & DT_CALCRECT) {
        Rect.Right = Rect.Left + layout.Bounds.Width();
        Rect.Bottom = Rect.Top + layout.Height;
        return layout.Height;
    }
    // Without a sprite, the call only reports the height.
    if (!Sprite)
        return layout.Height;
    const bool clip = !(Format & DT_NOCLIP);
    const auto fx = [](int V) { return static_cast<float>(V); };
    for (const TTextGlyph& g : layout.Glyphs) {
        const TGfxGlyphAtlas::TGlyph& glyph = *g.Glyph;
        if (glyph.Page < 0)
            continue;
        const std::shared_ptr<TGfxTexture> page = FAtlas->Page(glyph.Page);
        // Pages are square, so one size converts texel positions into texture coordinates on both
        // axes.
        const float size = fx(page->Width());
        TGfxSpriteQuad q;
        q.X0 = fx(g.X + glyph.Left);
        // Top is measured upward from the baseline, so the quad's top is the baseline minus Top.
        q.Y0 = fx(g.Baseline - glyph.Top);
        q.X1 = q.X0 + fx(glyph.Source.Width());
        q.Y1 = q.Y0 + fx(glyph.Source.Height());
        q.U0 = fx(glyph.Source.Left) / size;
        q.V0 = fx(glyph.Source.Top) / size;
        q.U1 = fx(glyph.Source.Right) / size;
        q.V1 = fx(glyph.Source.Bottom) / size;
        q.Color = Color;
        if (clip) {
            // Whole pixels of the glyph outside the rectangle are cut off with their texels.
            const float x0 = std::max(q.X0, fx(Rect.Left)), x1 = std::min(q.X1, fx(Rect.Right));
            const float y0 = std::max(q.Y0, fx(Rect.Top)), y1 = std::min(q.Y1, fx(Rect.Bottom));
            if (x0 >= x1 || y0 >= y1)
                continue;
            // Glyphs are drawn one texel per pixel, so each pixel cut off a side shifts the
            // texture coordinate by one texel. For example, a quad from x 5 with Rect.Left 8 on a
            // 512 page starts at U0 + 3/512.
            q.U0 += (x0 - q.X0) / size;
            q.U1 -= (q.X1 - x1) / size;
            q.V0 += (y0 - q.Y0) / size;
            q.V1 -= (q.Y1 - y1) / size;
            q.X0 = x0, q.X1 = x1, q.Y0 = y0, q.Y1 = y1;
        }
        Sprite->DrawQuad(page, q);
    }
    return layout.Height;
}
