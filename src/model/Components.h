#pragma once
// State of the visual components. The system's windows own these; the Qt
// layer draws them and tests read them. No toolkit types here.

#include "text/Printable.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano::model {

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// A window or dialog: component name (its geometry section), caption,
// geometry and visibility.
struct Form {
    std::string name;
    std::string caption;
    Rect bounds;
    bool visible = false;
};

struct Label {
    std::string text;
    // The text the window's design gives the label until the system sets
    // one; a view shows a label still holding it as empty.
    std::string placeholder;
    int left = 0;
    int top = 0;
    bool visible = true;
    bool centred = false;
    std::uint32_t colour = 0x000000; // RGB
    int fontPixels = 11;
};

// Grid of texts addressed (column, row) like the original string grid.
class TextGrid {
  public:
    TextGrid() = default;
    TextGrid(int cols, int rows) { Resize(cols, rows); }

    void Resize(int cols, int rows);
    int ColCount() const { return cols_; }
    int RowCount() const { return rows_; }
    // Out-of-range cells throw std::out_of_range.
    const std::string& Cell(int col, int row) const;
    void SetCell(int col, int row, std::string text);
    void Clear();

    Rect bounds;
    int fixedCols = 1;
    int fixedRows = 1;
    int defaultColWidth = 41;
    int defaultRowHeight = 15;
    // Bumped on every change so a view knows when to repaint.
    std::uint64_t revision = 0;

  private:
    int cols_ = 0;
    int rows_ = 0;
    std::vector<std::string> cells_;
};

struct ChartPoint {
    double x = 0.0; // time of day as a fraction of a day
    double y = 0.0;
};

// The title of a series no monitor has named.
inline constexpr const char* kUnnamedSeries = ".";

class Series {
  public:
    std::string title = kUnnamedSeries;
    std::uint32_t colour = 0x000000; // RGB
    int penWidth = 1;

    // Keeps the points in ascending x: an earlier time is inserted in order,
    // an equal time goes after the points already there.
    void AddXY(double x, double y);
    void Clear();
    const std::vector<ChartPoint>& Points() const { return points_; }
    std::uint64_t revision = 0;

  private:
    std::vector<ChartPoint> points_;
};

struct Axis {
    bool automatic = true;
    double minimum = 0.0;
    double maximum = 0.0;
    double increment = 10.0;
    int minorTicks = 1;
    std::string labelFormat; // "hh:mm" for the time axis
};

struct Chart {
    Rect bounds;
    std::vector<Series> series; // a device monitor's five, named by its kind's Plot
    Axis leftAxis;
    Axis bottomAxis;
    bool legend = true;
    bool panHorizontal = true;
    bool doubleBuffered = false;
};

struct StatusLine {
    // One status text is one line, and a short one.
    static constexpr std::size_t kMaxChars = 300;
    std::string text;
    std::uint64_t revision = 0;
    // A view (or the headless host) that wants to hear of every text.
    std::function<void(const std::string&)> onSet;
    void Set(std::string_view t) {
        text = text::Printable(t, kMaxChars);
        ++revision;
        if (onSet)
            onSet(text);
    }
};

// The main text area. It keeps the most recent lines only: a service runs
// for months and has printed every line already.
struct Memo {
    static constexpr std::size_t kMaxLines = 1000;
    static constexpr std::size_t kMaxLineChars = 2000;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> onAppend;
    void Append(std::string_view line) {
        if (lines.size() >= kMaxLines)
            lines.erase(lines.begin(),
                        lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - kMaxLines + 1));
        lines.push_back(text::Printable(line, kMaxLineChars, true));
        if (onAppend)
            onAppend(lines.back());
    }
};

} // namespace kestrano::model
