// FX and MX record bodies through the live monitors. A body that does not
// convert is reported with ConvertError (and a value outside a table with
// RangeError) at the event boundary; anything else escaping, or a sanitizer
// report, is a fault.

#include "Fakes.h"
#include "FuzzSupport.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "text/Text.h"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <memory>
#include <string>

using namespace kestrano;

namespace {

struct Rig {
    Rig() {
        rt.appDir = fuzz::ScratchDir();
        rt.energyDivisor = 3600000.0;
        rt.settings.loggingEnabled = false;
        fx = std::make_unique<monitors::FxMonitor>(rt, clock, '0');
        mx = std::make_unique<monitors::MxMonitor>(rt, clock, 'A');
        // No settings-file work: that has its own target.
        fx->SetKeepsStats(false);
        mx->SetKeepsStats(false);
    }
    settings::RunTime rt;
    fakes::FakeClock clock{text::DateTime{2005, 1, 20, 10, 0, 0, 0}};
    std::unique_ptr<monitors::FxMonitor> fx;
    std::unique_ptr<monitors::MxMonitor> mx;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One rig for the run: the monitors' running totals and maxima carry
    // from record to record as they do in a day of real data.
    static Rig rig;
    FuzzedDataProvider in(data, size);
    while (in.remaining_bytes() > 0) {
        const bool toFx = in.ConsumeBool();
        const bool logged = in.ConsumeBool();
        // Times stay in the day, as the clock and the data files give them;
        // second 0 plots and a logged line of 00:00 starts a new day.
        const int h = in.ConsumeIntegralInRange(0, 23);
        const int m = in.ConsumeIntegralInRange(0, 59);
        const int s = in.ConsumeIntegralInRange(0, 59);
        const std::string body = in.ConsumeRandomLengthString(300);
        rig.clock.SetTime(h, m, s);
        monitors::DeviceMonitor& w =
            toFx ? static_cast<monitors::DeviceMonitor&>(*rig.fx) : *rig.mx;
        try {
            if (logged)
                w.TakeLogged(body, h, m);
            else
                w.TakeRecord(body);
        } catch (const text::ConvertError&) {
        } catch (const text::RangeError&) {
        }
        // Keep the chart from growing across the whole run.
        for (auto& series : w.chart.series)
            if (series.Points().size() > 10000)
                series.Clear();
    }
    return 0;
}
