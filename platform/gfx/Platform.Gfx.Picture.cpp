#include "Platform.Gfx.Picture.h"

#include <stb_image_write.h>

#include <cerrno>
#include <cstring>

bool SavePng(const TPicture& Picture, const std::string& FileName, std::string& Error)
{
    if (Picture.Width <= 0 || Picture.Height <= 0) {
        Error = "the picture is empty";
        return false;
    }
    errno = 0;
    if (!stbi_write_png(FileName.c_str(), Picture.Width, Picture.Height, 4, Picture.Pixels.data(), Picture.Width * 4)) {
        Error = "cannot write \"" + FileName + "\"" + (errno ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    }
    return true;
}
