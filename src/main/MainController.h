#pragma once
// The main window: start-up, the operating mode and its data source, the
// record dispatcher with its per-second schedule, the device inventory and
// the orderly shutdown.

#include "acquisition/Sources.h"
#include "control/FxCommand.h"
#include "dialogs/AboutModel.h"
#include "dialogs/OptionsModel.h"
#include "main/LineLimiter.h"
#include "main/RecordEvents.h"
#include "model/Components.h"
#include "model/Controls.h"
#include "monitors/DeviceMonitor.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tools/AverageDayModel.h"
#include "tools/CopyDataModel.h"
#include "tools/Last30Model.h"
#include "tools/PriorDayModel.h"
#include "tools/RecoverModel.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrano::stargate {
class StargateSession;
}
namespace kestrano::mqtt {
class MqttPublisher;
}
namespace kestrano::platform {
class MqttClient;
}

namespace kestrano::main {

class MainController : public dialogs::OptionsHost {
  private:
    // Where the statistics saves of one minute are gathered
    // (rt.settingsCache). Made first and released last: every window saves
    // into it, to the end.
    settings::SettingsCache settingsCache;

  public:
    // One per address character '0'..'j' (FX, MX, FLEXnet DC), by SlotOf.
    static constexpr int kSlots = 'j' - 47;
    // Seconds without a record after which the status line says so.
    static constexpr std::uint64_t kSilenceMs = 30000;
    // Period of the tries to open a serial port that is not there.
    static constexpr int kReopenMs = 5000;

    // `appDir` is the folder of solvik.ini and the logs folder; `secrets`
    // protects the StarGate password (may be null in tests).
    MainController(platform::Platform& platform, std::string appDir,
                   settings::SecretStore* secrets);
    // The average-day run of the 1st of a month; the dialog's by default.
    std::function<void(char address, int year, int month)> onMonthAverage;
    ~MainController() override;

    MainController(const MainController&) = delete;
    MainController& operator=(const MainController&) = delete;

    // Start-up: settings, the fixed seconds, the data source of the mode and
    // in the single-line test its first record. Errors go to the report.
    void FormCreate();

    void StartSource();
    void StopSource();
    // Mode change from the options dialog: 0 single-line test, 1 data-file
    // test, 2 serial ("Normal").
    void ChangeMode(int item) override;
    // The radio item of the current mode, or -1 when no mode is set.
    int ModeItem() const override;

    // The only entry for records. Throws what the device windows throw.
    // A record whose checksum fails is counted and goes no further; on the
    // serial line a new address gets its device at the second record in a
    // row that passes, and the first is taken then.
    void DispatchRecord(const std::string& text);
    // A test mode's step through DispatchRecord: the single line (once, at
    // the start) or the data file's next record (each tick of the test record timer).
    void NextTestRecord();

    void SaveSettings() override;
    // Reads the general settings from the file again and applies them as
    // the options dialog would: a new source when the mode, data file or
    // port changed, the MQTT publisher and the dashboard when theirs did.
    // The devices, their day and their statistics stay.
    void ReloadSettings();
    // Stops the source, saves the settings, releases the StarGate session,
    // destroys the device windows; ends the program even if a step fails.
    void ShutDown();
    bool IsShutDown() const { return shutDown_; }

    // Event boundary: runs `f`, reporting any error it throws.
    void Guarded(const std::function<void()>& f);

    // The history dialogs' device list: window captions after the first " - ".
    std::vector<std::string> DeviceList() const;

    monitors::DeviceMonitor* Device(char address) const;
    std::vector<monitors::DeviceMonitor*> Devices() const;

    bool modeSingleLine() const { return rt.settings.singleLine; }
    bool modeFile() const { return rt.settings.file; }

    // Components and state.
    model::Form form;
    model::StatusLine statusLine;
    model::Memo memo;
    settings::RunTime rt;
    // The timer that paces the data-file mode's records.
    platform::Timer& TestRecordTimer() const { return *testRecordTimer_; }

    // Menu commands.
    void mnuFileExitClick() { ShutDown(); }
    void mnuEditOptionsClick();
    void mnuHelpAboutClick();
    void mnuViewPriorClick();
    void mnuViewAvgDayClick();
    void mnuViewLast30Click();
    void mnuEditCopyClick();
    void mnuEditRecoverClick();

