/*
 * Drives the Qt desktop through its windows, menus and dialogs and compares widgets, models,
 * messages and solvik.ini with the expected result. Tests that start the desktop call Settings
 * first and Start next; some then feed device records with At. A dialog runs inside its menu
 * action's trigger, so the checks on it are handed to OnModal beforehand and have run by the time
 * trigger returns. The callback works the widgets and closes the dialog; the code after the
 * trigger looks at what is left in models and files. The last test uses a message object of its
 * own, without a desktop.
 */
#include "GuiFixture.h"
#include "desktop/ToolDialogs.h"

#include <QLineEdit>
#include <QMenuBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace kestrano::testing {
namespace {

using desktop::AboutDialog;
using desktop::ArrowEdit;
using desktop::ModelDialog;
using desktop::OptionsDialog;

// Returns the captions of the actions in menu order. Separators are skipped, so adding or moving
// one leaves the expected lists as they are. The ampersand of an access key stays in the text, as
// in "E&xit".
std::vector<std::string> Texts(const QList<QAction*>& actions) {
    std::vector<std::string> out;
    for (QAction* a : actions)
        if (!a->isSeparator())
            out.push_back(a->text().toStdString());
    return out;
}

// Finds the line edit that shows a model field. The field is looked up by its address, so pass the
// model's own member and not a copy. An ArrowEdit holds its line edit inside and has to be
// unwrapped first. A widget of another kind gives null, because qobject_cast returns null on a
// mismatch.
QLineEdit* EditOf(desktop::ModelDialog* d, const model::EditField& f) {
    QWidget* w = d->ViewOf(&f);
    if (auto* a = qobject_cast<desktop::ArrowEdit*>(w))
        return a->Edit();
    return qobject_cast<QLineEdit*>(w);
}

class MainWindowTest : public DesktopFixture {};

TEST_F(MainWindowTest, MenusCarryTheirCaptionsAndAccessKeys) {
    Settings(kNoMode);
    Start();
    desktop::MainWindow& w = desktop->Window();
    EXPECT_EQ(w.windowTitle(), "Kestrano");
    EXPECT_EQ(w.size(), QSize(224, 181));
    EXPECT_EQ(w.Memo()->toPlainText(), "Inventory:");
    EXPECT_TRUE(w.Memo()->isReadOnly());
    EXPECT_EQ(w.Memo()->lineWrapMode(), QPlainTextEdit::NoWrap);

    // The comparison covers order as well as captions, so a new menu or menu item needs its entry
    // here at the same position.
    const std::vector<std::pair<std::string, std::vector<std::string>>> menus = {
        {"&File", {"E&xit"}},
        {"&Edit", {"&Options", "&CopyData", "&Recover Log Data"}},
        {"&View", {"&Prior Day Chart", "&Last 30 days", "&Average Day of a Month"}},
        {"&Window", {}}, // no device seen yet
        {"&Help", {"&About"}},
    };
    const QList<QAction*> bar = w.menuBar()->actions();
    // Fatal on purpose: the loop below indexes the bar by the size of the expected list.
    ASSERT_EQ(bar.size(), static_cast<qsizetype>(menus.size()));
    for (std::size_t i = 0; i < menus.size(); ++i) {
        EXPECT_EQ(bar[static_cast<qsizetype>(i)]->text().toStdString(), menus[i].first);
        EXPECT_EQ(Texts(bar[static_cast<qsizetype>(i)]->menu()->actions()), menus[i].second);
    }
    EXPECT_EQ(w.actAbout->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
}

TEST_F(MainWindowTest, MemoAndStatusShowWhatTheMainWindowSays) {
    Settings(kSerial);
    Start();
    // The record makes the device known, which adds a line to the memo and brings up a view for
    // address A. The second text is no record: it lands in the status line between question marks
    // and leaves the memo as it was.
    At(10, 0, 5, kMxRecord);
    At(10, 0, 6, "#garbage");
    desktop::MainWindow& w = desktop->Window();
    EXPECT_EQ(w.Memo()->toPlainText(), "Inventory:\nMX60 with address \"A\"");
    EXPECT_EQ(w.Status()->text(), "?#garbage?");
    ASSERT_NE(desktop->DeviceView('A'), nullptr);
    EXPECT_TRUE(desktop->DeviceView('A')->isVisible());
}

TEST_F(MainWindowTest, TheTextAreaKeepsTheMostRecentLinesOnly) {
    Settings(kNoMode);
    Start();
    // The numbering starts at 0, so the last line appended is kMaxLines + 99. At least a hundred
    // lines have to go to keep the block count at the limit, and they must go from the top, since
    // the last block is checked too.
    for (std::size_t i = 0; i < model::Memo::kMaxLines + 100; ++i)
        main->memo.Append("line " + std::to_string(i));
    QPlainTextEdit* memo = desktop->Window().Memo();
    EXPECT_EQ(memo->blockCount(), static_cast<int>(model::Memo::kMaxLines));
    EXPECT_EQ(memo->document()->lastBlock().text().toStdString(),
              "line " + std::to_string(model::Memo::kMaxLines + 99));
}

TEST_F(MainWindowTest, ExitShutsDownOnceAndKeepsTheWindowsGeometry) {
    // The place for chart0 is in the file before the start, so its window opens there and is not
    // moved by the test.
    Settings(kSerial, "[chart0]\r\nleft=148\r\ntop=40\r\nwidth=632\r\nheight=186\r\n");
    Start();
    At(10, 0, 5, kMxRecord);
    At(10, 0, 6, kFxRecord);
    // Both windows are moved while the program runs, and no separate save follows: Exit itself has
    // to carry the new places into the file.
    desktop->DeviceView('A')->setGeometry(40, 50, 640, 200);
    desktop->Window().setGeometry(7, 9, 300, 200);
    desktop->Window().actExit->trigger();
    EXPECT_TRUE(main->IsShutDown());
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(desktop->DeviceView('A')->isVisible());
    const std::string ini = ReadBytes(dir / "solvik.ini");
    // The section is searched for as one run of text, so the order of the keys counts too. A chart
    // has left, top, width, height, while the main window has left, width, top, height.
    EXPECT_NE(ini.find("[chartA]\r\nleft=40\r\ntop=50\r\nwidth=640\r\nheight=200\r\n"),
              std::string::npos)
        << ini;
    EXPECT_NE(ini.find("[frmMain]\r\nleft=7\r\nwidth=300\r\ntop=9\r\nheight=200\r\n"),
              std::string::npos)
        << ini;
    // A window left alone keeps its saved place exactly, frame or no frame.
    EXPECT_NE(ini.find("[chart0]\r\nleft=148\r\ntop=40\r\nwidth=632\r\nheight=186\r\n"),
              std::string::npos)
        << ini;
    desktop->Window().close(); // the close box after Exit does nothing more
    EXPECT_EQ(quits, 1);
}

TEST_F(MainWindowTest, TheCloseBoxShutsDown) {
    Settings(kNoMode);
    Start();
    // No menu action is involved here: the window's close event alone has to lead to the shutdown
    // and to a single quit.
    desktop->Window().close();
    EXPECT_TRUE(main->IsShutDown());
    EXPECT_EQ(quits, 1);
}

class OptionsTest : public DesktopFixture {
  protected:
    // Registers act before the trigger, because the trigger does not return until the modal dialog
    // has closed. So act has to close the dialog itself, by OK, Cancel or Escape. It may capture
    // the caller's locals by reference, since it has run when OpenOptions returns.
    void OpenOptions(std::function<void(desktop::OptionsDialog*)> act) {
        OnModal<desktop::OptionsDialog>(std::move(act));
        desktop->Window().actOptions->trigger();
    }
};

TEST_F(OptionsTest, ShowsSixTabsAndItsButtons) {
    Settings(kNoMode);
    Start();
    // Stays false if the dialog never opens. Without the check on it at the end, the expectations
    // in the callback would be skipped and the test would still pass.
    bool seen = false;
    OpenOptions([&](desktop::OptionsDialog* d) {
        seen = true;
        EXPECT_EQ(d->windowTitle(), "Tabbed Notebook Dialog");
        std::vector<std::string> tabs;
        for (int i = 0; i < d->Tabs()->count(); ++i)
            tabs.push_back(d->Tabs()->tabText(i).toStdString());
        // The order matters beyond this test: FxModeTableIsChosenOnTheMateTab fetches its page by
        // index.
        EXPECT_EQ(tabs, (std::vector<std::string>{"General", "Charts", "Logging", "TestFile",
                                                  "MATE", "Stargate", "MQTT", "Web", "MATE3"}));
        EXPECT_EQ(d->OkButton()->text(), "OK");
        EXPECT_EQ(d->CancelButton()->text(), "Cancel");
        EXPECT_EQ(d->HelpButton()->text(), "&Help");
        EXPECT_TRUE(d->OkButton()->isDefault());
        EXPECT_TRUE(d->ModelActive()) << "activation ran the dialog's FormActivate";
        EXPECT_EQ(EditOf(d, main->optionsModel.sgPassword)->echoMode(), QLineEdit::Password);
        EXPECT_EQ(EditOf(d, main->optionsModel.webToken)->echoMode(), QLineEdit::Password);
        d->CancelButton()->click();
    });
    EXPECT_TRUE(seen);
    // The dialog was cancelled and its section is in the file all the same: the window's place is
    // stored independently of the option values.
    EXPECT_NE(ReadBytes(dir / "solvik.ini").find("[dlgOpts]"), std::string::npos)
        << "deactivation wrote the dialog's place";
}

TEST_F(OptionsTest, LettersInThePortFieldReachTheModelAndItsErrorIsReported) {
    Settings(kNoMode);
    Start();
    // Read before the dialog opens, so that the last check compares with the value really in force
    // and not with an assumed default.
    const int port = main->rt.settings.matePort;
    OpenOptions([&](desktop::OptionsDialog* d) {
        QLineEdit* edit = EditOf(d, main->optionsModel.matePort);
        ASSERT_NE(edit, nullptr);
        // With the old text selected, the typed characters replace it. Otherwise they would be
        // mixed with the old number and the reported text would not be 'com1'.
        edit->selectAll();
        QTest::keyClicks(edit, "com1");
        // Smoothing is typed after the port but taken before it, because OK goes through the
        // fields in its own order and not in the order of typing. The port's error does not undo
        // it: 0.5 is stored while the port keeps its old number.
        QLineEdit* smoothing = EditOf(d, main->optionsModel.smoothing);
        smoothing->selectAll();
        QTest::keyClicks(smoothing, "0.5");
        d->OkButton()->click();
    });
    ASSERT_EQ(platform.messageSink.errors.size(), 1u);
    EXPECT_EQ(platform.messageSink.errors[0], "'com1' is not a valid integer value");
    EXPECT_EQ(main->rt.settings.matePort, port);
    EXPECT_DOUBLE_EQ(main->rt.settings.smoothing, 0.5) << "fields before the port were taken";
}

// The MATE tab's mode-table radios show the setting and a click reaches it.
TEST_F(OptionsTest, FxModeTableIsChosenOnTheMateTab) {
    Settings(kNoMode);
    Start();
    // If Classic were already set, the click below would prove nothing, so the test stops here in
    // that case.
    ASSERT_EQ(main->rt.settings.fxModeTable, acquisition::FxModeTable::V330);
    OpenOptions([&](desktop::OptionsDialog* d) {
        // Counting from 0, the pages are General 0, Charts 1, Logging 2, TestFile 3 and MATE 4. A
        // tab inserted before MATE shifts this index.
        QWidget* mate = d->Tabs()->widget(4);
        ASSERT_NE(mate, nullptr);
        QRadioButton* modern = nullptr;
        QRadioButton* classic = nullptr;
        // The two buttons are told apart by their captions. If a caption changes, its pointer
        // stays null and the assertions below report it.
        for (QRadioButton* r : mate->findChildren<QRadioButton*>()) {
            if (r->text() == "MATE 3.30 and later")
                modern = r;
            if (r->text() == "Classic (MATE before 3.30)")
                classic = r;
        }
        ASSERT_NE(modern, nullptr);
        ASSERT_NE(classic, nullptr);
        EXPECT_TRUE(modern->isChecked());
        EXPECT_FALSE(classic->isChecked());
        classic->click();
        d->OkButton()->click();
    });
    // The choice is checked twice, in the running settings and in the file, where it is stored as
    // the word classic and not as a number.
    EXPECT_EQ(main->rt.settings.fxModeTable, acquisition::FxModeTable::Classic);
    EXPECT_NE(ReadBytes(dir / "solvik.ini").find("FxModeTable=classic\r\n"), std::string::npos);
}

TEST_F(OptionsTest, CancelAndEscapeChangeNothing) {
    Settings(kNoMode);
    Start();
    // Both ways out are tried in one run of the program, so the second pass also shows that the
    // dialog can be opened again after a cancel.
    for (const bool escape : {false, true}) {
        OpenOptions([&](desktop::OptionsDialog* d) {
            QLineEdit* smoothing = EditOf(d, main->optionsModel.smoothing);
            smoothing->selectAll();
            QTest::keyClicks(smoothing, "0.9");
            if (escape)
                QTest::keyClick(d, Qt::Key_Escape);
            else
                d->CancelButton()->click();
            EXPECT_FALSE(d->isVisible());
        });
        // The file written by Settings is expected to leave smoothing at its default, so a
        // default-built GeneralSettings supplies the value to compare with.
        EXPECT_DOUBLE_EQ(main->rt.settings.smoothing, settings::GeneralSettings{}.smoothing)
            << escape;
    }
    EXPECT_TRUE(platform.messageSink.errors.empty());
}

TEST_F(OptionsTest, AutoBoxesSwitchTheirRangeFields) {
    // FXAuto=1 makes the dialog open with the range fields already disabled, which tests the
    // initial state apart from the clicks. The first click then enables the fields and the second
    // disables them again.
    Settings(kNoMode, "[Charts]\r\nFXAuto=1\r\n");
    Start();
    OpenOptions([&](desktop::OptionsDialog* d) {
        QCheckBox* autoBox = d->ViewOf<QCheckBox>(&main->optionsModel.fxAuto);
        QWidget* min = d->ViewOf(&main->optionsModel.fxMinimum);
        QWidget* max = d->ViewOf(&main->optionsModel.fxMaximum);
        ASSERT_TRUE(autoBox && min && max);
        EXPECT_TRUE(autoBox->isChecked());
        EXPECT_FALSE(min->isEnabled());
        EXPECT_FALSE(max->isEnabled());
        autoBox->click();
        EXPECT_TRUE(min->isEnabled());
        EXPECT_TRUE(max->isEnabled());
        autoBox->click();
        EXPECT_FALSE(min->isEnabled());
        d->CancelButton()->click();
    });
}

TEST_F(OptionsTest, ArrowsStepWithinTheRangeAndTheTextStaysFree) {
    Settings(kNoMode);
    Start();
    OpenOptions([&](desktop::OptionsDialog* d) {
        struct Step {
            const model::EditField* field;
            const char* typed;
            bool up;
            const char* expected;
        };
        const dialogs::OptionsModel& o = main->optionsModel;
        // The first, third and fourth rows push against the end of a range: 23 up stays 23, 0 down
        // stays 0 and 60 up stays 60. Away from the ends a click moves by one, so 5 up gives 6 and
        // 99 up gives 100. Text that is no number, such as the x in the port, becomes 0 on the
        // click.
        const Step steps[] = {
            {&o.fxClearChartsHour, "23", true, "23"}, {&o.fxClearChartsHour, "23", false, "22"},
            {&o.mxStartTime, "0", false, "0"},        {&o.fileInterval, "60", true, "60"},
            {&o.fileInterval, "5", true, "6"},        {&o.matePort, "x", true, "0"},
            {&o.sgBaseVariable, "99", true, "100"},
        };
        for (const Step& s : steps) {
            auto* a = d->ViewOf<desktop::ArrowEdit>(s.field);
            ASSERT_NE(a, nullptr);
            a->Edit()->selectAll();
            QTest::keyClicks(a->Edit(), s.typed);
            // Checked before the arrow is clicked: the model holds the text exactly as typed, even
            // the x. A bad number is reported on OK and not during typing.
            EXPECT_EQ(s.field->text, s.typed) << "typed text reaches the model";
            (s.up ? a->Up() : a->Down())->click();
            EXPECT_EQ(a->Edit()->text().toStdString(), s.expected) << s.typed;
            EXPECT_EQ(s.field->text, s.expected);
        }
        // The end hour takes one or two digits only.
        QLineEdit* end = EditOf(d, o.fxEndTime);
        end->selectAll();
        // The field takes 1, refuses the letter, takes 2 and is then full, so the 3 is dropped.
        QTest::keyClicks(end, "1a23");
        EXPECT_EQ(end->text(), "12");
        d->CancelButton()->click();
    });
}

TEST_F(OptionsTest, BrowseAndHelp) {
    Settings(kNoMode);
    Start();
    OpenOptions([&](desktop::OptionsDialog* d) {
        // Takes the place of the file chooser, so the click returns without anyone picking a file.
        // The path is absolute but lies below the program's directory, and the field shows it
        // relative to that: dir/sub/day.txt becomes sub/day.txt.
        d->chooseFile = [&] { return (dir / "sub" / "day.txt").string(); };
        d->BrowseButton()->click();
        EXPECT_EQ(EditOf(d, main->optionsModel.fileName)->text(), "sub/day.txt");
        EXPECT_EQ(d->BrowseButton()->text(), "...");
        EXPECT_EQ(d->BrowseButton()->toolTip(), "brouse");
        // An empty string is how a chooser says that nothing was picked.
        d->chooseFile = [] { return std::string(); };
        d->BrowseButton()->click();
        EXPECT_EQ(EditOf(d, main->optionsModel.fileName)->text(), "sub/day.txt")
            << "a cancelled chooser leaves the field";
        // The help box does not block: the click returns with the box still open, so the test can
        // read and close it while the options dialog goes on running.
        d->HelpButton()->click();
        const auto boxes = messages.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0]->text().toStdString(), dialogs::OptionsModel::HelpText());
        boxes[0]->close();
        d->CancelButton()->click();
    });
}

