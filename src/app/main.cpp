// kestrano: the command line. --help, --version and the history commands are
// answered here, by code that needs no Qt; the service and the desktop are
// programs of their own that this one becomes (exec), so that a quick command
// loads neither Qt, ICU, glib nor OpenSSL.

#include "ConfigCommand.h"
#include "Launch.h"
#include "control/CommandLink.h"
#include "dialogs/VersionInfo.h"
#include "files/Journal.h"
#include "settings/AppDir.h"
#include "tools/AverageDayModel.h"
#include "tools/CopyDataModel.h"
#include "tools/Last30Model.h"
#include "tools/PriorDayModel.h"
#include "tools/RecoverModel.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

void PrintHelp() {
    // The text is itself the format string, so a percent sign added to it must be doubled. The
    // command words must stay the same as those in FindCommand.
    std::printf(
        "Usage: kestrano [--headless] [--app-dir DIR]\n"
        "       kestrano COMMAND ARGS... [--app-dir DIR]\n"
        "\n"
        "Monitors an OutBack solar power system through the MATE's serial line.\n"
        "\n"
        "  --headless      run without windows; status lines go to standard output\n"
        "  --app-dir DIR   folder of solvik.ini, the logs folder and the data file\n"
        "                  (default: the folder of the executable)\n"
        "  --help          show this text\n"
        "  --version       show the program's version\n"
        "\n"
        "History tools (DEVICE is an address character such as 0 or A):\n"
        "  recover DEVICE                     rebuild the statistics from the logs\n"
        "  average DEVICE YYYY-MM             average day of a month into its month file\n"
        "  last30 DEVICE                      the last 30 days' table\n"
        "  copy FROM TO [--factor F] [--move] copy a device's statistics and logs\n"
        "  replay DEVICE YYYY-MM-DD [--csv]   a prior day's grid and totals, or its points\n"
        "\n"
        "Settings (SECTION/KEY as in solvik.ini, such as General/Stream or Mate/Device):\n"
        "  config list                        every general setting and its value\n"
        "  config get SECTION/KEY             one setting's value\n"
        "  config set SECTION/KEY VALUE       checks and writes it (a password sealed), and\n"
        "                                     asks the service in the folder to read it\n"
        "\n"
        "Commands to an FX inverter, through the program running in the folder\n"
        "(Control/Enabled=1 in solvik.ini; exit 0 confirmed, 1 not confirmed,\n"
        "2 cannot be sent):\n"
        "  command ADDRESS on|search|off|use|drop|aux-on|aux-off\n");
}

using Command = int (*)(const std::vector<std::string>&, const std::string&, std::ostream&,
                        std::ostream&);

// Matches the whole word, with case. nullptr tells main that the first argument is no command, so
// that it is read as an option instead. One shared signature lets RunCommand call them all alike.
Command FindCommand(const std::string& word) {
    if (word == "recover")
        return kestrano::tools::RunRecoverCommand;
    if (word == "average")
        return kestrano::tools::RunAverageCommand;
    if (word == "last30")
        return kestrano::tools::RunLast30Command;
    if (word == "copy")
        return kestrano::tools::RunCopyCommand;
    if (word == "replay")
        return kestrano::tools::RunReplayCommand;
    if (word == "command")
        return kestrano::control::RunCommandClient;
    if (word == "config")
        return kestrano::app::RunConfigCommand;
    return nullptr;
}

// kestrano COMMAND ...: the history tools without windows, through the same
// code as the dialogs.
int RunCommand(Command command, int argc, char** argv) {
    std::vector<std::string> args;
    std::string appDir;
    // Starts behind the program's name and the command word. `copy 1 2 --app-dir /srv/k` gives
    // args {"1", "2"} and appDir "/srv/k/"; --app-dir may stand anywhere among the words, and the
    // last one counts. Other options stay in args for the command to judge.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--app-dir") {
            if (i + 1 >= argc) {
                std::cerr << "kestrano: --app-dir needs a folder\n";
                return 2;
            }
            appDir = argv[++i];
        } else {
            args.push_back(a);
        }
    }
    if (appDir.empty())
        appDir = kestrano::settings::DefaultAppDir(kestrano::settings::ProgramDir());
    // The commands join file names straight onto the folder, so the slash is put here once. An
    // empty name stays empty, because a lone '/' would mean the root folder.
    if (!appDir.empty() && appDir.back() != '/')
        appDir += '/';
    // The command's result becomes the exit status of the process.
    return command(args, appDir, std::cout, std::cerr);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        // A command counts only as the first argument: in `--app-dir /srv/k last30 1` the word
        // last30 reaches the loop below and is refused with status 2.
        if (const Command c = FindCommand(argv[1]))
            return RunCommand(c, argc, argv);
    }
    bool headless = false;
    // Checks every argument before any program is started, so a mistake is reported here. --help
    // and --version answer as soon as they are met, while an unknown word before them ends the run
    // first.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            PrintHelp();
            return 0;
        }
        if (a == "--version") {
            // fputs writes the text as it is, so a percent sign in it has no meaning.
            std::fputs(kestrano::dialogs::VersionText().c_str(), stdout);
            return 0;
        }
        if (a == "--headless") {
            // Only remembered, not removed from argv: the service accepts the word. The desktop
            // program would refuse it, but is not tried when it is given.
            headless = true;
        } else if (a == "--app-dir" && i + 1 < argc) {
            // Steps over the folder's name, whatever it looks like, so that it is not checked as
            // an option. Without a name behind it, --app-dir falls to the error below.
            ++i; // the service's or the desktop's, which get these arguments
        } else {
            std::fprintf(stderr, "kestrano: unknown argument '%s' (see --help)\n", a.c_str());
            return 2;
        }
    }
    const std::string programDir = kestrano::settings::ProgramDir();
    const std::string warning =
        kestrano::files::JournalPrefix(2, kestrano::files::JournalPriority::Warning);
    if (!headless) {
        if (kestrano::app::DisplayAvailable()) {
            // When this works, nothing below runs. Reaching the next line means the desktop did
            // not start, and the service is tried instead of giving up.
            const std::string why =
                kestrano::app::ExecProgram(programDir, kestrano::app::kDesktopProgram, argv);
            std::fprintf(stderr, "%skestrano: %s; running headless\n", warning.c_str(),
                         why.c_str());
        } else {
            std::fprintf(stderr, "%skestrano: no display found; running headless\n",
                         warning.c_str());
        }
    }
    // The last resort for all three ways here: --headless, no display, or a desktop that failed to
    // start. argv goes on unchanged.
    const std::string why =
        kestrano::app::ExecProgram(programDir, kestrano::app::kServiceProgram, argv);
    std::fprintf(stderr, "%skestrano: %s\n",
                 kestrano::files::JournalPrefix(2, kestrano::files::JournalPriority::Error).c_str(),
                 why.c_str());
    // Reached only when the service could not be started either.
    return 2;
}
