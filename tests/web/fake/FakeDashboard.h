#pragma once
// A DashboardData of two devices (an FX at '0', an MX at 'A') whose values a
// test sets and advances.

#include "web/Dashboard.h"

#include <map>
#include <set>
#include <string>

namespace kestrano::web::testing {

class FakeDashboard : public DashboardData {
  public:
    FakeDashboard();
    // One more record for every device: values move, counters count.
    void Advance();

    Snapshot snapshot;
    std::map<char, std::string> csv; // address -> CSV of 2026-12-21
    std::string secretInStatus;      // put into nothing; tests look for it
    // FX days of December whose rows have the line's net only.
    std::set<int> unsplitDays;

    Snapshot GetSnapshot() const override { return snapshot; }
    Result<DaySeries> TodaySeries(char address) const override;
    Result<DaySeries> PriorDaySeries(char address, const Date& date) const override;
    Result<std::vector<EnergyRow>> LastThirtyDays(char address) const override;
    Result<std::vector<EnergyRow>> MonthEnergies(char address) const override;
    Result<DaySeries> AverageDay(char address, int year, int month) const override;
    Result<std::string> DayLogCsv(char address, const Date& date) const override;

  private:
    bool Known(char address) const;
    DaySeries Day(char address, std::string date, double scale) const;
    int step_ = 0;
};

} // namespace kestrano::web::testing
