/*
 * Turns UTF-8 text into positioned glyphs. LayoutText decodes the text, splits it into paragraphs
 * at line feeds, drops a carriage return at a paragraph's end, and hands each paragraph to
 * TLayouter::Wrap, which breaks it into lines using advances from the glyph atlas. The block's top
 * comes from the vertical flags and each line's left from the horizontal ones. Every character
 * then becomes a glyph at a pen position on its line's baseline, with spaces and tabs shown as
 * spaces. Measuring and placing both use Advance, so a tab reaches the same stop in both.
 */
#include "Platform.Gfx.TextLayout.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int TabColumns = 8;

struct TLine {
    std::u32string_view Characters;
    int Width = 0;
};

bool IsSpace(char32_t C) { return C == U' ' || C == U'\t'; }

// Rounds Value / 2 towards minus infinity, while / alone truncates towards zero: 3 gives 1 but -3
// gives -2, not -1.
int FloorHalf(int Value) { return Value >= 0 ? Value / 2 : -((-Value + 1) / 2); }

class TLayouter {
public:
    TLayouter(TGfxGlyphAtlas& Atlas, std::uint32_t Format) : FAtlas(Atlas), FFormat(Format) {}

    // The advance of C at X from the start of its line: a tab goes on to the next stop, every eight
    // spaces.
    int Advance(char32_t C, int X)
    {
        if (C == U'\t' && (FFormat & DT_EXPANDTABS)) {
            // With a space advance of 5 the stop is 40. At X = 13 the tab advances 27 to reach 40;
            // at X = 40 it advances a full 40 to reach 80. The max keeps a zero-width space from
            // making the stop zero and dividing by it.
            const int stop = std::max(TabColumns * FAtlas.Glyph(U' ').Advance, 1);
            return (X / stop + 1) * stop - X;
        }
        // Without DT_EXPANDTABS a tab takes a space's advance.
        return FAtlas.Glyph(C == U'\t' ? U' ' : C).Advance;
    }
    // The width of Run starting at X from the start of its line.
    int Width(std::u32string_view Run, int X = 0)
    {
        int w = 0;
        // Each character is measured at its own position, so a tab inside the run reaches the
        // right stop.
        for (const char32_t c : Run)
            w += Advance(c, X + w);
        return w;
    }
    // Lines of one paragraph: broken at spaces where it would pass MaxWidth (a word wider than that
    // stays whole, as Windows keeps it), the spaces at a break dropped.
    void Wrap(std::u32string_view Paragraph, int MaxWidth, std::vector<TLine>& Lines)
    {
        // Without word breaking, or with DT_SINGLELINE, the paragraph is one line however wide it
        // is.
        if (!(FFormat & DT_WORDBREAK) || (FFormat & DT_SINGLELINE)) {
            Lines.push_back({Paragraph, Width(Paragraph)});
            return;
        }
        std::size_t start = 0;
        while (true) {
            std::size_t end = start, lastFit = std::u32string_view::npos;
            int width = 0;
            // Take words while they fit.
            while (end < Paragraph.size()) {
                std::size_t wordEnd = end;
                while (wordEnd < Paragraph.size() && IsSpace(Paragraph[wordEnd]))
                    ++wordEnd;
                while (wordEnd < Paragraph.size() && !IsSpace(Paragraph[wordEnd]))
                    ++wordEnd;
                const int w = Width(Paragraph.substr(end, wordEnd - end), width);
                // A chunk is leading spaces plus one word, measured from the width so far. lastFit
                // is unset only for the first chunk, which is taken even when wider than MaxWidth,
                // so every line holds at least one chunk and the outer loop always moves on.
                if (lastFit != std::u32string_view::npos && width + w > MaxWidth)
                    break;
                width += w;
                end = wordEnd;
                lastFit = end;
            }
            std::u32string_view line = Paragraph.substr(start, end - start);
            // Trailing spaces are cut off and the width is measured again, so alignment ignores
            // them.
            while (!line.empty() && IsSpace(line.back()))
                line.remove_suffix(1);
            Lines.push_back({line, Width(line)});
            start = end;
            // An empty paragraph, or one of only spaces, still yields one empty line before this
            // ends the loop.
            while (start < Paragraph.size() && IsSpace(Paragraph[start]))
                ++start;
            if (start >= Paragraph.size())
                break;
        }
    }

private:
    TGfxGlyphAtlas& FAtlas;
    std::uint32_t FFormat;
};

} // namespace

TTextLayout LayoutText(TGfxGlyphAtlas& Atlas, std::string_view Text, const TRect& Rect, std::uint32_t Format)
{
    std::u32string characters = DecodeUtf8(Text);
    // Line feeds and carriage returns become spaces, so the search below finds a single paragraph.
    if (Format & DT_SINGLELINE)
        std::replace_if(characters.begin(), characters.end(), [](char32_t c) { return c == U'\n' || c == U'\r'; }, U' ');
    TLayouter layouter(Atlas, Format);
    std::vector<TLine> lines;
    const std::u32string_view all(characters);
    for (std::size_t start = 0;;) {
        std::size_t end = all.find(U'\n', start);
        // Text ending in a line feed leaves an empty last paragraph, and so an empty last line.
        std::u32string_view paragraph = all.substr(start, end == std::u32string_view::npos ? std::u32string_view::npos : end - start);
        if (!paragraph.empty() && paragraph.back() == U'\r')
            paragraph.remove_suffix(1);
        layouter.Wrap(paragraph, Rect.Width(), lines);
        if (end == std::u32string_view::npos)
            break;
        start = end + 1;
    }

    TTextLayout layout;
    const int lineHeight = Atlas.LineHeight();
    // Empty lines count too: three lines of 16 pixels give 48.
    layout.Height = static_cast<int>(lines.size()) * lineHeight;
    int top = Rect.Top;
    // In a rectangle 100 high, a block of 48 is centred 26 below Rect.Top; a block taller than the
    // rectangle starts above it.
    if (Format & DT_VCENTER)
        top = Rect.Top + FloorHalf(Rect.Height() - layout.Height);
    else if (Format & DT_BOTTOM)
        top = Rect.Bottom - layout.Height;
    int widest = 0;
    // left starts at Rect.Right and shrinks to the smallest line start, so Bounds runs from the
    // leftmost line for the widest line's width.
    int left = Rect.Right;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TLine& line = lines[i];
        int x = Rect.Left;
        if (Format & DT_CENTER)
            x = Rect.Left + FloorHalf(Rect.Width() - line.Width);
        else if (Format & DT_RIGHT)
            x = Rect.Right - line.Width;
        widest = std::max(widest, line.Width);
        left = std::min(left, x);
        // The pen sits on the baseline, Ascent below the top of the line's cell.
        const int baseline = top + static_cast<int>(i) * lineHeight + Atlas.Ascent();
        const int lineStart = x;
        for (const char32_t c : line.Characters) {
            const char32_t shown = IsSpace(c) ? U' ' : c;
            layout.Glyphs.push_back({shown, x, baseline, &Atlas.Glyph(shown)});
            // The original character and its distance from the line start are passed, so a tab
            // lands on the stop Wrap measured, even though a space's glyph is shown for it.
            x += layouter.Advance(c, x - lineStart);
        }
    }
    if (lines.empty())
        left = Rect.Left;
    layout.Bounds = {left, top, left + widest, top + layout.Height};
    return layout;
}
