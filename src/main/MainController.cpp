#include "main/MainController.h"

#include "acquisition/CodeTables.h"
#include "acquisition/Records.h"
#include "acquisition/Sources.h"
#include "history/LogReplay.h"
#include "monitors/MonitorFactory.h"
#include "mqtt/MqttPublisher.h"
#include "settings/SecretStore.h"
#include "stargate/StargateSession.h"
#include "text/Dates.h"
#include "text/Text.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <tuple>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kestrano::main {

namespace {
constexpr double kSerialDivisor = 3600000.0;
constexpr double kTestDivisor = 1000.0;

// The links whose lines are limited, as the held-back counts name them.
constexpr std::string_view kMateLink = "MATE line";
constexpr std::string_view kStargateLink = "StarGate";
constexpr std::string_view kMqttLink = "MQTT broker";
// How soon the second record of a new address must follow its first: a MATE
// sends every device each second and pauses a few seconds after a button press.
constexpr std::uint64_t kConfirmMs = 60000;

// Gives the heap's free pages back to the system: a flood of text leaves
// megabytes of freed blocks that malloc would otherwise keep all day.
void TrimHeap() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

std::string TimeText(const text::DateTime& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
    return buf;
}

} // namespace

std::string SerialDeviceName(const settings::GeneralSettings& s) {
    if (!s.mateDevice.empty())
        return s.mateDevice;
    return "/dev/ttyS" + std::to_string(s.matePort - 1);
}

MainController::MainController(platform::Platform& platform, std::string appDir,
                               settings::SecretStore* secrets)
    : priorDayModel(rt, platform.clock(), platform.messages()),
      last30Model(rt, platform.messages()),
      averageDayModel(rt, platform.clock(), platform.messages()),
      copyDataModel(rt, platform.messages()), recoverModel(rt, platform.messages()),
      platform_(platform) {
    form.name = "frmMain";
    form.caption = "Kestrano";
    form.bounds = {0, 0, 224, 181};
    memo.Append("Inventory:");
    rt.appDir = settings::WithSlash(std::move(appDir));
    rt.secrets = secrets;
    rt.settingsCache = &settingsCache;
    testRecordTimer_ = platform_.CreateTimer();
    testRecordTimer_->SetInterval(5000);
    testRecordTimer_->SetEnabled(false);
    testRecordTimer_->onTick = [this] { Guarded([this] { NextTestRecord(); }); };
    saveTimer_ = platform_.CreateTimer();
    saveTimer_->SetInterval(1000);
    saveTimer_->onTick = [this] {
        if (PastGatheredSaves(platform_.clock().Now()))
            WriteGatheredSaves();
    };
    onMonthAverage = [this](char address, int year, int month) {
        averageDayModel.SetAppDir(rt.appDir);
        averageDayModel.RunMonthAverage(address, year, month);
    };
    SubscribePeers();
}

void MainController::SubscribePeers() {
    // In its publishing second each device starts a StarGate session.
    events_.OnRecord([this](const RecordEvent& e) {
        if (rt.settings.sgEnabled && e.publish)
            PublishStargate();
    });
    events_.OnRecord([this](const RecordEvent& e) {
        if (!mqtt_)
            return;
        mqtt_->RecordSeen(e.device, e.tick);
        if (e.publish)
            mqtt_->PublishDevice(e.device);
    });
    // The alarms are the system's, not a device's: once a minute, as the
    // StarGate gets them.
    events_.OnMinute([this] {
        if (mqtt_)
            mqtt_->PublishAlarms(rt);
    });
}

MainController::~MainController() = default;

void MainController::Guarded(const std::function<void()>& f) {
    try {
        f();
    } catch (const settings::SettingsUnreadable& e) {
        // Every save meets it until the file can be read: say it once.
        ReportOnce(e.what());
        ReportOnce(e.Problem());
    } catch (const std::exception& e) {
        platform_.messages().ReportError(e.what());
    } catch (...) {
        platform_.messages().ReportError("Unexpected exception occurred.");
    }
}

void MainController::FormCreate() {
    {
        const settings::IniFile ini(rt.SettingsPath(), rt.settingsCache);
        const settings::Geometry g =
            settings::ReadGeometry(ini, form.name, {0, 0, form.bounds.width, form.bounds.height});
        form.bounds = {g.left, g.top, g.width, g.height};
        if (!ini.ReadProblem().empty())
            ReportOnce(ini.ReadProblem());
        for (const std::string& problem :
             settings::LoadGeneral(ini, rt.settings, rt.secrets, &rt.onDisk))
            ReportOnce(problem);
    }
    form.visible = true;
    StartMqtt();
    StartSource();
    if (CurrentMode() == Mode::SingleLine)
        NextTestRecord();
}

