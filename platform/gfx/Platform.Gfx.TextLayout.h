#pragma once
// Text laid out in a rectangle as the engine's DrawText flags ask: lines broken at line feeds (and at
// spaces with DT_WORDBREAK), each aligned left, centred or right, the block placed at the top, in the middle
// or at the bottom. Vertical centring and bottom alignment apply to several lines too, not only with
// DT_SINGLELINE: the HUD's texts rely on it.

#include "Platform.Gfx.Font.h"
#include "System.Types.h"

#include <string_view>
#include <vector>

struct TTextGlyph {
    char32_t Character = 0;
    int X = 0, Baseline = 0;   // the pen on the baseline
    const TGfxGlyphAtlas::TGlyph* Glyph = nullptr;
};

struct TTextLayout {
    std::vector<TTextGlyph> Glyphs;
    TRect Bounds;       // of the lines: their widest advance, their cells
    int Height = 0;     // of the block of lines
};

TTextLayout LayoutText(TGfxGlyphAtlas& Atlas, std::string_view Text, const TRect& Rect, std::uint32_t Format);