TEST_F(MainWindowTest, AboutBoxShowsTheVersionStrings) {
    Settings(kNoMode);
    Start();
    bool seen = false;
    OnModal<desktop::AboutDialog>([&](desktop::AboutDialog* d) {
        seen = true;
        EXPECT_EQ(d->windowTitle(), "About");
        EXPECT_EQ(d->Version()->text().left(5), "ver. ");
        // A label that still shows its own name was never filled in, so only a difference from
        // that name is asked for, not a fixed text.
        EXPECT_NE(d->ProductName()->text(), "lblProductName");
        EXPECT_NE(d->Comments()->text(), "lblComments");
        EXPECT_EQ(d->OkButton()->text(), "OK");
        d->OkButton()->click();
        EXPECT_FALSE(d->isVisible());
    });
    // A window shortcut fires only while its window is active. Without the activation and the
    // wait, the keys could arrive too early and no dialog would open.
    desktop->Window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&desktop->Window()));
    QTest::keySequence(&desktop->Window(), QKeySequence(Qt::CTRL | Qt::Key_A));
    EXPECT_TRUE(seen);
    EXPECT_NE(ReadBytes(dir / "solvik.ini").find("[AboutBox]"), std::string::npos)
        << ReadBytes(dir / "solvik.ini");
    EXPECT_TRUE(platform.messageSink.errors.empty());
}

