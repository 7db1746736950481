#pragma once
// A PNG file a program under test saved, read back as RGBA for the picture checks; empty when it cannot be
// read. The test links platform_gfx, which holds the decoder.

#include "Platform.Gfx.Picture.h"

#include <algorithm>
#include <string>

#include <stb_image.h>

inline TPicture LoadPng(const std::string& File)
{
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(File.c_str(), &width, &height, &channels, 4);
    TPicture picture;
    if (!pixels)
        return picture;
    picture = TPicture(width, height);
    std::copy(pixels, pixels + picture.Pixels.size(), picture.Pixels.begin());
    stbi_image_free(pixels);
    return picture;
}
