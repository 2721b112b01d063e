#include "main/MainController.h"

#include "acquisition/CodeTables.h"
#include "acquisition/Sources.h"
#include "monitors/FxMonitor.h"
#include "monitors/MxMonitor.h"
#include "mqtt/MqttPublisher.h"
#include "settings/SecretStore.h"
#include "stargate/StargateSession.h"
#include "text/Text.h"
#include "tools/LogReplay.h"
#include "tools/ToolDates.h"

#include <cstdio>
#include <filesystem>

namespace kestrano {

namespace {
constexpr double kSerialDivisor = 3600000.0;
constexpr double kTestDivisor = 1000.0;

std::string TimeText(const DateTime& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
    return buf;
}

} // namespace

std::string SerialDeviceName(const GeneralSettings& s) {
    if (!s.mateDevice.empty())
        return s.mateDevice;
    return "/dev/ttyS" + std::to_string(s.matePort - 1);
}

TfrmMain::TfrmMain(ui::Platform& platform, std::string appDir, SecretStore* secrets)
    : dlgViewPrior(rt, platform.clock(), platform.messages()), dlgLast30(rt, platform.messages()),
      dlgAvgDay(rt, platform.clock(), platform.messages()), dlgCopyData(rt, platform.messages()),
      dlgRecover(rt, platform.messages()), platform_(platform) {
    form.name = "frmMain";
    form.caption = "Kestrano";
    form.bounds = {0, 0, 224, 181};
    memo.Append("Inventory:");
    rt.appDir = WithSlash(std::move(appDir));
    rt.secrets = secrets;
    rt.settingsCache = &settingsCache;
    wait = platform_.CreateTimer();
    wait->SetInterval(5000);
    wait->SetEnabled(false);
    wait->onTick = [this] { Guarded([this] { DispatchRecord("."); }); };
    onMonthAverage = [this](char address, int year, int month) {
        dlgAvgDay.SetAppDir(rt.appDir);
        dlgAvgDay.RunMonthAverage(address, year, month);
    };
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::Guarded(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        platform_.messages().ReportError(e.what());
    } catch (...) {
        platform_.messages().ReportError("Unexpected exception occurred.");
    }
}

void TfrmMain::FormCreate() {
    {
        const IniFile ini(rt.SettingsPath(), rt.settingsCache);
        const Geometry g =
            ReadGeometry(ini, form.name, {0, 0, form.bounds.width, form.bounds.height});
        form.bounds = {g.left, g.top, g.width, g.height};
        LoadGeneral(ini, rt.settings, rt.secrets);
    }
    logSecond = 15;
    rt.logSecond = 15;
    SgSecond = 30;
    rt.statsSecond = 45;
    form.visible = true;
    StartMqtt();
    StartSource();
    if (CurrentMode() == Mode::SingleLine)
        DispatchRecord(".");
}

TfrmMain::Mode TfrmMain::CurrentMode() const {
    if (rt.settings.singleLine)
        return Mode::SingleLine;
    if (rt.settings.file)
        return Mode::File;
    if (rt.settings.stream)
        return Mode::Stream;
    return Mode::None;
}

int TfrmMain::ModeItem() const {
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

void TfrmMain::StartSource() {
    switch (CurrentMode()) {
    case Mode::SingleLine:
        tstSrce_ = std::make_unique<TObTstSrce>();
        rt.energyDivisor = kTestDivisor;
        break;
    case Mode::File: {
        fileSrce_ = std::make_unique<TObFileSrce>();
        // A file chosen outside the program folder is kept as an absolute path.
        const std::string& name = rt.settings.fileName;
        fileSrce_->fileName = !name.empty() && name[0] == '/' ? name : rt.appDir + name;
        fileSrce_->Open();
        rt.energyDivisor = kTestDivisor;
        wait->SetInterval(rt.settings.fileInterval * 1000);
        wait->SetEnabled(true);
        break;
    }
    case Mode::Stream: {
        streamSrce_ = std::make_unique<TObStream>();
        streamSrce_->Open();
        rt.energyDivisor = kSerialDivisor;
        comPort_ = platform_.CreateSerialLine();
        comPort_->onPacket = [this](const std::string& p) { OnPacket(p); };
        comPort_->onStatus = [this](const std::string& t) { sbrStatus.Set(t); };
        ui::SerialSettings s;
        s.device = SerialDeviceName(rt.settings);
        s.dtr = rt.settings.mateDtr;
        s.rts = rt.settings.mateRts;
        comPort_->Open(s);
        // Records are late when nothing came for a while; checked each second.
        lastRecordTick_ = platform_.clock().TickMs();
        lastRecordTime_ = platform_.clock().Now();
        silent_ = false;
        silenceTimer_ = platform_.CreateTimer();
        silenceTimer_->SetInterval(1000);
        silenceTimer_->onTick = [this] { CheckSilence(); };
        silenceTimer_->SetEnabled(true);
        break;
    }
    case Mode::None:
        break;
    }
}

void TfrmMain::StopSource() {
    switch (CurrentMode()) {
    case Mode::SingleLine:
        tstSrce_.reset();
        break;
    case Mode::File:
        if (fileSrce_)
            fileSrce_->Close();
        fileSrce_.reset();
        break;
    case Mode::Stream:
    case Mode::None:
        silenceTimer_.reset();
        if (comPort_) {
            comPort_->Close();
            comPort_.reset();
        }
        if (streamSrce_)
            streamSrce_->Close();
        streamSrce_.reset();
        break;
    }
}

void TfrmMain::ChangeMode(int item) {
    StopSource();
    rt.settings.singleLine = item == 0;
    rt.settings.file = item == 1;
    rt.settings.stream = item == 2;
    StartSource();
}

void TfrmMain::OnPacket(const std::string& packet) {
    lastRecordTick_ = platform_.clock().TickMs();
    lastRecordTime_ = platform_.clock().Now();
    if (silent_) {
        silent_ = false;
        sbrStatus.Set("MATE data resumed");
    }
    Guarded([&] { DispatchRecord(packet); });
}

void TfrmMain::CheckSilence() {
    if (silent_ || !comPort_)
        return;
    if (platform_.clock().TickMs() - lastRecordTick_ >= kSilenceMs) {
        silent_ = true;
        sbrStatus.Set("No data from the MATE since " + TimeText(lastRecordTime_));
    }
}

void TfrmMain::DispatchRecord(const std::string& text) {
    std::string line;
    switch (CurrentMode()) {
    case Mode::SingleLine:
        if (!tstSrce_)
            return;
        line = tstSrce_->CleanLine(tstSrce_->GetRecord());
        break;
    case Mode::File:
        if (!fileSrce_)
            return;
        line = fileSrce_->CleanLine(fileSrce_->GetRecord());
        if (line.empty()) {
            wait->SetEnabled(false);
            return;
        }
        break;
    case Mode::Stream:
        line = streamSrce_ ? streamSrce_->CleanLine(text) : Trim(text);
        break;
    case Mode::None:
        line = text;
        break;
    }
    if (Trim(line).empty())
        return;
    const char c = line[0];
    if (!IsFxAddress(c) && !IsMxAddress(c)) {
        if (c != '.')
            sbrStatus.Set("?" + line + "?");
        return;
    }
    TfrmOb* w = deviceSlots[static_cast<std::size_t>(SlotOf(c))].get();
    if (!w)
        w = &FirstSight(c);
    curOffset = w->devOffset;
    std::string body = line.size() > 2 ? line.substr(2, 255) : std::string();
    if (CurrentMode() == Mode::File) {
        w->ProcessRecord(body, fileSrce_->hour, fileSrce_->minute, 0);
    } else {
        // The test record carries no time: it is processed as it arrives.
        w->TakeRecord(body);
    }
    if (platform_.clock().Now().second == logSecond + curOffset)
        w->WriteLogLine(line);
    if (rt.settings.sgEnabled && platform_.clock().Now().second == SgSecond + curOffset)
        PublishStargate();
    if (mqtt_ && platform_.clock().Now().second == SgSecond + curOffset)
        mqtt_->PublishDevice(*w, rt);
    const DateTime now = platform_.clock().Now();
    if (now.day == 1 && now.hour == 0 && now.minute == 0 && now.second == 15 + curOffset &&
        onMonthAverage) {
        // The month of yesterday: the one that has just ended.
        const ui::CalendarDate yesterday = PreviousDay(DateOf(now));
        onMonthAverage(c, yesterday.year, yesterday.month);
    }
}

TfrmOb& TfrmMain::FirstSight(char c) {
    const bool fx = IsFxAddress(c);
    memo.Append(std::string(fx ? "FX2000" : "MX60") + " with address \"" + c + "\"");
    std::unique_ptr<TfrmOb> w;
    if (fx)
        w = std::make_unique<TfrmFX>(rt, platform_.clock(), c);
    else
        w = std::make_unique<TfrmMX>(rt, platform_.clock(), c);
    TfrmOb& ref = *w;
    deviceSlots[static_cast<std::size_t>(SlotOf(c))] = std::move(w);
    ref.devOffset = DeviceIndex(c);
    ref.form.name = std::string("chart") + c;
    ref.LoadPosition();
    ref.saveStats = true;
    ref.form.visible = true;
    if (onDeviceWindow)
        onDeviceWindow(ref);
    if (!ref.replayed && std::filesystem::exists(ref.theLog.FileName()))
        ReplayTodaysLog(ref);
    ref.replayed = true;
    return ref;
}

void TfrmMain::ReplayTodaysLog(TfrmOb& w) {
    // The window gets its own factors back and `wait` its state, whatever
    // happens to the replay.
    struct Restore {
        TfrmOb& w;
        ui::Timer& wait;
        double divisor, clipping, smoothing;
        bool waitWasOn;
        ~Restore() {
            w.divisor = divisor;
            w.clipping = clipping;
            w.smoothing = smoothing;
            if (waitWasOn)
                wait.SetEnabled(true);
        }
    } restore{w, *wait, w.divisor, w.clipping, w.smoothing, wait->Enabled()};
    if (restore.waitWasOn)
        wait->SetEnabled(false);
    w.divisor = kReplayDivisor;
    w.clipping = kReplayClipping;
    w.smoothing = kReplaySmoothing;
    ReplayLog(w, w.theLog.FileName());
}

void TfrmMain::PublishStargate() {
    if (sgSession_) {
        if (sgSession_->active)
            return;
        sgSession_.reset();
    }
    sgSession_ = std::make_unique<TsgTelnet>(platform_.CreateTcpStream(), platform_.CreateTimer());
    TsgTelnet& s = *sgSession_;
    s.OnConnected = [this](TsgTelnet& t) { sbrStatus.Set("Connecting to " + t.host); };
    s.OnDisconnected = [this](TsgTelnet&) { sbrStatus.Set("DisConnected"); };
    s.OnStatus = [this](TsgTelnet&, const std::string& text) { sbrStatus.Set(text); };
    s.OnMessage = [this](TsgTelnet&, const std::string& text) { memo.Append(text); };
    s.host = rt.settings.sgHost;
    s.port = rt.settings.sgPort;
    s.sgUser = rt.settings.sgUser;
    s.sgPassword = rt.settings.sgPassword;
    s.readTimeout = 60000;
    LoadPublishedValues(s, rt);
    s.OpenLink();
}

void TfrmMain::StartMqtt() {
    if (mqtt_) {
        mqtt_->Stop();
        mqtt_.reset();
    }
    if (!rt.settings.mqttEnabled || !makeMqttClient)
        return;
    mqtt_ = std::make_unique<MqttPublisher>(makeMqttClient(), platform_.CreateTimer(),
                                            MqttSettingsOf(rt.settings));
    mqtt_->onStatus = [this](const std::string& t) { sbrStatus.Set(t); };
    mqtt_->Start();
}

void TfrmMain::mnuEditOptionsClick() {
    dlgOpts.Open(rt, *this);
    const ui::ModalResult r = showModal ? showModal(dlgOpts.form.name) : ui::ModalResult::Cancel;
    if (r == ui::ModalResult::Ok) {
        const MqttSettings before = MqttSettingsOf(rt.settings);
        dlgOpts.Ok(rt, *this);
        if (!(MqttSettingsOf(rt.settings) == before))
            StartMqtt();
    } else
        dlgOpts.Cancel();
}

void TfrmMain::FillDeviceList(ui::ComboBox& box) const {
    box.Clear();
    box.items = DeviceList();
}

void TfrmMain::mnuViewPriorClick() {
    FillDeviceList(dlgViewPrior.cmboBox);
    dlgViewPrior.SetAppDir(rt.appDir);
    if (showModal)
        showModal(dlgViewPrior.form.name);
}

void TfrmMain::mnuViewAvgDayClick() {
    FillDeviceList(dlgAvgDay.cmboBox);
    dlgAvgDay.SetAppDir(rt.appDir);
    if (showModal)
        showModal(dlgAvgDay.form.name);
}

void TfrmMain::mnuViewLast30Click() {
    FillDeviceList(dlgLast30.cmboBox);
    dlgLast30.SetAppDir(rt.appDir);
    if (showModal)
        showModal(dlgLast30.form.name);
}

void TfrmMain::mnuEditCopyClick() {
    // The copy dialog offers fixed address codes, not the devices seen.
    dlgCopyData.SetAppDir(rt.appDir);
    if (showModal)
        showModal(dlgCopyData.form.name);
}

void TfrmMain::mnuEditRcvrDataClick() {
    FillDeviceList(dlgRecover.cmboBox);
    dlgRecover.SetAppDir(rt.appDir);
    if (showModal)
        showModal(dlgRecover.form.name);
}

void TfrmMain::mnuHelpAboutClick() {
    AboutBox.appDir = rt.appDir;
    if (showModal)
        showModal(AboutBox.form.name);
}

TfrmOb* TfrmMain::Device(char address) const {
    const int slot = SlotOf(address);
    if (slot < 1 || slot > kSlots)
        return nullptr;
    return deviceSlots[static_cast<std::size_t>(slot)].get();
}

std::vector<TfrmOb*> TfrmMain::Devices() const {
    std::vector<TfrmOb*> out;
    for (int i = 1; i <= kSlots; ++i)
        if (deviceSlots[static_cast<std::size_t>(i)])
            out.push_back(deviceSlots[static_cast<std::size_t>(i)].get());
    return out;
}

std::vector<std::string> TfrmMain::DeviceList() const {
    std::vector<std::string> items;
    for (TfrmOb* w : Devices()) {
        std::string caption = w->form.caption;
        NextToken(caption, " - ");
        items.push_back(caption);
    }
    return items;
}

void TfrmMain::SaveSettings() {
    IniFile ini(rt.SettingsPath(), rt.settingsCache);
    WriteGeometry(ini, form.name,
                  {form.bounds.left, form.bounds.top, form.bounds.width, form.bounds.height},
                  GeometryOrder::LeftWidthTopHeight);
    SaveGeneral(ini, rt.settings, rt.secrets);
    ini.Save();
}

void TfrmMain::ShutDown() {
    if (shutDown_)
        return;
    shutDown_ = true;
    Guarded([this] { StopSource(); });
    wait->SetEnabled(false);
    Guarded([this] { SaveSettings(); });
    Guarded([this] {
        if (sgSession_ && sgSession_->active)
            sgSession_->CloseLink();
        sgSession_.reset();
    });
    Guarded([this] {
        if (mqtt_)
            mqtt_->Stop();
    });
    // The windows flush their logs and save their statistics on the way out.
    for (TfrmOb* w : Devices())
        Guarded([w] { w->FormDestroy(); });
    if (onQuit)
        onQuit();
}

} // namespace kestrano