TEST_F(MainWindowTest, PriorDayReplaysALogIntoAViewer) {
    Settings(kSerial);
    Start();
    At(10, 0, 5, kMxRecord);
    // The file name carries device and day: A20040318.log is device A on 18 March 2004, the date
    // picked in the calendar below. Its two lines become the two points expected in graph 0.
    WriteBytes(dir / "logs" / "A20040318.log",
               "0001.000 : 10:00,A,00,34,30,066,068,00,00,000,02,541,000,000,069\r\n"
               "0002.000 : 10:01,A,00,30,28,064,070,00,00,000,02,540,000,000,069\r\n");
    desktop::PriorDayDialog* seen = nullptr;
    OnModal<desktop::PriorDayDialog>([&](desktop::PriorDayDialog* d) {
        seen = d;
        EXPECT_EQ(d->windowTitle(), "View a prior day's chart");
        EXPECT_EQ(d->DoneButton()->text(), "Done");
        EXPECT_EQ(d->Calendar()->maximumDate(), QDate(2004, 3, 18));
        ASSERT_EQ(d->Devices()->count(), 1);
        EXPECT_EQ(d->Devices()->itemText(0), "MX60 Controller - A");
        emit d->Calendar()->activated(QDate(2004, 3, 18)); // no device chosen yet
        ASSERT_EQ(platform.messageSink.messages.size(), 1u);
        EXPECT_EQ(platform.messageSink.messages[0], "You must first select a device.");
        d->Devices()->setCurrentIndex(0);
        // QComboBox emits activated when the user chooses an entry, not on setCurrentIndex, so the
        // test has to emit the signal itself. The other dialog tests with a list do the same.
        emit d->Devices()->activated(0);
        emit d->Calendar()->activated(QDate(2004, 3, 18));
        ASSERT_NE(d->Viewer(), nullptr);
        EXPECT_EQ(d->Viewer()->windowTitle(), "Kestrano - MX60 Controller - A for 3/18/2004");
        EXPECT_EQ(d->Viewer()->Chart()->graph(0)->data()->size(), 2);
        d->DoneButton()->click();
    });
    desktop->Window().actPrior->trigger();
    // The pointer is used after the trigger has returned, so the dialog object has to outlive its
    // own closing.
    ASSERT_NE(seen, nullptr);
    // Closing the dialog disposes of its chart window, which keeps its place.
    EXPECT_EQ(seen->Viewer(), nullptr);
    EXPECT_EQ(main->priorDayModel.chartWindow, nullptr);
    EXPECT_NE(ReadBytes(dir / "solvik.ini").find("[priorChartA]"), std::string::npos);
}