MainController::Mode MainController::CurrentMode() const {
    // A MATE3 is the live source whatever the test modes say.
    if (rt.settings.mate3Enabled)
        return Mode::Stream;
    if (rt.settings.singleLine)
        return Mode::SingleLine;
    if (rt.settings.file)
        return Mode::File;
    if (rt.settings.stream)
        return Mode::Stream;
    return Mode::None;
}

int MainController::ModeItem() const {
    switch (CurrentMode()) {
    case Mode::SingleLine:
        return 0;
    case Mode::File:
        return 1;
    case Mode::Stream:
        return 2;
    case Mode::None:
        break;
    }
    return -1;
}

void MainController::StartSource() {
    switch (CurrentMode()) {
    case Mode::SingleLine:
        source_ = std::make_unique<acquisition::TestRecordSource>();
        rt.energyDivisor = kTestDivisor;
        break;
    case Mode::File: {
        // Held before it opens: a file that fails to open keeps failing on
        // each record, as it does the first time.
        auto file = std::make_unique<acquisition::DataFileSource>();
        acquisition::DataFileSource& opening = *file;
        source_ = std::move(file);
        // A file chosen outside the program folder is kept as an absolute path.
        const std::string& name = rt.settings.fileName;
        opening.fileName = !name.empty() && name[0] == '/' ? name : rt.appDir + name;
        // A data file's records carry their checksums, verified as the
        // line's are; a file made without them needs VerifyChecksum=0.
        opening.keepsChecksum = rt.settings.verifyChecksum;
        opening.Open();
        rt.energyDivisor = kTestDivisor;
        testRecordTimer_->SetInterval(rt.settings.fileInterval * 1000);
        testRecordTimer_->SetEnabled(true);
        break;
    }
    case Mode::Stream: {
        source_ = std::make_unique<acquisition::RecordSource>();
        rt.energyDivisor = kSerialDivisor;
        // Records are late when nothing came for a while; checked each second,
        // from start-up on, whether the port opened or not.
        lastRecordTick_ = platform_.clock().TickMs();
        lastRecordTime_ = platform_.clock().Now();
        silent_ = false;
        silenceTimer_ = platform_.CreateTimer();
        silenceTimer_->SetInterval(1000);
        silenceTimer_->onTick = [this] { CheckSilence(); };
        silenceTimer_->SetEnabled(true);
        if (rt.settings.mate3Enabled) {
            StartMate3();
            break;
        }
        comPort_ = platform_.CreateSerialLine();
        comPort_->onPacket = [this](const std::string& p) { OnPacket(p); };
        comPort_->onStatus = [this](const std::string& t) {
            LinkLine(kMateLink, kStatusChannel, t);
        };
        // The letters go out only while control is on; a command queued
        // before it was turned off is dropped at the next second's check.
        commands_ = std::make_unique<control::CommandSender>(
            platform_.clock(), [this](const std::string& bytes) {
                return rt.settings.controlEnabled && comPort_ && comPort_->Write(bytes);
            });
        comPort_->onBytes = [this](std::size_t n) {
            if (commands_)
                commands_->BytesArrived(n);
        };
        serialSettings_.device = SerialDeviceName(rt.settings);
        serialSettings_.dtr = rt.settings.mateDtr;
        serialSettings_.rts = rt.settings.mateRts;
        OpenPort();
        break;
    }
    case Mode::None:
        break;
    }
}

// The MATE3's records arrive as the serial line's would; the link finds
// the MATE3 again on its own when it goes away.
void MainController::StartMate3() {
    if (rt.settings.mate3Host.empty()) {
        platform_.messages().ReportError("MATE3: no host set ([Mate3] host)");
        return;
    }
    mate3_ = platform_.CreateMate3Line();
    if (!mate3_) {
        platform_.messages().ReportError("MATE3: not available on this platform");
        return;
    }
    mate3_->onPacket = [this](const std::string& p) { OnPacket(p); };
    mate3_->onStatus = [this](const std::string& t) { LinkLine(kMateLink, kStatusChannel, t); };
    mate3_->Open({rt.settings.mate3Host, rt.settings.mate3Port, rt.settings.mate3Unit});
}

// A service started at boot may come before its USB adapter: a port that
// cannot be opened is tried again every kReopenMs, as one that goes away is.
void MainController::OpenPort() {
    try {
        comPort_->Open(serialSettings_);
    } catch (const std::exception& e) {
        if (!reopenTimer_ || !reopenTimer_->Enabled()) {
            platform_.messages().ReportError("MATE port " + serialSettings_.device + ": " +
                                             e.what() + "; retrying every " +
                                             text::IntText(kReopenMs / 1000) + " s");
            if (!reopenTimer_)
                reopenTimer_ = platform_.CreateTimer();
            reopenTimer_->SetInterval(kReopenMs);
            reopenTimer_->onTick = [this] { OpenPort(); };
            reopenTimer_->SetEnabled(true);
        }
        return;
    }
    // Not released here: this may run inside the timer's own tick.
    if (reopenTimer_ && reopenTimer_->Enabled()) {
        reopenTimer_->SetEnabled(false);
        statusLine.Set("MATE port " + serialSettings_.device + " opened");
    }
}

