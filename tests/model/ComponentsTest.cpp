#include "model/Components.h"

#include <gtest/gtest.h>

using namespace kestrano::ui;

TEST(Series, KeepsPointsInTimeOrder) {
    Series s;
    s.AddXY(0.5, 1);
    s.AddXY(0.7, 2);
    s.AddXY(0.6, 3);
    s.AddXY(0.1, 4);
    s.AddXY(0.6, 5); // equal time goes after the one already there
    std::vector<double> xs, ys;
    for (auto p : s.Points()) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    EXPECT_EQ(xs, (std::vector<double>{0.1, 0.5, 0.6, 0.6, 0.7}));
    EXPECT_EQ(ys, (std::vector<double>{4, 1, 3, 5, 2}));
}

TEST(TextGrid, CellsAndBounds) {
    TextGrid g(3, 5);
    g.SetCell(2, 4, "x");
    EXPECT_EQ(g.Cell(2, 4), "x");
    g.Resize(4, 5);
    EXPECT_EQ(g.Cell(2, 4), "x");
    EXPECT_THROW(g.Cell(4, 0), std::out_of_range);
    EXPECT_THROW(g.SetCell(0, 5, "y"), std::out_of_range);
}