TEST_F(MainWindowTest, AverageDayDialogComesFromItsMenuItem) {
    Settings(kSerial);
    Start();
    bool seen = false;
    OnModal<desktop::AvgDayDialog>([&](desktop::AvgDayDialog* d) {
        seen = true;
        EXPECT_EQ(d->windowTitle(), "Show Average Day");
        EXPECT_EQ(d->ShowButton()->text(), "Show");
        // Without a device, Show has to answer with a message and leave the dialog open, so that
        // Done can still be clicked.
        d->ShowButton()->click();
        ASSERT_EQ(platform.messageSink.messages.size(), 1u);
        EXPECT_EQ(platform.messageSink.messages[0], "You must first select a device.");
        d->DoneButton()->click();
        EXPECT_FALSE(d->isVisible());
    });
    desktop->Window().actAvgDay->trigger();
    EXPECT_TRUE(seen);
}

TEST_F(MainWindowTest, CopyDataOffersDoneOnlyAfterACopyAndEscapeCancels) {
    Settings(kSerial);
    Start();
    OnModal<desktop::CopyDataDialog>([&](desktop::CopyDataDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Copy Device Data");
        EXPECT_FALSE(d->DoneButton()->isEnabled());
        EXPECT_EQ(d->From()->count(), 20);
        // With both lists unset, the message names the "From" side, so that one is checked first.
        // No copy has been made and Done is still disabled, which leaves Escape as the way out.
        d->CopyButton()->click(); // nothing chosen
        ASSERT_FALSE(platform.messageSink.messages.empty());
        EXPECT_EQ(platform.messageSink.messages.back(), "You must select a \"From\" device code.");
        QTest::keyClick(d, Qt::Key_Escape);
        EXPECT_FALSE(d->isVisible());
    });
    desktop->Window().actCopyData->trigger();
    EXPECT_EQ(main->copyDataModel.filesCopied.size(), 0u);

    // Written between the two runs so that the second has something to copy. Entry 0 is A and
    // entry 1 is B, so A20040318.log has to come out as B20040318.log, with the day unchanged.
    WriteBytes(dir / "logs" / "A20040318.log",
               "0001.000 : 10:00,A,00,34,30,066,068,00,00,000,02,541,000,000,069\r\n");
    bool done = false;
    OnModal<desktop::CopyDataDialog>([&](desktop::CopyDataDialog* d) {
        d->From()->setCurrentIndex(0);
        emit d->From()->activated(0); // A
        d->To()->setCurrentIndex(1);
        emit d->To()->activated(1); // B
        d->CopyButton()->click();
        EXPECT_TRUE(d->DoneButton()->isEnabled());
        d->DoneButton()->click();
        done = !d->isVisible();
    });
    desktop->Window().actCopyData->trigger();
    EXPECT_TRUE(done);
    EXPECT_TRUE(fs::exists(dir / "logs" / "B20040318.log"));
}

