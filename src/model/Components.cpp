/*
 * Grid texts lie row by row in one flat vector and chart points in a vector sorted by x; each
 * change ends by raising the revision a view repaints by.
 */
#include "model/Components.h"

#include <algorithm>
#include <stdexcept>

namespace kestrano::model {

void TextGrid::Resize(int cols, int rows) {
    std::vector<std::string> cells(static_cast<std::size_t>(cols) * rows);
    // Only the overlap of both sizes survives, and the column count is the stride: going from 3 to
    // 5 columns moves cell (1, 2) from index 7 to 11.
    for (int r = 0; r < std::min(rows, rows_); ++r)
        for (int c = 0; c < std::min(cols, cols_); ++c)
            cells[static_cast<std::size_t>(r) * cols + c] =
                std::move(cells_[static_cast<std::size_t>(r) * cols_ + c]);
    cells_ = std::move(cells);
    cols_ = cols;
    rows_ = rows;
    ++revision;
}

const std::string& TextGrid::Cell(int col, int row) const {
    // Each axis is checked alone, since with 3 columns (3, 0) would silently reach (0, 1).
    if (col < 0 || col >= cols_ || row < 0 || row >= rows_)
        throw std::out_of_range("Grid index out of bounds");
    return cells_[static_cast<std::size_t>(row) * cols_ + col];
}

void TextGrid::SetCell(int col, int row, std::string text) {
    if (col < 0 || col >= cols_ || row < 0 || row >= rows_)
        throw std::out_of_range("Grid index out of bounds");
    cells_[static_cast<std::size_t>(row) * cols_ + col] = std::move(text);
    ++revision;
}

void TextGrid::Clear() {
    for (auto& c : cells_)
        c.clear();
    ++revision;
}

void Series::AddXY(double x, double y) {
    // Records normally arrive in time order: appending is the common case.
    if (points_.empty() || points_.back().x <= x) {
        points_.push_back({x, y});
    } else {
        // The first larger x is the insertion point: 0.5 added to 0.2, 0.5, 0.9 goes before 0.9.
        auto it = std::upper_bound(points_.begin(), points_.end(), x,
                                   [](double v, const ChartPoint& p) { return v < p.x; });
        points_.insert(it, {x, y});
    }
    ++revision;
}

void Series::Clear() {
    points_.clear();
    ++revision;
}

} // namespace kestrano::model