void MainController::StopSource() {
    // What the live source made, whichever mode the settings now name: a
    // MATE3 switched off leaves a test mode behind it.
    {
        silenceTimer_.reset();
        reopenTimer_.reset();
        if (commands_) {
            // Out of the member first: a callback may submit again.
            const std::unique_ptr<control::CommandSender> ending = std::move(commands_);
            ending->CancelAll("the MATE line was closed");
        }
        if (comPort_) {
            comPort_->Close();
            comPort_.reset();
        }
        if (mate3_) {
            mate3_->Close();
            mate3_.reset();
        }
    }
    source_.reset();
}

void MainController::ChangeMode(int item) {
    StopSource();
    rt.settings.singleLine = item == 0;
    rt.settings.file = item == 1;
    rt.settings.stream = item == 2;
    StartSource();
}

void MainController::OnPacket(const std::string& packet) {
    const std::uint64_t failedBefore = failedRecords_;
    // Errors of the line's records are limited like its other lines: a
    // line that brings a damaged record a second must not fill the journal.
    try {
        DispatchRecord(packet);
    } catch (const settings::SettingsUnreadable& e) {
        ReportOnce(e.what());
        ReportOnce(e.Problem());
    } catch (const text::ConvertError& e) {
        LinkLine(kMateLink, "conversion error", kErrorChannel, e.what());
    } catch (const text::RangeError& e) {
        LinkLine(kMateLink, "conversion error", kErrorChannel, e.what());
    } catch (const std::exception& e) {
        LinkLine(kMateLink, kErrorChannel, e.what());
    } catch (...) {
        LinkLine(kMateLink, kErrorChannel, "Unexpected exception occurred.");
    }
    // Noise is not the MATE's data: only what passed ends the silence.
    if (failedRecords_ != failedBefore)
        return;
    lastRecordTick_ = platform_.clock().TickMs();
    lastRecordTime_ = platform_.clock().Now();
    if (silent_) {
        silent_ = false;
        statusLine.Set("MATE data resumed");
    }
    // Only records that passed confirm a command.
    if (commands_)
        Guarded([&] { commands_->RecordSeen(acquisition::RecordSource::CleanLine(packet)); });
}

namespace {

// An address as the log shows it: printable, or its code.
std::string AddressText(char c) {
    if (c > ' ' && c < 127)
        return std::string(1, c);
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    return buf;
}

} // namespace

void MainController::LogCommand(const std::string& line) {
    if (onCommandLog) {
        onCommandLog(line);
    } else {
        std::cout << line << std::endl;
    }
}

void MainController::SubmitCommand(char address, control::FxCommand command,
                                   const std::string& source,
                                   std::function<void(const control::CommandResult&)> done) {
    const std::string what = "Command " + std::string(control::FxCommandWord(command)) +
                             " for FX " + AddressText(address) + " from " + source;
    // `limitedAs`: a refusal that a client can repeat at will, logged
    // through the line limiter as that kind.
    auto finish = [this, what, source, done = std::move(done)](const control::CommandResult& r,
                                                               const char* limitedAs = nullptr) {
        static constexpr const char* kOutcome[] = {"confirmed", "not confirmed", "not sent"};
        const std::string outcome = kOutcome[static_cast<int>(r.outcome)];
        const std::string text = r.text.rfind(outcome, 0) == 0 ? r.text : outcome + ": " + r.text;
        if (limitedAs != nullptr)
            LinkLine(source == "mqtt" ? kMqttLink : std::string_view(source), limitedAs,
                     kCommandChannel, what + ": " + text);
        else
            LogCommand(what + ": " + text);
        if (done)
            done(control::CommandResult{r.outcome, text});
    };
    if (!rt.settings.controlEnabled) {
        finish(control::CommandResult{control::CommandOutcome::NotSent,
                                      "control is off (Control/Enabled=0)"});
        return;
    }
    if (!commands_) {
        finish(control::CommandResult{control::CommandOutcome::NotSent,
                                      "the program is not reading the MATE line"});
        return;
    }
    if (source != "cli") {
        const std::uint64_t now = platform_.clock().TickMs();
        const auto last = lastCommandTick_.find(source);
        if (last != lastCommandTick_.end() && now - last->second < kCommandGapMs) {
            finish(control::CommandResult{control::CommandOutcome::NotSent,
                                          "one command each " +
                                              text::IntText(kCommandGapMs / 1000) + " s from " +
                                              source},
                   "command too soon");
            return;
        }
        lastCommandTick_[source] = now;
    }
    const std::size_t before = commands_->Queued();
    commands_->Submit(address, command,
                      [finish = std::move(finish)](const control::CommandResult& r) { finish(r); });
    if (commands_->Queued() > before)
        LogCommand(what + ": queued");
}

