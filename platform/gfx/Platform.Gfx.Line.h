#pragma once
// Lines of any width, built from triangles (core OpenGL draws no wide lines): polylines in the pixels of
// the current target, or in a 3-D space through a transformation to clip space, where each segment is cut
// at the near plane and the part in front of the camera drawn. Joins are mitred, so that a box's corners
// are square. Antialiased lines fade over one pixel on each side, so that a line keeps the coverage of its
// width. What is drawn between Begin and End goes to the device in one draw call.
//
// A line holds no OpenGL object of its own: it is made on any thread and drawn on the render thread.

#include "Platform.Gfx.Types.h"
#include "System.HResult.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class TGfxDevice;

struct TGfxPoint2 {
    float X = 0, Y = 0;
};

class TGfxLine {
public:
    float Width() const noexcept { return FWidth; }
    // Widths below 0 are taken as 0: nothing is drawn.
    void SetWidth(float Value) noexcept { FWidth = Value > 0 ? Value : 0; }
    bool Antialias() const noexcept { return FAntialias; }
    void SetAntialias(bool Value) noexcept { FAntialias = Value; }
    // Kept for the callers that set it: every line here is drawn the same way.
    bool GLLines() const noexcept { return FGLLines; }
    void SetGLLines(bool Value) noexcept { FGLLines = Value; }

    // Blend: the colours' alpha blends with the target (an antialiased line always does). E_UNEXPECTED
    // when already begun.
    HRESULT Begin(TGfxDevice& Device, bool Blend);
    // A polyline in target pixels, pixel centres on whole coordinates. Fewer than two points draw nothing.
    HRESULT Draw(std::span<const TGfxPoint2> Points, TGfxColor Color);
    // A polyline in a space that Transform (row vectors) takes to clip space; the viewport maps it to the
    // target. Depth is kept, so that the depth test of the device applies.
    HRESULT DrawTransform(std::span<const TGfxVector3> Points, const TGfxMatrix& Transform, TGfxColor Color);
    // Draws what was gathered and gives the device back the states it had at Begin.
    HRESULT End();
    bool Begun() const noexcept { return FDevice != nullptr; }

private:
    struct TPathPoint {
        float X, Y, Z, Rhw;
    };
    void AddPath(std::span<const TPathPoint> Path, TGfxColor Color);

    TGfxDevice* FDevice = nullptr;
    bool FBlend = false;
    float FWidth = 1;
    bool FAntialias = false, FGLLines = false;
    std::vector<std::uint8_t> FVertices;
    std::uint32_t FTriangles = 0;
    TGfxRenderStates FSavedStates;
};