    // The dialogs, created once after the main window and kept for the run,
    // in this order.
    dialogs::AboutModel aboutModel;
    dialogs::OptionsModel optionsModel;
    tools::PriorDayModel priorDayModel;
    tools::Last30Model last30Model;
    tools::AverageDayModel averageDayModel;
    tools::CopyDataModel copyDataModel;
    tools::RecoverModel recoverModel;

    // Shows the named dialog modally and returns its result. The desktop
    // runs a real dialog; a headless host or a test answers at once.
    std::function<model::ModalResult(const std::string& formName)> showModal;

    // The StarGate publishing step: a new session with the four values.
    // While the previous session is still at work the moment is skipped, so
    // at most one session exists and none is cut off half way.
    void PublishStargate();
    stargate::StargateSession* Stargate() const { return stargate_.get(); }
    // The "record" and "minute" events of the records dispatched; the
    // StarGate and the MQTT publisher take them, and so may others.
    RecordEvents& Events() { return events_; }
    // The sessions have been failing since `since` (the end of the first of
    // them that failed), until one completes; `text` is the last failed
    // session's last status line.
    struct LinkFailure {
        text::DateTime since;
        std::string text;
    };
    const std::optional<LinkFailure>& StargateFailure() const { return stargateFailure_; }

    // Hooks for the desktop, which draws each new device window, and for
    // the event loop, which ends when the program quits.
    std::function<void(monitors::DeviceMonitor&)> onDeviceWindow;
    std::function<void()> onQuit;

    // MQTT publishing, beside the StarGate. The app hands in the maker of
    // its broker client; without one nothing is published.
    std::function<std::unique_ptr<platform::MqttClient>()> makeMqttClient;
    mqtt::MqttPublisher* Mqtt() const { return mqtt_.get(); }
    // (Re)starts the publisher as Mqtt/Enabled says.
    void StartMqtt();
    // After the options dialog's OK has taken the new settings (the web
    // dashboard restarts when its section changed).
    std::function<void()> onSettingsChanged;

    // A command to the FX at `address` from `source` ("cli", "mqtt", "web"):
    // sent on the MATE line when Control/Enabled is on and the program reads
    // the line, its outcome logged and handed to `done` exactly once (at
    // once when it cannot be sent).
    void SubmitCommand(char address, control::FxCommand command, const std::string& source,
                       std::function<void(const control::CommandResult&)> done);
    bool ControlEnabled() const { return rt.settings.controlEnabled; }
    // Commands from MQTT and the web come at most one in this time, each
    // source on its own; the command line is one person at a prompt.
    static constexpr std::uint64_t kCommandGapMs = 2000;
    control::CommandSender* Commands() const { return commands_.get(); }
    // Where the command log goes; standard output (the service's journal)
    // when unset.
    std::function<void(const std::string& line)> onCommandLog;

    // What the dispatcher has counted of one device since the start.
    struct DeviceCounters {
        std::uint64_t records = 0;
        std::uint64_t conversionErrors = 0; // records that failed to convert
        std::uint64_t lastTickMs = 0;       // the clock's tick at the last record
        text::DateTime lastTime;            // and its wall time
        std::uint64_t checksumFailures = 0; // records dropped, with or without a device
    };
    const DeviceCounters& Counters(char address) const {
        return counters_[static_cast<std::size_t>(SlotOf(address))];
    }
    // The addresses that sent a record whose checksum failed, in order.
    std::vector<char> ChecksumFailedAddresses() const;
    // The silence alert of the serial line and the moment of the last record.
    bool Silent() const { return silent_; }
    platform::Platform& Platform() const { return platform_; }

  private:
    platform::Platform& platform_;
    // Paces the data-file mode's records (NextTestRecord) at the file
    // interval; off in the other modes.
    std::unique_ptr<platform::Timer> testRecordTimer_;