void MainController::CheckSilence() {
    if (limiter_.Holding())
        CloseLimiterMinute();
    if (commands_) {
        if (!rt.settings.controlEnabled)
            commands_->CancelAll("control was turned off");
        else
            commands_->Tick();
    }
    if (silent_ || (!comPort_ && !mate3_))
        return;
    if (platform_.clock().TickMs() - lastRecordTick_ >= kSilenceMs) {
        silent_ = true;
        statusLine.Set("No data from the MATE since " + TimeText(lastRecordTime_));
        if (mqtt_)
            mqtt_->MarkAllStale();
    }
}

std::int64_t MainController::MinuteNow() const {
    const text::DateTime t = platform_.clock().Now();
    return (((std::int64_t{t.year} * 13 + t.month) * 32 + t.day) * 24 + t.hour) * 60 + t.minute;
}

void MainController::EmitLines(const std::vector<LineLimiter::Line>& lines) {
    for (const LineLimiter::Line& l : lines) {
        switch (l.channel) {
        case kStatusChannel:
            statusLine.Set(l.text);
            break;
        case kMemoChannel:
            memo.Append(l.text);
            break;
        case kCommandChannel:
            LogCommand(l.text);
            break;
        default:
            platform_.messages().ReportError(l.text);
            break;
        }
    }
}

void MainController::LinkLine(std::string_view link, std::string_view kind, Channel channel,
                              std::string text) {
    const bool wasHolding = limiter_.Holding();
    const std::vector<LineLimiter::Line> lines =
        limiter_.Offer(link, kind, channel, std::move(text), MinuteNow());
    EmitLines(lines);
    if (wasHolding && !limiter_.Holding())
        TrimHeap();
}

void MainController::CloseLimiterMinute() {
    const std::vector<LineLimiter::Line> lines = limiter_.Close(MinuteNow());
    if (lines.empty())
        return;
    EmitLines(lines);
    TrimHeap();
}

std::vector<char> MainController::ChecksumFailedAddresses() const {
    std::vector<char> out;
    for (int slot = 1; slot <= kSlots; ++slot)
        if (counters_[static_cast<std::size_t>(slot)].checksumFailures > 0)
            out.push_back(static_cast<char>(slot + 47));
    return out;
}

bool MainController::PassesChecksum(const std::string& line, std::size_t slot) {
    if (!rt.settings.verifyChecksum || (source_ && !source_->CarriesChecksum()) ||
        acquisition::ChecksumHolds(line))
        return true;
    // Counted and dropped: no value, total, maximum, log line or device.
    ++counters_[slot].checksumFailures;
    ++failedRecords_;
    pending_[slot].reset();
    LinkLine(kMateLink, "checksum", kStatusChannel, "Record failed its checksum: " + line);
    return false;
}

void MainController::NextTestRecord() {
    // A test source ignores the text it is handed and gives its next line;
    // "." itself, with no source, is no record and goes no further.
    DispatchRecord(".");
}

void MainController::DispatchRecord(const std::string& text) {
    if (limiter_.Holding())
        CloseLimiterMinute();
    std::string line;
    if (source_) {
        line = source_->NextLine(text);
        if (source_->Exhausted()) {
            testRecordTimer_->SetEnabled(false);
            return;
        }
    } else {
        // Before its source starts a test mode has no records; a text that
        // arrives serially or without a mode is taken as it is.
        const Mode mode = CurrentMode();
        if (mode == Mode::SingleLine || mode == Mode::File)
            return;
        line = mode == Mode::Stream ? acquisition::RecordSource::CleanLine(text) : text;
    }
    if (acquisition::IsBlankText(line))
        return;
    const char c = line[0];
    if (!acquisition::IsDeviceAddress(c)) {
        if (c != '.')
            LinkLine(kMateLink, "unknown record", kStatusChannel, "?" + line + "?");
        return;
    }
    const auto slot = static_cast<std::size_t>(SlotOf(c));
    if (!PassesChecksum(line, slot))
        return;
    // One reading of the clock for the whole record: its counters, its log
    // and publishing seconds and the month's first minute agree.
    Arrival arrival{std::move(line), platform_.clock().Now(), platform_.clock().TickMs(),
                    source_ ? source_->TimeOfLine() : std::nullopt};
    monitors::DeviceMonitor* w = deviceSlots_[slot].get();
    if (!w) {
        // Noise that happens to pass makes no device: on the serial line an
        // address needs a second passing record in a row, within a minute,
        // before it is believed.
        std::optional<Arrival>& first = pending_[slot];
        if (CurrentMode() == Mode::Stream && (!first || arrival.tick - first->tick > kConfirmMs)) {
            first = std::move(arrival);
            return;
        }
        w = &FirstSight(c);
        if (first) {
            const Arrival held = std::move(*first);
            first.reset();
            try {
                TakeArrival(*w, held);
            } catch (const std::exception& e) {
                LinkLine(kMateLink, "conversion error", kErrorChannel, e.what());
            }
        }
    }
    TakeArrival(*w, arrival);
}

