/*
 * Converts premultiplied pixels back to straight colour and writes pictures as PNG files. The
 * whole image is encoded in memory before the disk is touched, so a failed write can be reported
 * with the system's reason and the half-written file removed.
 */
#include "Platform.Gfx.Picture.h"

#include <stb_image_write.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <memory>

void Unpremultiply(TPicture& Picture) noexcept
{
    // The i + 3 bound skips a trailing pixel that has fewer than four bytes.
    for (std::size_t i = 0; i + 3 < Picture.Pixels.size(); i += 4) {
        const unsigned a = Picture.Pixels[i + 3];
        // Alpha 0 would divide by zero. Alpha 255 would leave the channels as they are, so both
        // are skipped.
        if (a == 0 || a == 255)
            continue;
        // The division rounds to nearest. For example, 64 at alpha 128 gives (16320 + 64) / 128 =
        // 128. The min clamps a channel larger than its alpha: 200 at alpha 100 would give 510,
        // which becomes 255.
        for (std::size_t c = i; c < i + 3; ++c)
            Picture.Pixels[c] = static_cast<std::uint8_t>(std::min(255u, (Picture.Pixels[c] * 255u + a / 2) / a));
    }
}

bool SavePng(const TPicture& Picture, const std::string& FileName, std::string& Error)
{
    if (Picture.Width <= 0 || Picture.Height <= 0) {
        Error = "the picture is empty";
        return false;
    }
    // Encoded in memory first: the writer of the library does not tell a failed write from a good one.
    std::vector<std::uint8_t> png;
    const auto append = [](void* Context, void* Data, int Size) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(Context);
        bytes->insert(bytes->end(), static_cast<std::uint8_t*>(Data), static_cast<std::uint8_t*>(Data) + Size);
    };
    // Four components with a stride of Width × 4, so Pixels must hold Width × Height × 4 bytes.
    if (!stbi_write_png_to_func(append, &png, Picture.Width, Picture.Height, 4, Picture.Pixels.data(), Picture.Width * 4)) {
        Error = "cannot encode the picture as PNG";
        return false;
    }
    const auto fail = [&](int Code) {
        Error = "cannot write \"" + FileName + "\": " + std::strerror(Code);
        return false;
    };
    // Cleared so that a reason read later belongs to this write.
    errno = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(FileName.c_str(), "wb"), std::fclose);
    if (!file)
        return fail(errno);
    // The flush pushes buffered bytes out now, so an error shows up here and not only at close.
    const bool written = std::fwrite(png.data(), 1, png.size(), file.get()) == png.size() && std::fflush(file.get()) == 0;
    // Taken before fclose, which may change errno.
    const int code = errno;
    // Released so the unique_ptr does not close the file a second time. A failing close also
    // counts as a failed write.
    const bool closed = std::fclose(file.release()) == 0;
    if (written && closed)
        return true;
    // A partial picture is no picture: a regular file is not left behind half written.
    std::error_code ignored;
    // Only a regular file is removed, never anything else that answers to the name. Errors while
    // removing are ignored.
    if (std::filesystem::is_regular_file(FileName, ignored))
        std::filesystem::remove(FileName, ignored);
    // EIO stands in when nothing set errno, so Error always names a reason.
    return fail(code ? code : EIO);
}
