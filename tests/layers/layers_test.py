"""The layer checker on small fixture trees: what it must reject and accept."""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = pathlib.Path(os.environ.get("KESTRANO_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
CHECKER = SOURCE_DIR / "scripts" / "check-layers.py"

TABLE = """# Fixture

## Layers

| folder (under `src/`) | holds | may use |
|---|---|---|
| `text/` | texts | standard library |
| `files/` | files, not made yet | standard library |
| `settings/` | settings | `text/` |
| `monitors/` | monitors | `text/`, `settings/` |
| `qt/` | adapters | Qt Core |
| `app/` | main | everything |
"""

# The base tree obeys the table: each row lists exactly the folders its folder
# includes from, Qt in qt/ and app/, a standard and a system header anywhere,
# a row for a folder not made yet.
BASE = {
    "src/text/Text.h": "#include <string>\n",
    "src/settings/Settings.h": '#include "text/Text.h"\n',
    "src/monitors/Monitor.cpp": '#include "settings/Settings.h"\n#include "text/Text.h"\n#include <vector>\n',
    "src/qt/Adapter.h": "#include <QObject>\n#include <QtCore/QTimer>\n",
    "src/app/main.cpp": '#include "qt/Adapter.h"\n#include "monitors/Monitor.h"\n#include <unistd.h>\n',
    "src/settings/CMakeLists.txt": "kestrano_layer(k_settings DEPS k_text)\n",
}


def run_checker(files, table=TABLE, graph=False):
    with tempfile.TemporaryDirectory() as root:
        root = pathlib.Path(root)
        (root / "ARCHITECTURE.md").write_text(table)
        for name, text in files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        args = [sys.executable, str(CHECKER), "--root", str(root)] + (["--graph"] if graph else [])
        return subprocess.run(args, capture_output=True, text=True, check=False)


class LayerChecker(unittest.TestCase):
    def test_a_tree_that_obeys_the_table_passes(self):
        result = run_checker(BASE)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_graph_lists_the_folder_edges(self):
        result = run_checker(BASE, graph=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(
            result.stdout.splitlines(),
            ["app -> monitors", "app -> qt", "monitors -> settings", "monitors -> text", "settings -> text"],
        )

    def test_faults_name_file_line_and_edge(self):
        cases = [
            ("upward include", {"src/text/Bad.h": '#include <string>\n#include "settings/Settings.h"\n'},
             "src/text/Bad.h:2: text/ -> settings/ is not allowed (settings/Settings.h)"),
            ("sideways include between layers", {"src/qt/Bad.cpp": '#include "monitors/Monitor.h"\n'},
             "src/qt/Bad.cpp:1: qt/ -> monitors/ is not allowed (monitors/Monitor.h)"),
            ("row listing a folder nothing includes from", {"src/monitors/Monitor.cpp": '#include "settings/Settings.h"\n'},
             "ARCHITECTURE.md: the monitors/ row lists text/, but nothing in src/monitors/ includes src/text/"),
            ("Qt header in a core layer", {"src/monitors/Bad.h": "#pragma once\n#include <QString>\n"},
             "src/monitors/Bad.h:2: monitors/ -> Qt is not allowed (<QString>)"),
            ("Qt module header in a core layer", {"src/text/Bad.cpp": "#include <QtCore/QDateTime>\n"},
             "src/text/Bad.cpp:1: text/ -> Qt is not allowed (<QtCore/QDateTime>)"),
            ("QCustomPlot in a core layer", {"src/settings/Bad.cpp": "#include <qcustomplot.h>\n"},
             "src/settings/Bad.cpp:1: settings/ -> Qt is not allowed (<qcustomplot.h>)"),
            ("folder missing from the table", {"src/extra/X.cpp": '#include "text/Text.h"\n'},
             "src/extra/: folder not in the layer table of ARCHITECTURE.md"),
            ("link that no include needs", {"src/monitors/CMakeLists.txt": "kestrano_layer(k_monitors DEPS k_settings k_text\n  k_qt)\n"},
             "src/monitors/CMakeLists.txt: a target of src/monitors/ links k_qt, but nothing in src/monitors/ includes src/qt/"),
        ]
        for name, extra, fault in cases:
            with self.subTest(name):
                result = run_checker({**BASE, **extra})
                self.assertEqual(result.returncode, 1)
                self.assertIn(fault, result.stderr.splitlines())

    def test_a_row_does_not_reach_through_the_folders_it_lists(self):
        # monitors/ lists settings/, which lists text/: monitors/ may not
        # include text/ for that.
        table = TABLE.replace("| `monitors/` | monitors | `text/`, `settings/` |", "| `monitors/` | monitors | `settings/` |")
        result = run_checker(BASE, table=table)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(
            result.stderr.splitlines()[0],
            "src/monitors/Monitor.cpp:2: monitors/ -> text/ is not allowed (text/Text.h)",
        )

    def test_tables_that_run_up_or_name_unknown_folders_are_refused(self):
        cases = [
            ("use of a row below", TABLE.replace("| `text/` | texts | standard library |", "| `text/` | texts | `settings/` |"),
             "text/ may use settings/, which is below its own row"),
            ("use of a folder not in the table", TABLE.replace("`settings/` |\n| `qt/`", "`nowhere/` |\n| `qt/`"),
             "monitors/ may use nowhere/, which is not in the table"),
            ("no layer section", "# Fixture\n", "no '## Layers' section"),
        ]
        for name, table, fault in cases:
            with self.subTest(name):
                result = run_checker(BASE, table=table)
                self.assertEqual(result.returncode, 1)
                self.assertIn(fault, result.stderr)


if __name__ == "__main__":
    unittest.main()