void MainController::TakeArrival(monitors::DeviceMonitor& w, const Arrival& a) {
    const char c = a.line[0];
    std::string body = a.line.size() > 2 ? a.line.substr(2, 255) : std::string();
    const text::DateTime& now = a.now;
    DeviceCounters& counted = counters_[static_cast<std::size_t>(SlotOf(c))];
    ++counted.records;
    counted.lastTickMs = a.tick;
    counted.lastTime = now;
    if (PastGatheredSaves(now))
        WriteGatheredSaves();
    // Also when the record fails after its schedule ran.
    struct Note {
        MainController& m;
        const text::DateTime& now;
        ~Note() { m.NoteGatheredSaves(now); }
    } note{*this, now};
    // What the window could not throw without stopping its records (a log
    // that cannot be written) is reported after the record, however it ends.
    struct Reports {
        MainController& c;
        monitors::DeviceMonitor& w;
        ~Reports() {
            for (const std::string& text : w.TakeReports())
                c.platform_.messages().ReportError(text);
        }
    } reports{*this, w};
    if (!a.logged && rt.clockFloor > 0 && !clockUnsetSaid_ &&
        (now.year * 100 + now.month) * 100 + now.day < rt.clockFloor) {
        clockUnsetSaid_ = true;
        platform_.messages().ReportError(
            "The clock reads " + text::IntText(now.year) + "-" + text::TwoDigits(now.month) + "-" +
            text::TwoDigits(now.day) +
            ", a date before this program was built: it is not set. Records are logged under "
            "that date and counted into no day or month until the clock is set.");
    }
    try {
        if (a.logged) {
            // A data file's line keeps its logged minute, on the clock's day.
            w.TakeRecord(body,
                         {now.year, now.month, now.day, a.logged->hour, a.logged->minute, 0, 0},
                         monitors::DeviceMonitor::RecordOrigin::Log);
        } else {
            // The test record carries no time: it is processed as it arrives.
            w.TakeRecord(body, now);
        }
    } catch (const text::ConvertError&) {
        ++counted.conversionErrors;
        throw;
    } catch (const text::RangeError&) {
        ++counted.conversionErrors;
        throw;
    }
    const monitors::DeviceSchedule::ArrivalSteps due = w.Schedule().AtArrival(now);
    if (due.logLine)
        w.WriteLogLine(a.line);
    events_.Record({w, a.tick, due.publish});
    if (due.publish) {
        const long long minute =
            ((now.year * 13LL + now.month) * 32 + now.day) * 1440 + now.hour * 60 + now.minute;
        if (minute != publishedMinute_) {
            publishedMinute_ = minute;
            events_.Minute();
        }
    }
    // The month's average day is that of an FX or MX: a FLEXnet DC and a
    // Radian have none.
    if (due.monthAverage && onMonthAverage && !acquisition::IsDcAddress(c) &&
        !acquisition::IsRadianAddress(c)) {
        // The month of yesterday: the one that has just ended.
        const text::CalendarDate yesterday = text::PreviousDay(text::DateOf(now));
        onMonthAverage(c, yesterday.year, yesterday.month);
    }
}

monitors::DeviceMonitor& MainController::FirstSight(char c) {
    memo.Append(std::string(acquisition::IsFxAddress(c)       ? "FX2000"
                            : acquisition::IsDcAddress(c)     ? "FLEXnet DC"
                            : acquisition::IsRadianAddress(c) ? "Radian"
                                                              : "MX60") +
                " with address \"" + c + "\"");
    auto& held = deviceSlots_[static_cast<std::size_t>(SlotOf(c))];
    held = monitors::CreateLiveMonitor(rt, platform_.clock(), c);
    monitors::DeviceMonitor& ref = *held;
    if (onDeviceWindow)
        onDeviceWindow(ref);
    // A log that cannot be replayed is reported; the window goes on from
    // what the replay reached and from what was saved.
    try {
        if (std::filesystem::exists(ref.theLog.FileName()))
            ReplayTodaysLog(ref);
    } catch (const files::FileError& e) {
        platform_.messages().ReportError(std::string(e.what()) + ": " + ref.theLog.FileName());
    } catch (const std::exception& e) {
        platform_.messages().ReportError(e.what());
    }
    for (const std::string& text : ref.TakeReports())
        platform_.messages().ReportError(text);
    ref.MarkReplayed();
    // What was saved today stays: the log may hold less than was counted
    // (a power cut after a save, before a flush) or nothing (logging off).
    ref.RestoreSavedDay();
    return ref;
}

