"""The package checks on the package scripts/package makes, and on copies of it with one fault
planted each: every planted fault must be reported, the untouched package must pass.

  check_test.py BUILD PD    (BUILD: a build of vok with its plug-ins and vok-package-helper;
                             PD: the Pure Data program, or none)
"""

import json
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "doc"))
import package_check  # noqa: E402

BUILD = Path(sys.argv.pop(1)).resolve() if len(sys.argv) > 1 else ROOT / "build"
PD = sys.argv.pop(1) if len(sys.argv) > 1 else "pd"  # "none": the objects cannot load in Pd
HELPER = BUILD / "doc" / "vok-package-helper"
PULSARET_HELP = "help/vok.pulsaret~.maxhelp"
DENSITY_HELP = "help/vok.density~.maxhelp"
DENSITY_PAGE = "docs/vok.density~.maxref.xml"


def boxes(level):
    return [b["box"] for b in level["boxes"]]


def tab(patcher, name):
    return next(b["patcher"] for b in boxes(patcher["patcher"]) if b["text"] == f"p {name}")


def box_with_text(level, text):
    return next(b for b in boxes(level) if b.get("text") == text)


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="vok-package-test-"))
        subprocess.run(
            [
                str(ROOT / "scripts" / "package"),
                "--build",
                str(BUILD),
                "--out",
                str(cls.tmp / "dist"),
            ],
            check=True,
        )
        cls.docs = package_check.run_helper(
            HELPER, ["doc", *map(str, sorted((ROOT / "doc" / "objects").glob("*.json")))]
        )
        cls.dek = next((cls.tmp / "dist").glob("*.dek"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def check(self, plant=None, pd=False):
        """The problems of a copy of the package (and of pd/, with `pd`) after plant(copy)."""
        copy = self.tmp / "copy"
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(self.tmp / "dist" / "vok", copy / "vok")
        shutil.copytree(ROOT / "pd", copy / "pd")
        if plant:
            plant(copy)
        return package_check.check_all(
            copy / "vok", self.dek, HELPER, BUILD / "externals", self.docs, copy / "pd"
        )

    def test_the_package_as_made_passes(self):
        self.assertEqual(self.check(), [])

    @unittest.skipIf(PD == "none", "this build's Pd objects need a sanitizer runtime in Pd")
    def test_the_pd_archive_unpacked_loads_in_pd(self):
        unpacked = self.tmp / "pd"
        with zipfile.ZipFile(self.dek) as z:
            z.extractall(unpacked)
        for doc in self.docs:
            help_patch = unpacked / "vok" / f"{doc['object']}-help.pd"
            run = subprocess.run(
                [
                    PD,
                    "-nogui",
                    "-nosound",
                    "-noprefs",
                    "-batch",
                    "-stderr",
                    "-path",
                    str(unpacked / "vok"),
                ]
                + ["-open", str(help_patch), "-send", "pd quit"],
                capture_output=True,
                text=True,
                timeout=60,
                check=False,
            )
            self.assertIn(f"{doc['object']} 1.2", run.stderr)
            self.assertNotIn("couldn't create", run.stderr)

    def test_every_planted_fault_is_reported(self):
        def edit(name, change):
            def plant(copy):
                path = copy / "vok" / name
                data = json.loads(path.read_text())
                change(data)
                path.write_text(json.dumps(data))

            return plant

        def text(name, change):
            def plant(copy):
                path = copy / name
                path.write_text(change(path.read_text()))

            return plant

        def basic(change):
            return edit(PULSARET_HELP, lambda d: change(tab(d, "basic")))

        def first_line(level):
            return level["lines"][0]["patchline"]

        def the_object(level):
            return next(b for b in boxes(level) if b.get("text", "").startswith("vok.pulsaret~ "))

        def set_key(box, key, value):
            box[key] = value

        cases = [
            (
                "line to a missing box",
                basic(lambda t: first_line(t)["destination"].__setitem__(0, "obj-999")),
                'destination box "obj-999" does not exist',
            ),
            (
                "line from an outlet beyond the count",
                basic(lambda t: first_line(t)["source"].__setitem__(1, 5)),
                "source index 5 outside the 1",
            ),
            (
                "wrong outlet count",
                basic(
                    lambda t: (
                        set_key(the_object(t), "numoutlets", 2),
                        the_object(t)["outlettype"].pop(),
                    )
                ),
                "the object makes ['signal', 'signal', 'int']",
            ),
            (
                "wrong outlet type",
                basic(lambda t: the_object(t)["outlettype"].__setitem__(2, "signal")),
                "the object makes ['signal', 'signal', 'int']",
            ),
            (
                "wrong inlet count",
                basic(lambda t: set_key(the_object(t), "numinlets", 2)),
                "2 inlets, the object makes 1",
            ),
            (
                "misspelt message",
                basic(lambda t: set_key(box_with_text(t, "setDensity 40"), "text", "setDensty 40")),
                '"setDensty 40" refused',
            ),
            (
                "wrong argument type",
                basic(
                    lambda t: set_key(box_with_text(t, "setDensity 40"), "text", "setDensity fast")
                ),
                '"setDensity fast" refused',
            ),
            (
                "a refusal that is accepted",
                basic(lambda t: set_key(box_with_text(t, "start 2"), "text", "start 1")),
                '"start 1" is accepted, though',
            ),
            (
                "message without a box",
                basic(lambda t: set_key(box_with_text(t, "grain"), "text", "setLevel 0.1")),
                "no message box sends grain",
            ),
            (
                "host method in a box",
                basic(lambda t: set_key(box_with_text(t, "grain"), "text", "dsp64")),
                "the host method dsp64",
            ),
            (
                "box without a comment",
                basic(
                    lambda t: t["boxes"].remove(
                        next(
                            b
                            for b in t["boxes"]
                            if b["box"].get("text", "").startswith("Frequency of the waveforms")
                        )
                    )
                ),
                'message box "setCps 220" has no comment',
            ),
            (
                "duplicate id",
                basic(lambda t: set_key(boxes(t)[1], "id", boxes(t)[0]["id"])),
                "is not unique",
            ),
            (
                "outlet types of another length",
                basic(lambda t: set_key(box_with_text(t, "start 1"), "outlettype", [])),
                '"outlettype" has 0 entries for 1 outlets',
            ),
            (
                "box without a rectangle",
                basic(lambda t: boxes(t)[0].pop("patching_rect")),
                '"patching_rect" must be 4 numbers',
            ),
            (
                "unknown object",
                basic(lambda t: set_key(box_with_text(t, "metro 250"), "text", "metrox 250")),
                'object "metrox" is neither ours',
            ),
            (
                "Max object with the wrong counts",
                basic(lambda t: set_key(box_with_text(t, "metro 250"), "numinlets", 1)),
                '"metro" with counts',
            ),
            (
                "buffer file not in media",
                basic(
                    lambda t: set_key(
                        box_with_text(t, "buffer~ vok-sine vok-sine.wav"),
                        "text",
                        "buffer~ vok-sine sine.wav",
                    )
                ),
                '"sine.wav" is not in media/',
            ),
            (
                "basic not the first tab",
                edit(PULSARET_HELP, lambda d: d["patcher"]["boxes"].reverse()),
                "the first must be basic",
            ),
            (
                "info outlet not shown",
                basic(
                    lambda t: t["lines"].remove(
                        next(l for l in t["lines"] if l["patchline"]["source"][1] == 2)
                    )
                ),
                "the info outlet is not shown",
            ),
            (
                "duplicate key",
                text(
                    "vok/" + DENSITY_HELP,
                    lambda s: s.replace(
                        '"fileversion": 1,', '"fileversion": 1, "fileversion": 1,', 1
                    ),
                ),
                'duplicate key "fileversion"',
            ),
            ("not JSON", text("vok/" + DENSITY_HELP, lambda s: s[:-3]), "not strict JSON"),
            (
                "message missing from the reference page",
                text(
                    "vok/" + DENSITY_PAGE,
                    lambda s: s.replace('<method name="setPitch">', '<method name="setPich">'),
                ),
                "methods [",
            ),
            (
                "attribute the object does not register",
                text(
                    "vok/" + DENSITY_PAGE,
                    lambda s: s.replace(
                        "<attributelist>", '<attributelist><attribute name="chans" type="int"/>'
                    ),
                ),
                "attributes ['chans'], the object registers []",
            ),
            (
                "reference page not well-formed",
                text("vok/" + DENSITY_PAGE, lambda s: s.replace("</methodlist>", "")),
                "not well-formed XML",
            ),
            (
                "reference page of another object",
                text(
                    "vok/" + DENSITY_PAGE,
                    lambda s: s.replace('name="vok.density~"', 'name="vok.densty~"', 1),
                ),
                'expected <c74object name="vok.density~">',
            ),
            (
                "Linux module in externals",
                lambda c: shutil.copy2(
                    BUILD / "externals" / "vok.density~.so", c / "vok" / "externals"
                ),
                "a Linux module has no place",
            ),
            (
                "Pd comment not the documentation's",
                text(
                    "pd/vok.density~-help.pd",
                    lambda s: s.replace("Grain length (ms", "Grain size (ms"),
                ),
                'the comment of setLength reads "Grain size',
            ),
            (
                "Pd help without META",
                text("pd/vok.pulsaret~-help.pd", lambda s: s.replace("DESCRIPTION", "DESCR")),
                "no [pd META] with a DESCRIPTION",
            ),
        ]
        for fault, plant, expected in cases:
            with self.subTest(fault):
                problems = self.check(plant)
                self.assertTrue(
                    any(expected in p for p in problems), f"{expected!r} not in {problems}"
                )

    def test_the_sc_archive(self):
        """The SuperCollider archive as made passes; one without a supernova plug-in, or with a
        file of the build that does not belong in it, is reported."""
        made = next((self.tmp / "dist").glob("vok-supercollider-*.zip"))

        def rewrite(name, change):
            copy = self.tmp / f"{name}.zip"
            with zipfile.ZipFile(made) as src, zipfile.ZipFile(copy, "w") as dst:
                for name in change(src.namelist()):
                    dst.writestr(name, src.read(name) if name in src.namelist() else b"")
            return copy

        cases = [
            (None, made, []),
            (
                "no supernova plug-in",
                rewrite("plugin", lambda n: [x for x in n if x != "Vok/plugins/VokCloud_supernova.so"]),
                ["Vok/plugins/VokCloud_supernova.so missing"],
            ),
            (
                "a stray file",
                rewrite("stray", lambda n: n + ["Vok/plugins/VokTrain.so.debug"]),
                ["Vok/plugins/VokTrain.so.debug does not belong in it"],
            ),
        ]
        for fault, archive, expected in cases:
            with self.subTest(fault):
                problems = []
                package_check.check_sc_archive(archive, problems)
                self.assertEqual([p.split(": ", 1)[1] for p in problems], expected)


if __name__ == "__main__":
    unittest.main()