TEST_F(MainWindowTest, Last30ShowsTheDayTableOfTheChosenDevice) {
    Settings(kSerial, "[MXA-Days]\r\n20040318=1.5,2.5,3,4,5\r\n");
    Start();
    At(10, 0, 5, kMxRecord);
    bool seen = false;
    OnModal<desktop::Last30Dialog>([&](desktop::Last30Dialog* d) {
        seen = true;
        const tools::Last30Model& model = main->last30Model;
        EXPECT_EQ(d->windowTitle(), "View Last 30 Days");
        EXPECT_EQ(d->Grid()->columnCount(), 6);
        EXPECT_EQ(d->Grid()->rowCount(), 32);
        EXPECT_EQ(d->Grid()->columnWidth(2), 51);
        ASSERT_EQ(d->Devices()->count(), 1);
        d->Devices()->setCurrentIndex(0);
        emit d->Devices()->activated(0);
        d->ShowButton()->click();
        EXPECT_FALSE(model.keyList.empty());
        // The table widget is addressed row first and the model's grid column first, so item(1, 0)
        // belongs to Cell(0, 1). One cell from the first column and one from the first row are
        // compared, to catch a mix-up of the two orders.
        EXPECT_EQ(d->Grid()->item(1, 0)->text().toStdString(), model.daysGrid.Cell(0, 1));
        EXPECT_EQ(d->Grid()->item(0, 1)->text().toStdString(), model.daysGrid.Cell(1, 0));
        d->DoneButton()->click();
    });
    desktop->Window().actLast30->trigger();
    EXPECT_TRUE(seen);
}