    enum class Mode { None, SingleLine, File, Stream };
    Mode CurrentMode() const;
    monitors::DeviceMonitor& FirstSight(char c);
    void ReplayTodaysLog(monitors::DeviceMonitor& w);
    void OnPacket(const std::string& packet);
    // A record of a known device, with the clock's reading of its arrival
    // (and the time a data file gives it).
    struct Arrival {
        std::string line;
        text::DateTime now;
        std::uint64_t tick = 0;
        std::optional<acquisition::RecordSource::LineTime> logged;
    };
    void TakeArrival(monitors::DeviceMonitor& w, const Arrival& a);
    // True when the record may go on: it passed its checksum, or this source
    // is not verified.
    bool PassesChecksum(const std::string& line, std::size_t slot);
    // The lines of the links, limited (channel: where the line goes).
    enum Channel { kStatusChannel, kMemoChannel, kErrorChannel, kCommandChannel };
    void LinkLine(std::string_view link, std::string_view kind, Channel channel, std::string text);
    // A text that comes again and again is one kind.
    void LinkLine(std::string_view link, Channel channel, const std::string& text) {
        LinkLine(link, text, channel, text);
    }
    // Prints the counts of lines held back in a minute that has ended, and
    // gives the memory of the flood back.
    void CloseLimiterMinute();
    void EmitLines(const std::vector<LineLimiter::Line>& lines);
    std::int64_t MinuteNow() const;
    void CheckSilence();
    void StartMate3();
    void LogCommand(const std::string& line);
    void OpenPort();
    // The statistics saves due in one minute reach the disk as one write of
    // the file: the monitors gather them in the settings cache, and the
    // first record after that minute's last save second (or the save timer,
    // should none come) writes them.
    void NoteGatheredSaves(const text::DateTime& now);
    bool PastGatheredSaves(const text::DateTime& now) const;
    void WriteGatheredSaves();
    // showModal; while the dialog is open, saves are written as they come.
    model::ModalResult ShowDialog(const std::string& formName);
    // A history dialog that lists the devices seen, on the data folder.
    template <typename Dialog> void ShowHistoryDialog(Dialog& dialog);
    // Reports a lasting condition (a password that cannot be opened or
    // saved) the first time only.
    void ReportOnce(const std::string& text);
    // The StarGate and the MQTT publisher take the dispatcher's events.
    void SubscribePeers();
    static int SlotOf(char c) { return static_cast<unsigned char>(c) - 47; }

    // The mode's source while it runs; none before the start and in no mode.
    std::unique_ptr<acquisition::RecordSource> source_;
    std::array<std::unique_ptr<monitors::DeviceMonitor>, kSlots + 1> deviceSlots_; // 1..kSlots
    std::unique_ptr<platform::SerialLine> comPort_;
    std::unique_ptr<platform::Mate3Line> mate3_;
    std::unique_ptr<control::CommandSender> commands_;
    // The tick of the last command taken from a limited source.
    std::map<std::string, std::uint64_t> lastCommandTick_;
    std::unique_ptr<stargate::StargateSession> stargate_;
    std::string stargateStatus_; // the running session's last status line
    std::optional<LinkFailure> stargateFailure_;
    std::unique_ptr<platform::Timer> silenceTimer_;
    std::unique_ptr<platform::Timer> reopenTimer_;
    std::unique_ptr<platform::Timer> saveTimer_;
    bool gathering_ = false;
    text::DateTime gatheredAt_; // the minute of the gathered saves
    int gatheredUntil_ = 0;     // and its last save second
    bool dialogOpen_ = false;
    platform::SerialSettings serialSettings_;
    std::uint64_t lastRecordTick_ = 0;
    text::DateTime lastRecordTime_;
    bool silent_ = false;
    bool shutDown_ = false;
    std::unique_ptr<mqtt::MqttPublisher> mqtt_;
    RecordEvents events_;
    // The minute of the last "minute" event.
    long long publishedMinute_ = -1;
    std::unique_ptr<platform::Timer> mqttWatch_;
    std::set<std::string> reported_;
    bool clockUnsetSaid_ = false;
    std::array<DeviceCounters, kSlots + 1> counters_{};
    // The first passing record of an address the serial line has no device
    // for yet: the device is made when the next record of it passes too.
    std::array<std::optional<Arrival>, kSlots + 1> pending_{};
    std::uint64_t failedRecords_ = 0; // of all addresses
    LineLimiter limiter_;
};

// The serial device of the settings: Mate/Device when set, else /dev/ttyS(n-1).
std::string SerialDeviceName(const settings::GeneralSettings& s);

} // namespace kestrano::main
