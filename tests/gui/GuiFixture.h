#pragma once
// A temporary program folder, a fake platform, a main window and its
// desktop; and a way to act on a modal dialog while it runs.

#include "Fakes.h"
#include "Records.h"
#include "TempDir.h"
#include "desktop/Desktop.h"
#include "desktop/DesktopMessages.h"
#include "main/MainController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace kestrano::testing {

namespace fs = std::filesystem;

// Calls `act` with the modal dialog of type T once it is up and active. A dialog the
// action leaves open is rejected, so a failing test never hangs.
template <class T> void OnModal(std::function<void(T*)> act) {
    auto* poll = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, act] {
        QWidget* modal = QApplication::activeModalWidget();
        T* dialog = qobject_cast<T*>(modal);
        // Acts once the dialog is the active window, as a user would.
        if ((!dialog || !dialog->isActiveWindow()) && clock->elapsed() < 3000)
            return;
        poll->stop();
        poll->deleteLater();
        delete clock;
        if (!dialog) {
            ADD_FAILURE() << "no modal dialog of the expected kind came up";
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->reject();
            return;
        }
        act(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    poll->start(10);
}

class DesktopFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(dir / "logs");
        platform.clockValue.Set({2004, 3, 19, 10, 0, 0, 0});
    }
    void TearDown() override {
        desktop.reset();
        main.reset();
    }

    void Settings(const std::string& general, const std::string& more = "") {
        WriteBytes(dir / "solvik.ini", "[General]\r\n" + general + more);
    }

    desktop::Desktop& Start() {
        main = std::make_unique<main::MainController>(platform, dir.string(), nullptr);
        desktop = std::make_unique<desktop::Desktop>(*main, messages, [this] { ++quits; });
        desktop->Start();
        return *desktop;
    }

    // A serial record at the given wall time. The line makes a device of a
    // new address at its second record: the first of an address comes a
    // second earlier too (in the same second at second 0).
    void At(int h, int m, int s, const std::string& line) {
        if (!line.empty() && !main->Device(line[0]) && main->rt.settings.stream) {
            platform.clockValue.SetTime(h, m, s > 0 ? s - 1 : s);
            main->Guarded([&] { main->DispatchRecord(line); });
        }
        platform.clockValue.SetTime(h, m, s);
        main->Guarded([&] { main->DispatchRecord(line); });
    }

    TempDir tmp;
    const fs::path dir = tmp.path();
    fakes::FakePlatform platform;
    desktop::DesktopMessages messages;
    std::unique_ptr<main::MainController> main;
    std::unique_ptr<desktop::Desktop> desktop;
    int quits = 0;
};

// Serial mode with a port that opens: records come through DispatchRecord.
inline const char* kSerial = "SingleLine=0\r\nFile=0\r\nStream=1\r\n";
inline const char* kNoMode = "SingleLine=0\r\nFile=0\r\nStream=0\r\n";

// Records with realistic fields.
inline const std::string kFxRecord = fakes::FxRecord({.inverterAmps = 5, .buyAmps = 10});
inline const std::string kMxRecord = fakes::MxRecord({.chargerAmps = 34,
                                                      .pvAmps = 30,
                                                      .pvVolts = 66,
                                                      .dayKwhTenths = 68,
                                                      .chargerMode = 2,
                                                      .batteryTenths = 541});

} // namespace kestrano::testing