TEST_F(MainWindowTest, RecoverShowsItsProgressInItsStatusBar) {
    Settings(kSerial);
    Start();
    At(10, 0, 5, kMxRecord);
    WriteBytes(dir / "logs" / "A20040318.log",
               "0001.000 : 10:00,A,00,34,30,066,068,00,00,000,02,541,000,000,069\r\n");
    // Kept outside the callback because the status bar is read after Process has closed the
    // dialog. The dialog object must still exist then.
    desktop::RecoverDialog* view = nullptr;
    OnModal<desktop::RecoverDialog>([&](desktop::RecoverDialog* d) {
        view = d;
        EXPECT_EQ(d->windowTitle(), "Recover from Logs");
        EXPECT_EQ(d->ProcessButton()->text(), "Process");
        EXPECT_EQ(d->DoneButton()->text(), "Done");
        d->Devices()->setCurrentIndex(0);
        emit d->Devices()->activated(0);
        d->ProcessButton()->click();
        EXPECT_FALSE(d->isVisible()) << "Process closes the dialog";
    });
    desktop->Window().actRecover->trigger();
    ASSERT_NE(view, nullptr);
    const std::string& text = main->recoverModel.statBar.text;
    // Checked first, because two empty texts would also compare as equal below.
    EXPECT_FALSE(text.empty());
    auto* label = view->StatusBar()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), text);
}

