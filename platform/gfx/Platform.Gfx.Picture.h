#pragma once
// A picture read back from the device or made by a test: RGBA, 8 bits a channel, row 0 at the top.

#include <cstdint>
#include <string>
#include <vector>

struct TRGBA {
    std::uint8_t R = 0, G = 0, B = 0, A = 0;
    friend bool operator==(const TRGBA&, const TRGBA&) = default;
};

struct TPicture {
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> Pixels;   // Width × Height × 4 bytes

    TPicture() = default;
    TPicture(int AWidth, int AHeight) : Width(AWidth), Height(AHeight), Pixels(static_cast<size_t>(AWidth) * AHeight * 4) {}
    TRGBA At(int X, int Y) const noexcept
    {
        const std::uint8_t* p = &Pixels[(static_cast<size_t>(Y) * Width + X) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// Divides each pixel's colour by its alpha: what a render target holds (premultiplied) as a PNG shows it.
void Unpremultiply(TPicture& Picture) noexcept;

// Writes Picture as a PNG file; false, with the reason in Error, when it cannot.
bool SavePng(const TPicture& Picture, const std::string& FileName, std::string& Error);
