#pragma once
// Rectangles as the design writes them: left, top, right, bottom, right and bottom exclusive.

struct WinRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
    constexpr bool operator==(const WinRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    constexpr bool operator!=(const WinRect& o) const { return !(*this == o); }
    // PtInRect: left and top edges inside, right and bottom edges outside.
    constexpr bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    constexpr WinRect moved(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    constexpr WinRect inflated(int dx, int dy) const { return {left - dx, top - dy, right + dx, bottom + dy}; }
};