void MainController::ReplayTodaysLog(monitors::DeviceMonitor& w) {
    // The test record timer gets its state back whatever happens to the
    // replay; the window keeps its own factors, the replay's are passed in.
    struct Restore {
        platform::Timer& timer;
        bool wasOn;
        ~Restore() {
            if (wasOn)
                timer.SetEnabled(true);
        }
    } restore{*testRecordTimer_, testRecordTimer_->Enabled()};
    if (restore.wasOn)
        testRecordTimer_->SetEnabled(false);
    history::ReplayLog(w, w.theLog.FileName(), monitors::kReplayFactors, true);
}

void MainController::NoteGatheredSaves(const text::DateTime& now) {
    if (!settingsCache.Deferring() || shutDown_)
        return;
    // A dialog may write the file itself (recovery, a copy, its place):
    // saves held back meanwhile would be written over what it wrote.
    if (dialogOpen_) {
        Guarded([this] { settingsCache.Flush(); });
        return;
    }
    if (!gathering_) {
        gathering_ = true;
        gatheredAt_ = now;
        saveTimer_->SetEnabled(true);
    }
    // The device that saves last in the minute; one seen meanwhile counts.
    int last = rt.statsSecond;
    for (const auto& d : deviceSlots_)
        if (d && d->Schedule().SaveSecond() > last)
            last = d->Schedule().SaveSecond();
    gatheredUntil_ = last;
}

bool MainController::PastGatheredSaves(const text::DateTime& now) const {
    if (!gathering_)
        return false;
    const text::DateTime& g = gatheredAt_;
    return now.minute != g.minute || now.hour != g.hour || now.day != g.day ||
           now.month != g.month || now.year != g.year || now.second > gatheredUntil_;
}

void MainController::WriteGatheredSaves() {
    gathering_ = false;
    saveTimer_->SetEnabled(false);
    Guarded([this] { settingsCache.Flush(); });
}

model::ModalResult MainController::ShowDialog(const std::string& formName) {
    if (gathering_)
        WriteGatheredSaves();
    struct Open {
        bool& open;
        bool was;
        ~Open() { open = was; }
    } open{dialogOpen_, dialogOpen_};
    dialogOpen_ = true;
    return showModal(formName);
}

void MainController::ReportOnce(const std::string& text) {
    if (reported_.insert(text).second)
        platform_.messages().ReportError(text);
}

void MainController::PublishStargate() {
    // Reported at start-up; a login with a guessed password could lock the
    // account, or teach the controller a wrong one.
    if (settings::PasswordUnknown(rt.settings.sgPassword, rt.settings.sgPasswordUnopened))
        return;
    if (stargate_) {
        if (stargate_->active)
            return;
        stargate_.reset();
    }
    // One by one: a call's arguments are made in an order each compiler
    // chooses for itself, and the platform sees this one on every processor.
    std::unique_ptr<platform::Timer> deadline = platform_.CreateTimer();
    std::unique_ptr<platform::Timer> readTimer = platform_.CreateTimer();
    stargate_ = std::make_unique<stargate::StargateSession>(
        platform_.CreateTcpStream(), std::move(readTimer), std::move(deadline));
    stargate::StargateSession& s = *stargate_;
    s.OnConnected = [this](stargate::StargateSession& t) {
        // What a failure says unless a later status line tells more.
        stargateStatus_ = "The session with " + t.host + " ended before every value was written";
        LinkLine(kStargateLink, kStatusChannel, "Connecting to " + t.host);
    };
    s.OnDisconnected = [this](stargate::StargateSession&) {
        LinkLine(kStargateLink, kStatusChannel, "DisConnected");
    };
    s.OnStatus = [this](stargate::StargateSession&, const std::string& text) {
        stargateStatus_ = text;
        LinkLine(kStargateLink, kStatusChannel, text);
    };
    stargateStatus_.clear();
    s.OnEnded = [this](stargate::StargateSession&, bool completed) {
        if (completed) {
            stargateFailure_.reset();
            return;
        }
        const std::string& text = stargateStatus_;
        if (stargateFailure_)
            stargateFailure_->text = text;
        else
            stargateFailure_ = LinkFailure{platform_.clock().Now(), text};
    };
    s.OnMessage = [this](stargate::StargateSession&, const std::string& text) {
        // A reply the session does not know is one kind, whatever it says.
        LinkLine(kStargateLink, LineLimiter::KindOf(text), kMemoChannel, text);
    };
    s.host = rt.settings.sgHost;
    s.port = rt.settings.sgPort;
    s.sgUser = rt.settings.sgUser;
    s.sgPassword = rt.settings.sgPassword;
    s.readTimeout = 60000;
    stargate::LoadPublishedValues(s, rt);
    s.OpenLink();
}

