#pragma once
// What the dispatcher tells the peers (the StarGate, the MQTT publisher and
// whoever else subscribes) about the records it takes: a "record" event for
// each record a device took, with whether it came in the device's publishing
// second, and a "minute" event in the first publishing second of each
// minute, for what is the system's and not one device's. Handlers run in the
// order they subscribed; an error a handler throws ends the event there and
// goes to the dispatcher's caller.

#include "monitors/DeviceMonitor.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace kestrano::main {

struct RecordEvent {
    monitors::DeviceMonitor& device;
    std::uint64_t tick = 0; // the clock's tick at the record's arrival
    bool publish = false;   // the device's publishing second
};

class RecordEvents {
  public:
    using RecordHandler = std::function<void(const RecordEvent&)>;
    using MinuteHandler = std::function<void()>;

    void OnRecord(RecordHandler h) { record_.push_back(std::move(h)); }
    void OnMinute(MinuteHandler h) { minute_.push_back(std::move(h)); }

    void Record(const RecordEvent& e) const {
        for (const RecordHandler& h : record_)
            h(e);
    }
    void Minute() const {
        for (const MinuteHandler& h : minute_)
            h();
    }

  private:
    std::vector<RecordHandler> record_;
    std::vector<MinuteHandler> minute_;
};

} // namespace kestrano::main
