"""The package checks on the package scripts/package makes, and on copies of it with one fault
planted each: every planted fault must be reported, the untouched package must pass.

  check_test.py BUILD PD    (BUILD: a build of vok with its plug-ins and vok-package-helper;
                             PD: the Pure Data program, or none)
"""

import importlib.util
import json
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from importlib.machinery import SourceFileLoader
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
CLOUD_HELP = "help/vok.cloud~.maxhelp"
CLOUD_PAGE = "docs/vok.cloud~.maxref.xml"
TRAIN_HELP = "help/vok.train~.maxhelp"
# How each object interpolates when it is made.
INTERPOLATION = {
    "vok.pulsaret~": "off",
    "vok.density~": "off",
    "vok.train~": "cubic",
    "vok.cloud~": "cubic",
}


def boxes(level):
    return [b["box"] for b in level["boxes"]]


def tab(patcher, name):
    return next(b["patcher"] for b in boxes(patcher["patcher"]) if b["text"] == f"p {name}")


def box_with_text(level, text):
    return next(b for b in boxes(level) if b.get("text") == text)


def drop_box(data, text):
    """Removes the box with this text from a patcher's top level, and its cords."""
    level = data["patcher"]
    gone = box_with_text(level, text)["id"]
    level["boxes"] = [b for b in level["boxes"] if b["box"]["id"] != gone]
    level["lines"] = [
        l
        for l in level["lines"]
        if gone not in (l["patchline"]["source"][0], l["patchline"]["destination"][0])
    ]


def drop_cord(data, source, destination):
    """Removes the cords between the boxes whose texts start with these words."""
    level = data["patcher"]
    ids = {b["id"]: b.get("text", "").split()[:1] for b in boxes(level)}
    level["lines"] = [
        l
        for l in level["lines"]
        if (ids[l["patchline"]["source"][0]], ids[l["patchline"]["destination"][0]])
        != ([source], [destination])
    ]