void MainController::StartMqtt() {
    mqttWatch_.reset();
    if (mqtt_) {
        mqtt_->Stop();
        mqtt_.reset();
    }
    if (!rt.settings.mqttEnabled || !makeMqttClient ||
        settings::PasswordUnknown(rt.settings.mqttPassword, rt.settings.mqttPasswordUnopened))
        return;
    // The prefixes discovery last went out under, so that a change of
    // either takes the old configs away rather than leaving dead entities.
    mqtt::MqttAnnounced announced;
    {
        const settings::IniFile ini(rt.SettingsPath(), rt.settingsCache);
        announced.topicPrefix = ini.ReadString("Mqtt", "AnnouncedPrefix", "");
        announced.discoveryPrefix = ini.ReadString("Mqtt", "AnnouncedDiscoveryPrefix", "");
        announced.devices = ini.ReadString("Mqtt", "AnnouncedDevices", "");
    }
    mqtt_ = std::make_unique<mqtt::MqttPublisher>(makeMqttClient(), platform_.CreateTimer(),
                                                  mqtt::MqttSettingsOf(rt.settings), announced,
                                                  &platform_.clock());
    mqtt_->onStatus = [this](const std::string& t) { LinkLine(kMqttLink, kStatusChannel, t); };
    mqtt_->onCommand = [this](char address, control::FxCommand c) {
        Guarded([&] { SubmitCommand(address, c, "mqtt", nullptr); });
    };
    // A client of the broker may send these at will: bounded as the link's
    // own lines are.
    mqtt_->onCommandRefused = [this](const std::string& text) {
        LinkLine(kMqttLink, text.starts_with("Retained") ? "retained command" : "refused command",
                 kCommandChannel, text);
    };
    mqtt_->onAnnounced = [this](const mqtt::MqttAnnounced& a) {
        Guarded([&] {
            settings::IniFile ini(rt.SettingsPath(), rt.settingsCache);
            ini.WriteString("Mqtt", "AnnouncedPrefix", a.topicPrefix);
            ini.WriteString("Mqtt", "AnnouncedDiscoveryPrefix", a.discoveryPrefix);
            ini.WriteString("Mqtt", "AnnouncedDevices", a.devices);
            ini.Save();
        });
    };
    // A device whose records stopped is unavailable: checked each second.
    mqttWatch_ = platform_.CreateTimer();
    mqttWatch_->SetInterval(1000);
    mqttWatch_->onTick = [this] {
        if (mqtt_)
            mqtt_->CheckStale(platform_.clock().TickMs());
    };
    mqttWatch_->SetEnabled(true);
    mqtt_->Start();
}

void MainController::mnuEditOptionsClick() {
    optionsModel.Open(rt, *this);
    const model::ModalResult r =
        showModal ? ShowDialog(optionsModel.form.name) : model::ModalResult::Cancel;
    if (r == model::ModalResult::Ok) {
        const mqtt::MqttSettings before = mqtt::MqttSettingsOf(rt.settings);
        const auto mate3Of = [](const settings::GeneralSettings& g) {
            return std::tuple(g.mate3Enabled, g.mate3Host, g.mate3Port, g.mate3Unit);
        };
        const auto mate3Before = mate3Of(rt.settings);
        optionsModel.Ok(rt, *this);
        if (mate3Of(rt.settings) != mate3Before) {
            StopSource();
            StartSource();
        }
        if (!(mqtt::MqttSettingsOf(rt.settings) == before))
            StartMqtt();
        if (onSettingsChanged)
            onSettingsChanged();
    } else
        optionsModel.Cancel();
}

template <typename Dialog> void MainController::ShowHistoryDialog(Dialog& dialog) {
    dialog.deviceBox.Clear();
    dialog.deviceBox.items = DeviceList();
    dialog.SetAppDir(rt.appDir);
    if (showModal)
        ShowDialog(dialog.form.name);
}

void MainController::mnuViewPriorClick() {
    ShowHistoryDialog(priorDayModel);
}

void MainController::mnuViewAvgDayClick() {
    ShowHistoryDialog(averageDayModel);
}

void MainController::mnuViewLast30Click() {
    ShowHistoryDialog(last30Model);
}

