#pragma once
// Points and rectangles of the screen, in whole pixels: x to the right, y down.

#include <algorithm>

struct TPoint {
    int X = 0, Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Right and Bottom lie just outside: a rectangle of Left 0 and Right 10 is 10 pixels wide.
struct TSize {
    int cx = 0, cy = 0;
    friend bool operator==(const TSize&, const TSize&) = default;
};

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const noexcept { return Right - Left; }
    int Height() const noexcept { return Bottom - Top; }
    bool IsEmpty() const noexcept { return Right <= Left || Bottom <= Top; }
    TPoint TopLeft() const noexcept { return {Left, Top}; }
    TPoint BottomRight() const noexcept { return {Right, Bottom}; }
    TPoint CenterPoint() const noexcept { return {(Left + Right) / 2, (Top + Bottom) / 2}; }
    // Right and bottom edges excluded.
    bool Contains(const TPoint& P) const noexcept { return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom; }
    // Touching edges count as meeting.
    bool Touches(const TRect& R) const noexcept
    {
        return R.Left <= Right && R.Right >= Left && R.Top <= Bottom && R.Bottom >= Top;
    }
    friend bool operator==(const TRect&, const TRect&) = default;
};
