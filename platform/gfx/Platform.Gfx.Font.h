#pragma once
// Fonts: faces found through fontconfig, glyphs rasterised by FreeType into atlas textures shared by every
// font of the same face, size and weight, and text laid out in a rectangle as the engine's DrawText flags
// ask, drawn through a sprite.
//
// Sizes are the engine's: a positive height is the cell height (ascent and descent of the face), a
// negative one the em height, and a width other than 0 the average character width. Advances are whole
// pixels, so that a monospaced face puts each character on the same grid every time.
//
// Thread-safe: fonts are made on any thread and drawn on the render thread.

#include "Platform.Gfx.Resources.h"
#include "Platform.Gfx.Types.h"
#include "System.Types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

class TGfxSprite;
struct FT_LibraryRec_;
struct FT_FaceRec_;
struct _FcConfig;

// DrawText formats.
constexpr std::uint32_t DT_TOP = 0x0000;
constexpr std::uint32_t DT_LEFT = 0x0000;
constexpr std::uint32_t DT_CENTER = 0x0001;
constexpr std::uint32_t DT_RIGHT = 0x0002;
constexpr std::uint32_t DT_VCENTER = 0x0004;
constexpr std::uint32_t DT_BOTTOM = 0x0008;
constexpr std::uint32_t DT_WORDBREAK = 0x0010;
constexpr std::uint32_t DT_SINGLELINE = 0x0020;
constexpr std::uint32_t DT_EXPANDTABS = 0x0040;
constexpr std::uint32_t DT_NOCLIP = 0x0100;
constexpr std::uint32_t DT_CALCRECT = 0x0400;

struct TGfxFontDesc {
    std::string FaceName;
    int Height = 0;      // > 0 cell height, < 0 em height, 0: a cell of 16 pixels
    int Width = 0;       // average character width; 0 keeps the face's proportions
    int Weight = 400;    // 100 to 900; 700 bold
    bool Italic = false;
    int PitchAndFamily = 0;
};

// A face file found by fontconfig.
struct TGfxFaceFile {
    std::string Path;
    int Index = 0;
    int Weight = 400;    // what the file is; a bolder request is emboldened
    bool Italic = false;
    friend auto operator<=>(const TGfxFaceFile&, const TGfxFaceFile&) = default;
};

class TGfxFontLibrary;

// The glyphs of one face at one size and weight, rasterised on first use into pages of atlas texture.
// Glyphs the face lacks come from another installed face that has them, at the same size.
class TGfxGlyphAtlas {
public:
    struct TGlyph {
        int Page = -1;            // -1: nothing to draw (a space)
        TRect Source;             // in the page
        int Left = 0, Top = 0;    // of the bitmap, from the pen on the baseline (Top upward)
        int Advance = 0;
    };

    TGfxGlyphAtlas(TGfxFontLibrary& Library, const TGfxFaceFile& Face, const TGfxFontDesc& Desc);
    ~TGfxGlyphAtlas();
    TGfxGlyphAtlas(const TGfxGlyphAtlas&) = delete;
    TGfxGlyphAtlas& operator=(const TGfxGlyphAtlas&) = delete;

    int Ascent() const noexcept { return FAscent; }
    int LineHeight() const noexcept { return FLineHeight; }
    // The glyph of a character, rasterised now if it was not yet. The reference stays valid.
    const TGlyph& Glyph(char32_t Character);
    std::shared_ptr<TGfxTexture> Page(int Index) const;
    int PageCount() const;

private:
    struct TFace {
        FT_FaceRec_* Face = nullptr;
        bool Embolden = false, Oblique = false;
    };
    TFace* OpenFace(const TGfxFaceFile& File);
    void SetSize(TFace& Face);
    TGlyph Rasterise(char32_t Character);
    bool Place(int Width, int Height, int& Page, int& X, int& Y);

    TGfxFontLibrary& FLibrary;
    const int FWeight;
    const bool FItalic;
    double FEmX = 0, FEmY = 0;   // pixels a em
    int FAscent = 0, FLineHeight = 0;
    mutable std::mutex FLock;
    std::map<TGfxFaceFile, TFace> FFaces;   // the face itself first, then those that filled in
    TFace* FPrimary = nullptr;
    std::unordered_map<char32_t, std::unique_ptr<TGlyph>> FGlyphs;
    std::vector<std::shared_ptr<TGfxTexture>> FPages;
    int FShelfX = 0, FShelfY = 0, FShelfHeight = 0;   // where the next glyph goes on the last page
};

// What a font made for the engine is: a description and the atlas it shares.
class TGfxFont {
public:
    TGfxFont(TGfxFontDesc Desc, std::shared_ptr<TGfxGlyphAtlas> Atlas) : FDesc(std::move(Desc)), FAtlas(std::move(Atlas)) {}

    const TGfxFontDesc& Desc() const noexcept { return FDesc; }
    TGfxGlyphAtlas& Atlas() const noexcept { return *FAtlas; }
    // Lays Text (UTF-8) out in Rect by Format and draws it through Sprite in Color; with DT_CALCRECT draws
    // nothing and sets Rect's right and bottom to bound the text. The height of the text laid out.
    int DrawText(TGfxSprite* Sprite, std::string_view Text, TRect& Rect, std::uint32_t Format, TGfxColor Color);

private:
    TGfxFontDesc FDesc;
    std::shared_ptr<TGfxGlyphAtlas> FAtlas;
};

class TGfxFontLibrary {
public:
    // Atlas pages are made with Garbage, the device's, so that their GL names are freed on its thread.
    explicit TGfxFontLibrary(std::shared_ptr<TGfxGarbage> Garbage);
    ~TGfxFontLibrary();
    TGfxFontLibrary(const TGfxFontLibrary&) = delete;
    TGfxFontLibrary& operator=(const TGfxFontLibrary&) = delete;

    // A font for Desc. A face that is not installed gives the monospaced face, and Warning says so the
    // first time that face is asked for (else it is left empty). Throws EGfxFontError for a size beyond
    // MaxFontSize or a negative width, and when no face at all can be found.
    std::shared_ptr<TGfxFont> CreateFont(const TGfxFontDesc& Desc, std::string& Warning);
    // The installed face that stands for a face name, or none.
    std::optional<TGfxFaceFile> FindFace(const std::string& FaceName, int Weight, bool Italic);
    // A face that has Character, or none.
    std::optional<TGfxFaceFile> FindFaceFor(char32_t Character, int Weight, bool Italic);

    // The largest height and width a font may have, in pixels.
    static constexpr int MaxFontSize = 2048;
    // The monospaced face that stands in for a missing one.
    static constexpr const char* MonospacedFace = "DejaVu Sans Mono";

private:
    friend class TGfxGlyphAtlas;
    FT_FaceRec_* OpenFace(const TGfxFaceFile& File);
    void CloseFace(FT_FaceRec_* Face) noexcept;

    std::shared_ptr<TGfxGarbage> FGarbage;
    std::mutex FLock;   // FreeType's library and fontconfig, and the caches
    FT_LibraryRec_* FLibrary = nullptr;
    _FcConfig* FConfig = nullptr;
    std::set<std::string> FWarned;
    std::map<std::tuple<TGfxFaceFile, int, int, int, bool>, std::weak_ptr<TGfxGlyphAtlas>> FAtlases;
    std::map<std::tuple<char32_t, int, bool>, std::optional<TGfxFaceFile>> FFallbacks;
};

class EGfxFontError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The characters of UTF-8 text; a byte that is no part of a well-formed character reads as U+FFFD.
std::u32string DecodeUtf8(std::string_view Text);