TEST(DesktopMessagesTest, OneErrorBoxAtATimeTheRestGoToTheMemo) {
    // The first error opens the box. The second and third arrive while it is open, so they go to
    // onListed with the counts 1 and 2 and the box keeps its text. Once it is closed, ErrorBox is
    // null and the next error gets a new box, which is why the list stays at two entries.
    desktop::DesktopMessages m;
    std::vector<std::string> listed;
    m.onListed = [&](const std::string& t) { listed.push_back(t); };
    m.ReportError("first");
    ASSERT_NE(m.ErrorBox(), nullptr);
    EXPECT_EQ(m.ErrorBox()->text(), "first");
    m.ReportError("second");
    m.ReportError("third");
    EXPECT_EQ(listed, (std::vector<std::string>{"Error (1 more while a message was open): second",
                                                "Error (2 more while a message was open): third"}));
    EXPECT_EQ(m.ErrorBox()->text(), "first");
    m.ErrorBox()->close();
    EXPECT_EQ(m.ErrorBox(), nullptr);
    m.ReportError("fourth");
    ASSERT_NE(m.ErrorBox(), nullptr);
    EXPECT_EQ(m.ErrorBox()->text(), "fourth");
    EXPECT_EQ(listed.size(), 2u);
    // Notes are kept apart from errors: this one gets its own box although the error box is still
    // open.
    m.ShowMessage("a note");
    ASSERT_EQ(m.MessageBoxes().size(), 1u);
    EXPECT_EQ(m.MessageBoxes()[0]->text(), "a note");
    m.ErrorBox()->close();
    m.MessageBoxes()[0]->close();
}

} // namespace
} // namespace kestrano::testing