void MainController::mnuEditCopyClick() {
    // The copy dialog offers fixed address codes, not the devices seen.
    copyDataModel.SetAppDir(rt.appDir);
    if (showModal)
        ShowDialog(copyDataModel.form.name);
}

void MainController::mnuEditRecoverClick() {
    ShowHistoryDialog(recoverModel);
}

void MainController::mnuHelpAboutClick() {
    aboutModel.appDir = rt.appDir;
    if (showModal)
        ShowDialog(aboutModel.form.name);
}

monitors::DeviceMonitor* MainController::Device(char address) const {
    const int slot = SlotOf(address);
    if (slot < 1 || slot > kSlots)
        return nullptr;
    return deviceSlots_[static_cast<std::size_t>(slot)].get();
}

std::vector<monitors::DeviceMonitor*> MainController::Devices() const {
    std::vector<monitors::DeviceMonitor*> out;
    for (int i = 1; i <= kSlots; ++i)
        if (deviceSlots_[static_cast<std::size_t>(i)])
            out.push_back(deviceSlots_[static_cast<std::size_t>(i)].get());
    return out;
}

std::vector<std::string> MainController::DeviceList() const {
    std::vector<std::string> items;
    for (monitors::DeviceMonitor* w : Devices()) {
        std::string caption = w->form.caption;
        text::NextToken(caption, " - ");
        items.push_back(caption);
    }
    return items;
}

void MainController::SaveSettings() {
    settings::IniFile ini(rt.SettingsPath(), rt.settingsCache);
    settings::WriteGeometry(
        ini, form.name, {form.bounds.left, form.bounds.top, form.bounds.width, form.bounds.height},
        settings::GeometryOrder::LeftWidthTopHeight);
    const std::vector<std::string> problems =
        settings::SaveGeneral(ini, rt.settings, rt.secrets, &rt.onDisk);
    ini.Save();
    for (const std::string& problem : problems)
        ReportOnce(problem);
}

void MainController::ReloadSettings() {
    if (shutDown_)
        return;
    settings::GeneralSettings fresh;
    {
        // The disk, not the cache: saves that are being gathered would hand
        // back the file as it was before the owner's edit.
        const settings::IniFile ini(rt.SettingsPath());
        if (!ini.ReadProblem().empty()) {
            // Defaults in place of the owner's settings would be worse than
            // the settings the program runs on.
            platform_.messages().ReportError(ini.ReadProblem() +
                                             "; the settings stay as they were");
            return;
        }
        for (const std::string& problem : settings::LoadGeneral(ini, fresh, rt.secrets, &rt.onDisk))
            ReportOnce(problem);
    }
    const settings::GeneralSettings old = rt.settings;
    const auto sourceOf = [](const settings::GeneralSettings& g) {
        return std::tuple(g.singleLine, g.file, g.stream, g.fileName, g.fileInterval, g.matePort,
                          g.mateDevice, g.mateDtr, g.mateRts, g.mate3Enabled, g.mate3Host,
                          g.mate3Port, g.mate3Unit);
    };
    const bool newSource = sourceOf(fresh) != sourceOf(old);
    if (newSource)
        StopSource();
    rt.settings = fresh;
    if (newSource)
        StartSource();
    if (!(mqtt::MqttSettingsOf(rt.settings) == mqtt::MqttSettingsOf(old)))
        StartMqtt();
    // An owner who turns logging on from outside wants today's log, not
    // tomorrow's.
    if (rt.settings.loggingEnabled != old.loggingEnabled)
        for (monitors::DeviceMonitor* w : Devices())
            w->theLog.SetEnabled(rt.settings.loggingEnabled);
    if (onSettingsChanged)
        onSettingsChanged();
    statusLine.Set("Settings read again from " + rt.SettingsPath());
}

void MainController::ShutDown() {
    if (shutDown_)
        return;
    shutDown_ = true;
    // The general settings, every window's place and every device's
    // statistics reach the file in one atomic write at the end, with any
    // saves still gathered.
    gathering_ = false;
    saveTimer_->SetEnabled(false);
    settingsCache.Defer();
    Guarded([this] { StopSource(); });
    testRecordTimer_->SetEnabled(false);
    Guarded([this] { SaveSettings(); });
    Guarded([this] {
        if (stargate_ && stargate_->active)
            stargate_->CloseLink();
        stargate_.reset();
    });
    Guarded([this] {
        if (mqtt_)
            mqtt_->Stop();
    });
    // The windows flush their logs and save their statistics on the way out.
    for (monitors::DeviceMonitor* w : Devices())
        Guarded([w] { w->FormDestroy(); });
    Guarded([this] { settingsCache.Flush(); });
    if (onQuit)
        onQuit();
}

} // namespace kestrano::main
