#pragma once
// Pixel checks of rendered pictures. A failing check writes the picture it saw as a PNG, named after the
// test, into QUELM_FAILED_PICTURES, and says where.

#include "Platform.Gfx.Picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef QUELM_FAILED_PICTURES
#define QUELM_FAILED_PICTURES "failed-pictures"
#endif

// Writes Picture beside the failed test's name; the path, for the failure message.
inline std::string KeepFailedPicture(const TPicture& Picture)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "picture";
    for (char& c : name)
        if (c == '/')
            c = '_';
    std::filesystem::create_directories(QUELM_FAILED_PICTURES);
    const std::string path = std::string(QUELM_FAILED_PICTURES) + "/" + name + ".png";
    std::string error;
    return SavePng(Picture, path, error) ? path : "(not written: " + error + ")";
}

inline std::string Text(const TRGBA& C)
{
    return "(" + std::to_string(C.R) + ", " + std::to_string(C.G) + ", " + std::to_string(C.B) + ", " + std::to_string(C.A) + ")";
}

// The pixel at X, Y has each channel within Tolerance of Expected.
inline ::testing::AssertionResult PixelNear(const TPicture& Picture, int X, int Y, TRGBA Expected, int Tolerance = 0)
{
    if (X < 0 || Y < 0 || X >= Picture.Width || Y >= Picture.Height)
        return ::testing::AssertionFailure() << "pixel " << X << ", " << Y << " is outside the " << Picture.Width << " × "
                                             << Picture.Height << " picture, written to " << KeepFailedPicture(Picture);
    const TRGBA seen = Picture.At(X, Y);
    const auto near = [&](int A, int B) { return std::abs(A - B) <= Tolerance; };
    if (near(seen.R, Expected.R) && near(seen.G, Expected.G) && near(seen.B, Expected.B) && near(seen.A, Expected.A))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << X << ", " << Y << " is " << Text(seen) << ", not " << Text(Expected)
                                         << " ±" << Tolerance << "; the picture is in " << KeepFailedPicture(Picture);
}