def cut_outlets(data, text, outlets):
    """Removes the cords from these outlets of the box with this text."""
    level = data["patcher"]
    box = box_with_text(level, text)["id"]
    cut = [[box, o] for o in outlets]
    level["lines"] = [l for l in level["lines"] if l["patchline"]["source"] not in cut]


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

    def check(self, plant=None, example=None):
        """The problems of a copy of the package (and of pd/) after plant(copy): of every check
        but the played ones, or with `example` of that example patcher played alone."""
        copy = self.tmp / "copy"
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(self.tmp / "dist" / "vok", copy / "vok")
        shutil.copytree(ROOT / "pd", copy / "pd")
        if plant:
            plant(copy)
        if example:
            problems = []
            package_check.check_examples(
                copy / "vok", HELPER, BUILD / "externals", problems, {example}
            )
            return problems
        return package_check.check_all(
            copy / "vok", self.dek, HELPER, BUILD / "externals", self.docs, copy / "pd", False
        )

    def test_the_package_as_made_passes(self):
        copy = self.tmp / "dist" / "vok"
        self.assertEqual(
            package_check.check_all(
                copy, self.dek, HELPER, BUILD / "externals", self.docs, ROOT / "pd"
            ),
            [],
        )

    def test_the_archives_carry_the_licences(self):
        """vok's MIT licence and, as the externals are built from Highway's headers, the
        Apache-2.0 text, in the Max package and in the Pd archive."""
        mit = (ROOT / "LICENSE").read_text()
        apache = (ROOT / "LICENSES" / "Apache-2.0.txt").read_text().strip("\n")
        self.assertIn("MIT License", mit)
        self.assertIn("Copyright (c) the vok authors", mit)
        self.assertIn("Apache License\n                           Version 2.0", apache)
        with zipfile.ZipFile(self.dek) as z:
            in_pd = z.read("vok/license.md").decode() if "vok/license.md" in z.namelist() else ""
        in_max = (self.tmp / "dist" / "vok" / "license.md").read_text()
        for where, text in (("package", in_max), ("Pd archive", in_pd)):
            with self.subTest(where):
                self.assertIn(mit.rstrip("\n"), text)
                self.assertIn(apache, text)

    def test_the_texts_name_every_object_and_its_interpolation(self):
        """And the Pd archive's README names the help patches that play its sound file."""
        package = self.tmp / "dist" / "vok"
        description = json.loads((package / "package-info.json").read_text())["description"]
        how_to_build = (package / "externals" / "how-to-build.txt").read_text()
        readme = (package / "readme.md").read_text()
        notes = (ROOT / "README.md").read_text().split("## Building the Max externals")[1]
        notes = notes.split("\n## ")[0]
        with zipfile.ZipFile(self.dek) as z:
            pd_readme = " ".join(z.read("vok/README.txt").decode().split())
        sound = pd_readme.split("voice.wav is the sound that the ")[1]
        for doc in self.docs:
            name = doc["object"]
            with self.subTest(name):
                self.assertIn(name, description)
                for bundle in (f"{name}.mxo", f"{name}.mxe64"):
                    self.assertIn(bundle, " ".join(how_to_build.split()))
                    self.assertIn(f"`{bundle}`", notes)
                self.assertIn(f"- `{name}`: {INTERPOLATION[name]} (", readme)
                reads = "voice.wav" in (ROOT / "pd" / f"{name}-help.pd").read_text()
                self.assertEqual(name in sound, reads, sound)

    def test_the_pd_archive_check_names_what_is_missing(self):
        for missing in ("vok/license.md", "vok/README.txt", "vok/vok.train~-help.pd"):
            with self.subTest(missing):
                copy = self.tmp / "without" / self.dek.name
                copy.parent.mkdir(exist_ok=True)
                with zipfile.ZipFile(self.dek) as made, zipfile.ZipFile(copy, "w") as z:
                    for name in made.namelist():
                        if name != missing:
                            z.writestr(name, made.read(name))
                problems = []
                package_check.check_pd_archive(copy, self.docs, problems)
                self.assertEqual(problems, [f"{copy}: {missing} missing"])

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

        def play(level):
            return next(b for b in boxes(level) if b.get("varname") == "vok-play")

        def add_box(level, text, outlets):
            level["boxes"].append(
                {
                    "box": {
                        "id": "obj-900",
                        "maxclass": "newobj",
                        "text": text,
                        "numinlets": 1,
                        "numoutlets": len(outlets),
                        "outlettype": outlets,
                        "patching_rect": [0.0, 0.0, 60.0, 22.0],
                    }
                }
            )
            return "obj-900"

        def cord(level, source, outlet, destination, inlet):
            level["lines"].append(
                {"patchline": {"source": [source, outlet], "destination": [destination, inlet]}}
            )

        def uncord(level, source):
            level["lines"] = [l for l in level["lines"] if l["patchline"]["source"][0] != source]

        def uncord_text(level, text):
            uncord(level, box_with_text(level, text)["id"])

        def unpack_two(level):
            """Today's fault: four channels into mc.unpack~ 2."""
            unpack = box_with_text(level, "mc.unpack~ 4")
            unpack.update(text="mc.unpack~ 2", numoutlets=2, outlettype=["signal"] * 2)
            level["lines"] = [
                l
                for l in level["lines"]
                if l["patchline"]["source"] not in ([unpack["id"], 2], [unpack["id"], 3])
            ]

        def ezdac(level):
            return next(b for b in boxes(level) if b["maxclass"] == "ezdac~")

        def cloud(name, change):
            return edit(CLOUD_HELP, lambda d: change(tab(d, name)))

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
                "a tab without its play toggle",
                basic(lambda t: play(t).pop("varname")),
                'needs one play toggle (varname "vok-play"), has 0',
            ),
            (
                "a loadmess that starts the tab",
                basic(lambda t: cord(t, add_box(t, "loadmess 1", [""]), 0, play(t)["id"], 0)),
                "a loadbang or loadmess opens the path to the dac (toggle inlet 1)",
            ),
            (
                "a loadbang into a gate",
                basic(
                    lambda t: cord(
                        t, add_box(t, "loadbang", ["bang"]), 0, box_with_text(t, "gate~ 1")["id"], 0
                    )
                ),
                "a loadbang or loadmess opens the path to the dac (gate~ inlet 1)",
            ),
            (
                "a play toggle that keeps its state",
                basic(lambda t: set_key(play(t), "parameter_enable", 1)),
                "the play toggle is a parameter",
            ),
            (
                "a gate open when the patcher opens",
                basic(lambda t: set_key(box_with_text(t, "gate~ 1"), "text", "gate~ 1 1")),
                '"gate~ 1 1" is open when the patcher opens',
            ),
            (
                "a cord around the gate",
                basic(lambda t: cord(t, the_object(t)["id"], 0, ezdac(t)["id"], 0)),
                "channel 1 reaches the dac without the play toggle's gate",
            ),
            (
                "four channels into mc.unpack~ 2",
                edit(TRAIN_HELP, lambda d: unpack_two(tab(d, "space"))),
                "channels [3, 4] of 4 never reach a dac channel of their own",
            ),
            (
                "two channels into one dac channel",
                cloud(
                    "space",
                    lambda t: set_key(box_with_text(t, "dac~ 1 2 3 4"), "text", "dac~ 1 2 3 3"),
                ),
                "channels [4] of 4 never reach a dac channel of their own",
            ),
            (
                "a signal inlet that gets no signal",
                edit(TRAIN_HELP, lambda d: uncord_text(tab(d, "masking"), "phasor~ 3")),
                "inlet 3 (Hard sync) gets no signal",
            ),
            (
                "attribute without its attrui",
                cloud(
                    "basic",
                    lambda t: uncord(
                        t, next(b["id"] for b in boxes(t) if b.get("attr") == "voices")
                    ),
                ),
                "no attrui shows the attribute voices",
            ),
            (
                "sound file not in media",
                cloud(
                    "live",
                    lambda t: set_key(
                        box_with_text(t, "open vok-voice.wav"), "text", "open voice.wav"
                    ),
                ),
                '"voice.wav" is not in media/',
            ),
            (
                "inlet default missing from the reference page",
                text("vok/" + CLOUD_PAGE, lambda s: s.replace(" (default 20)", "")),
                "inlet 3 does not state its default 20",
            ),
            (
                "inlet default missing from the help",
                text("vok/" + CLOUD_HELP, lambda s: s.replace("alone (default 20)", "alone")),
                'inlet 3: no comment says "Grains per second; 0 leaves the triggers alone '
                '(default 20)"',
            ),
            (
                "a signal statement dropped from an example",
                edit("examples/train_sweep.maxpat", lambda d: drop_box(d, "sig~")),
                "train_sweep.maxpat: differs from the score",
            ),
            (
                "channels of an example that never reach the dac",
                edit(
                    "examples/train_formants.maxpat",
                    lambda d: cut_outlets(d, "mc.unpack~ 4", {2, 3}),
                ),
                "channels 3, 4 of 4 never reach the dac",
            ),
            (
                "an example that sounds before its button",
                edit(
                    "examples/cloud_scale.maxpat",
                    lambda d: [
                        set_key(b, "text", "sig~ 60")
                        for b in boxes(d["patcher"])
                        if b.get("text") == "sig~"
                    ],
                ),
                "cloud_scale.maxpat: sounds before its play button",
            ),
            (
                "an example patcher missing",
                lambda c: (c / "vok" / "examples" / "train_sweep.maxpat").unlink(),
                "train_sweep.maxpat: missing, for the score train_sweep.vok",
            ),
            (
                "an unknown class in an example",
                edit(
                    "examples/train_sweep.maxpat",
                    lambda d: set_key(box_with_text(d["patcher"], "sig~"), "text", "sog~"),
                ),
                'unknown object class "sog~"',
            ),
            (
                "Pd help without META",
                text("pd/vok.pulsaret~-help.pd", lambda s: s.replace("DESCRIPTION", "DESCR")),
                "no [pd META] with a DESCRIPTION",
            ),
        ]
        # The faults of examples played, which only playing them finds.
        played = {
            "a signal statement dropped from an example": "train_sweep",
            "channels of an example that never reach the dac": "train_formants",
            "an unknown class in an example": "train_sweep",
            "an example patcher missing": "train_sweep",
            "an example that sounds before its button": "cloud_scale",
        }
        for fault, plant, expected in cases:
            with self.subTest(fault):
                problems = self.check(plant, played.get(fault))
                self.assertTrue(
                    any(expected in p for p in problems), f"{expected!r} not in {problems}"
                )

    def test_every_help_tab_played_finds_each_fault(self):
        """Each fault planted in every tab of the four help patchers at once: the played check
        names it in each tab that holds one of our objects (a stereo pair's right outlet as much
        as a multichannel outlet's second channel)."""

        def mine(box):
            return box["maxclass"] == "newobj" and box.get("text", "").split()[:1] in objects

        def ours(level):
            return next(b for b in boxes(level) if mine(b))

        def play(level):
            return next(b for b in boxes(level) if b.get("varname") == "vok-play")

        def opened(level):
            level["boxes"].append(
                {
                    "box": {
                        "id": "obj-planted",
                        "maxclass": "newobj",
                        "text": "loadbang",
                        "numinlets": 1,
                        "numoutlets": 1,
                        "outlettype": ["bang"],
                        "patching_rect": [0.0, 0.0, 60.0, 22.0],
                    }
                }
            )
            cord = {"source": ["obj-planted", 0], "destination": [play(level)["id"], 0]}
            level["lines"].append({"patchline": cord})

        def unplayed(level):
            toggle = play(level)["id"]
            level["lines"] = [l for l in level["lines"] if l["patchline"]["source"][0] != toggle]

        def second_channel_cut(level):
            me = ours(level)["id"]
            unpack = [b["id"] for b in boxes(level) if b.get("text", "").startswith("mc.unpack~")]
            cut = [unpack[0] if unpack else me, 1]
            level["lines"] = [l for l in level["lines"] if l["patchline"]["source"] != cut]

        def unknown(level):
            box_with_text(level, "metro 250").update(text="metrox 250")

        objects = [[d["object"]] for d in self.docs]
        made = self.tmp / "dist" / "vok"
        tabs = {
            (path.stem, b["text"].split()[1])
            for path in made.glob("help/*.maxhelp")
            for b in boxes(json.loads(path.read_text())["patcher"])
            if b.get("text", "").startswith("p ")
            and any(mine(x) for x in boxes(b["patcher"]))
        }
        self.assertEqual(len(tabs), 21)
        cases = [
            ("sounds when opened", opened, "sounds on opening"),
            ("a toggle that opens nothing", unplayed, "is silent after its toggle"),
            ("a second channel cut", second_channel_cut, "never reaches the dac"),
            ("an unknown class", unknown, 'unknown object class "metrox"'),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                copy = self.tmp / "copy"
                shutil.rmtree(copy, ignore_errors=True)
                shutil.copytree(made, copy / "vok")
                for path in (copy / "vok").glob("help/*.maxhelp"):
                    data = json.loads(path.read_text())
                    for b in boxes(data["patcher"]):
                        words = b.get("text", "").split()
                        if words[:1] == ["p"] and (path.stem, words[-1]) in tabs:
                            change(b["patcher"])
                    path.write_text(json.dumps(data))
                found = package_check.check_help_tabs(copy / "vok", HELPER, BUILD / "externals")
                named = {(o, t) for o, t, p in found if expected in p}
                self.assertEqual(tabs - named, set(), found)

    def test_help_tabs_played(self):
        """Each planted tab against check_help_tabs: vok.pulsaret~'s basic tab without its play
        toggle and the gates and dacs after its object, which goes straight into a dac (silent
        until `start`), then changed."""

        def plant(change):
            def apply(copy):
                path = copy / "vok" / PULSARET_HELP
                data = json.loads(path.read_text())
                level = tab(data, "basic")
                me = next(
                    b for b in boxes(level) if b.get("text", "").startswith("vok.pulsaret~ ")
                )
                output = ("gate~", "*~", "dac~", "ezdac~", "mc.unpack~", "mc.dac~")
                cut = {
                    b["id"]
                    for b in boxes(level)
                    if b.get("varname") == "vok-play" or b.get("text", "").startswith(output)
                }
                level["boxes"] = [b for b in level["boxes"] if b["box"]["id"] not in cut]
                level["lines"] = [
                    line
                    for line in level["lines"]
                    if line["patchline"]["source"][0] not in cut
                    and line["patchline"]["destination"][0] not in cut
                ]
                dac = {"maxclass": "newobj", "text": "ezdac~", "numinlets": 2, "numoutlets": 0}
                dac = add(level, dac, lambda _: [])
                for channel in (0, 1):
                    level["lines"].append(
                        {"patchline": {"source": [me["id"], channel], "destination": [dac, channel]}}
                    )
                change(level, me["id"])
                path.write_text(json.dumps(data))

            return apply

        def add(level, box, links):
            box["id"] = f"obj-planted-{len(level['boxes'])}"
            box.setdefault("patching_rect", [900.0, 20.0 * len(level["boxes"]), 60.0, 22.0])
            level["boxes"].append({"box": box})
            for source, destination in links(box["id"]):
                level["lines"].append({"patchline": {"source": source, "destination": destination}})
            return box["id"]

        def message(level, text, into):
            box = {"maxclass": "message", "text": text, "numinlets": 2, "numoutlets": 1}
            return add(level, box, lambda me: [[[me, 0], [into, 0]]])

        def toggle(level, into=None):
            box = {"maxclass": "toggle", "varname": "vok-play", "numinlets": 1, "numoutlets": 1}
            return add(level, box, lambda me: [[[me, 0], [into, 0]]] if into else [])

        def start_at_load(level, me):
            start = message(level, "start 1", me)
            load = {"maxclass": "newobj", "text": "loadbang", "numinlets": 1, "numoutlets": 1}
            add(level, load, lambda lb: [[[lb, 0], [start, 0]]])

        def waits(level, me):
            toggle(level, message(level, "start $1", me))

        def unknown(level, me):
            waits(level, me)
            level["boxes"][0]["box"].update(maxclass="newobj", text="vok.nothing~")

        def four_channels_to_two(level, me):
            waits(level, me)
            train = add(
                level,
                {"maxclass": "newobj", "text": "vok.train~ @chans 4", "numinlets": 3},
                lambda _: [],
            )
            unpack = add(level, {"maxclass": "newobj", "text": "mc.unpack~ 2"}, lambda _: [])
            dac = add(level, {"maxclass": "newobj", "text": "dac~ 1 2"}, lambda _: [])
            for source, destination in (
                ([train, 0], [unpack, 0]),
                ([unpack, 0], [dac, 0]),
                ([unpack, 1], [dac, 1]),
            ):
                level["lines"].append(
                    {"patchline": {"source": source, "destination": destination}}
                )

        cases = [
            ("started at load", start_at_load, "tab basic sounds on opening"),
            (
                "a multichannel outlet into two channels",
                four_channels_to_two,
                "(vok.train~ @chans 4): channels 3, 4 of 4 never reach the dac",
            ),
            (
                "a toggle that starts nothing",
                lambda level, me: toggle(level),
                "tab basic is silent after its toggle",
            ),
            ("an unknown class", unknown, 'unknown object class "vok.nothing~"'),
            ("a tab that waits for its toggle", waits, None),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                copy = self.tmp / "copy"
                shutil.rmtree(copy, ignore_errors=True)
                shutil.copytree(self.tmp / "dist" / "vok", copy / "vok")
                plant(change)(copy)
                found = [
                    p
                    for obj, name_, p in package_check.check_help_tabs(
                        copy / "vok", HELPER, BUILD / "externals", {"vok.pulsaret~"}
                    )
                    if (obj, name_) == ("vok.pulsaret~", "basic")
                ]
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertTrue(
                        any(expected in p for p in found), f"{expected!r} not in {found}"
                    )

    def test_the_player_sets_saved_attributes_after_the_box_text(self):
        """A box of ours with saved_object_attributes plays as its attributes in the box text
        would, the saved value winning over the box's own @ value, as Max loads a saved box."""

        def patcher(text, saved=None):
            train = {"maxclass": "newobj", "text": text}
            if saved is not None:
                train["saved_object_attributes"] = saved
            texts = [{"maxclass": "newobj", "text": "sig~ 150"}, train]
            texts += [{"maxclass": "newobj", "text": t} for t in ("mc.unpack~ 2", "dac~ 1 2")]
            return {
                "patcher": {
                    "boxes": [
                        {"box": dict(b, id=f"obj-{i}", patching_rect=[100.0 * i, 0.0, 60.0, 22.0])}
                        for i, b in enumerate(texts)
                    ],
                    "lines": [
                        {"patchline": {"source": [f"obj-{a}", o], "destination": [f"obj-{b}", i]}}
                        for a, o, b, i in ((0, 0, 1, 0), (1, 0, 2, 0), (2, 0, 3, 0), (2, 1, 3, 1))
                    ],
                }
            }

        player = HELPER.parent / "vok-patcher-player"

        def render(name, data):
            path = self.tmp / f"{name}.maxpat"
            path.write_text(json.dumps(data))
            args = [player, "render", path, "-o", self.tmp / f"{name}.wav", "--duration", "0.2"]
            played = package_check.run_tool(args + ["--path", BUILD / "externals"])
            self.assertIsInstance(played, dict)
            self.assertEqual(played["warnings"], [])
            return self.tmp / f"{name}.wav"

        typed = render("typed", patcher("vok.train~ @waveform square @cycles 4"))
        saved = {"waveform": "square", "cycles": 4}
        cases = [
            ("saved", patcher("vok.train~", saved), True),
            ("over @", patcher("vok.train~ @waveform saw", saved), True),
            ("a list", patcher("vok.train~ @cycles 4", {"waveform": ["square"]}), True),
            ("none saved", patcher("vok.train~"), False),
        ]
        for name, data, same in cases:
            with self.subTest(name):
                compared = package_check.run_tool([player, "compare", typed, render(name, data)])
                self.assertEqual(compared["identical"], same, compared)

    def converter(self):
        """scripts/package as a module, and its counts of our objects' boxes."""
        loader = SourceFileLoader("package", str(ROOT / "scripts" / "package"))
        found = importlib.util.spec_from_loader("package", loader)
        package = importlib.util.module_from_spec(found)
        loader.exec_module(package)
        counts_of = lambda name, text: package.made_counts(  # noqa: E731
            HELPER, BUILD / "externals", name, text
        )
        return package, counts_of

    def test_an_example_of_the_scores_own_parts_plays_its_bits(self):
        """A score of buffers, objects, messages, a cord and outputs of one and two channels:
        its patcher plays the same bits, and a last-digit change of one message is found."""
        package, counts_of = self.converter()
        scores = self.tmp / "scores"
        scores.mkdir(exist_ok=True)
        script = scores / "chain.vok"
        script.write_text(
            "duration 2\nbuffer sine sine 2048\nbuffer win hann 1024\n"
            "object p vok.pulsaret~ sine win sine\nobject c vok.cloud~ @live 1 @chans 2\n"
            "connect p 1 c 1\nat 0 p setDensity 40\nat 0 p setCps 440\nat 0 p setLength 20\n"
            "at 0 p start 1\nat 0 c rndpan 1\nat 1 c freeze 1\nat 1.5 p setLevel 0.5\n"
            "output c 1\noutput p 2\n"
        )
        patcher = package.example_patcher(script, self.docs, counts_of)
        cases = [
            ("as converted", lambda d: None, None),
            (
                "a level in its last digits",
                lambda d: box_with_text(d["patcher"], "setLevel 0.5").update(
                    text="setLevel 0.5000001"
                ),
                "chain.maxpat: not the same bits as the score",
            ),
            (
                "the cord dropped",
                lambda d: drop_cord(d, "vok.pulsaret~", "vok.cloud~"),
                "chain.maxpat: differs from the score",
            ),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                data = json.loads(json.dumps(patcher))
                change(data)
                (self.tmp / "dist" / "vok" / "examples" / "chain.maxpat").write_text(
                    json.dumps(data)
                )
                problems = []
                package = self.tmp / "dist" / "vok"
                package_check.check_examples(
                    package, HELPER, BUILD / "externals", problems, {"chain"}, scores
                )
                (self.tmp / "dist" / "vok" / "examples" / "chain.maxpat").unlink()
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(
                        any(expected in p for p in problems), f"{expected!r} not in {problems}"
                    )

    def test_the_converter_names_what_it_cannot_translate(self):
        package, counts_of = self.converter()
        cases = [
            ("signal t 1 noise hold 8 0.5 7", 'cannot translate "signal ... noise hold 8 0.5 7"'),
            ("signal t 1 lfo square 1 2 3", 'cannot translate "signal ... lfo square 1 2 3"'),
            ("signal t 1 lfo sine 1 2 3 0 to 4 2 6", "cannot translate"),
            ("loop t 3", 'score.vok:3: cannot translate "loop t 3"'),
        ]
        for statement, expected in cases:
            with self.subTest(statement):
                script = self.tmp / "score.vok"
                script.write_text(f"duration 1\nobject t vok.train~\n{statement}\n")
                with self.assertRaises(SystemExit) as failed:
                    package.example_patcher(script, self.docs, counts_of)
                self.assertIn(expected, str(failed.exception))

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
