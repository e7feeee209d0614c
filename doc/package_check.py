"""Checks of the Max package and the Pd help patches that need no Max: strict JSON patchers with
sound boxes and lines, our objects' boxes as our host really makes them, every message box sent
to one of our objects replayed through the host, object names that resolve, reference pages that
match the registered tables, and Pd help comments that match the documentation sources.

Each check adds a line "FILE: where: what" to a list of problems; an empty list means the
package passed. Used by scripts/package and its tests.
"""

import json
import math
import re
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

# Max's own objects that the package's patchers use, with the inlet and outlet counts and
# outlet types their boxes are saved with. A patcher using any other name fails the check.
MAX_OBJECTS = {
    "loadbang": (1, ["bang"]),
    "loadmess": (1, [""]),
    "*~": (2, ["signal"]),
    "metro": (2, ["bang"]),
    "delay": (2, ["bang"]),
    "line": (3, ["", "bang"]),
    "prepend": (1, [""]),
    "buffer~": (1, ["float", "bang"]),
    "mc.unpack~": (1, ["signal", "signal"]),  # as counted by max_counts: its outlets vary
    "sig~": (1, ["signal"]),
    "line~": (2, ["signal", "bang"]),
    "cycle~": (2, ["signal"]),
    "phasor~": (2, ["signal"]),
    "triangle~": (2, ["signal"]),
    "noise~": (1, ["signal"]),
    "+~": (2, ["signal"]),
    "gate~": (2, ["signal"]),
    "dac~": (2, []),
    "mc.dac~": (1, []),
    "adc~": (1, ["signal", "signal"]),
    "sfplay~": (2, ["signal", "bang"]),
}
DACS = {"dac~", "ezdac~", "mc.dac~"}


def max_counts(text):
    """The inlet count and outlet types of a box of one of Max's objects, with the arguments
    that change them: mc.unpack~ N and gate~ N (N outlets), dac~ and adc~ (a channel each),
    sfplay~ N (N channels)."""
    words = text.split()
    name, args = words[0], words[1:]
    number = int(args[0]) if args and args[0].isdigit() else None
    if name == "mc.unpack~":
        return (1, ["signal"] * (number or 2))
    if name == "gate~":
        return (2, ["signal"] * (number or 1))
    if name == "dac~":
        return (len(args) or 2, [])
    if name == "adc~":
        return (1, ["signal"] * (len(args) or 2))
    if name == "sfplay~":
        return (2, ["signal"] * (number or 1) + ["bang"])
    return MAX_OBJECTS[name]


def number_text(value):
    """A number as the patchers and pages write it: 20, 0.5."""
    return str(int(value)) if float(value).is_integer() else repr(float(value))
# Box kinds other than newobj, with their counts.
MAX_BOXES = {
    "message": (2, [""]),
    "comment": (1, []),
    "ezdac~": (2, []),
    "flonum": (1, ["", "bang"]),
    "number": (1, ["", "bang"]),
    "toggle": (1, ["int"]),
    "button": (1, ["bang"]),
    "attrui": (1, [""]),
}
SUBPATCHERS = {"p", "patcher"}
# The host methods Max calls itself: no message box may send them.
HOST_TYPES = ["host"]


class DuplicateKey(ValueError):
    pass


def strict_json(text):
    """Parses JSON, refusing duplicate keys and the non-standard NaN and Infinity."""

    def pairs(items):
        out = {}
        for key, value in items:
            if key in out:
                raise DuplicateKey(f'duplicate key "{key}"')
            out[key] = value
        return out

    def constant(name):
        raise ValueError(f"{name} is not JSON")

    return json.loads(text, object_pairs_hook=pairs, parse_constant=constant)


def split_messages(text):
    """The messages of a message box: its text split at commas that are not escaped."""
    return [m.strip() for m in re.split(r"(?<!\\),", text) if m.strip()]


def run_helper(helper, args, request=None):
    result = subprocess.run(
        [str(helper)] + args,
        input=None if request is None else json.dumps(request),
        capture_output=True,
        text=True,
        check=False,
    )
    if result.returncode != 0:
        raise RuntimeError(f"{helper} {' '.join(args)}: {result.stderr.strip()}")
    return json.loads(result.stdout)


class Level:
    """One patcher level: its boxes by id and its lines, with the place for messages."""

    def __init__(self, patcher, place):
        self.patcher = patcher
        self.place = place
        self.boxes = {}
        self.lines = []


class PatcherCheck:
    """Checks one .maxhelp or .maxpat file; collects the boxes of our objects for the host."""

    def __init__(self, path, objects, abstractions, problems):
        self.path = path
        self.objects = objects  # name -> documentation
        self.abstractions = abstractions
        self.problems = problems
        self.levels = []

    def problem(self, place, text):
        self.problems.append(f"{self.path}: {place}: {text}")

    def run(self):
        try:
            root = strict_json(self.path.read_bytes().decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            self.problem("file", f"not strict JSON: {e}")
            return False
        if not isinstance(root, dict) or list(root) != ["patcher"]:
            self.problem("file", 'the top level must hold the one key "patcher"')
            return False
        self.level(root["patcher"], "patcher")
        return True

    def level(self, patcher, place):
        if not isinstance(patcher, dict):
            self.problem(place, "not an object")
            return
        lv = Level(patcher, place)
        self.levels.append(lv)
        boxes = patcher.get("boxes")
        lines = patcher.get("lines")
        if not isinstance(boxes, list) or not isinstance(lines, list):
            self.problem(place, 'needs the lists "boxes" and "lines"')
            return
        for i, wrapper in enumerate(boxes):
            self.box(lv, wrapper, f"{place}.boxes[{i}]")
        for i, wrapper in enumerate(lines):
            self.line(lv, wrapper, f"{place}.lines[{i}]")

    def box(self, lv, wrapper, place):
        if (
            not isinstance(wrapper, dict)
            or list(wrapper) != ["box"]
            or not isinstance(wrapper["box"], dict)
        ):
            self.problem(place, 'a box is {"box": {...}}')
            return
        box = wrapper["box"]
        for key, kind in (("id", str), ("maxclass", str), ("numinlets", int), ("numoutlets", int)):
            if not isinstance(box.get(key), kind) or isinstance(box.get(key), bool):
                self.problem(place, f'"{key}" missing or not {kind.__name__}')
                return
        rect = box.get("patching_rect")
        if not (
            isinstance(rect, list)
            and len(rect) == 4
            and all(isinstance(v, (int, float)) for v in rect)
        ):
            self.problem(place, '"patching_rect" must be 4 numbers')
        types = box.get("outlettype", [])
        if box["numoutlets"] > 0 and "outlettype" not in box:
            self.problem(place, '"outlettype" missing')
        elif not (isinstance(types, list) and all(isinstance(t, str) for t in types)):
            self.problem(place, '"outlettype" must be a list of strings')
        elif len(types) != box["numoutlets"]:
            self.problem(
                place, f'"outlettype" has {len(types)} entries for {box["numoutlets"]} outlets'
            )
        if box["id"] in lv.boxes:
            self.problem(place, f'id "{box["id"]}" is not unique')
        lv.boxes[box["id"]] = box
        box["_place"] = place
        self.kind(lv, box, place)

    def kind(self, lv, box, place):
        maxclass = box["maxclass"]
        counts = (box["numinlets"], box.get("outlettype", []))
        if maxclass != "newobj":
            if maxclass not in MAX_BOXES:
                self.problem(place, f'box kind "{maxclass}" is not on the kept list')
            elif counts != MAX_BOXES[maxclass]:
                self.problem(
                    place, f"{maxclass} box with counts {counts}, expected {MAX_BOXES[maxclass]}"
                )
            if maxclass in ("message", "comment") and not isinstance(box.get("text"), str):
                self.problem(place, f"{maxclass} box without text")
            return
        text = box.get("text")
        if not isinstance(text, str) or not text.split():
            self.problem(place, "object box without text")
            return
        name = text.split()[0]
        box["_name"] = name
        if name in SUBPATCHERS:
            if "patcher" not in box:
                self.problem(place, f'"{name}" box without a patcher')
            else:
                self.level(box["patcher"], place + ".patcher")
        elif name in self.objects:
            pass  # checked against the host later
        elif name in self.abstractions:
            pass
        elif name in MAX_OBJECTS:
            if counts != max_counts(text):
                self.problem(place, f'"{name}" with counts {counts}, expected {max_counts(text)}')
        else:
            self.problem(
                place,
                f'object "{name}" is neither ours, an abstraction of the package nor on the kept list',
            )

    def line(self, lv, wrapper, place):
        if (
            not isinstance(wrapper, dict)
            or list(wrapper) != ["patchline"]
            or not isinstance(wrapper["patchline"], dict)
        ):
            self.problem(place, 'a line is {"patchline": {...}}')
            return
        line = wrapper["patchline"]
        ends = []
        for key, count in (("source", "numoutlets"), ("destination", "numinlets")):
            end = line.get(key)
            if not (
                isinstance(end, list)
                and len(end) == 2
                and isinstance(end[0], str)
                and isinstance(end[1], int)
            ):
                self.problem(place, f'"{key}" must be [box id, index]')
                return
            box = lv.boxes.get(end[0])
            if box is None:
                self.problem(place, f'{key} box "{end[0]}" does not exist')
                return
            if not 0 <= end[1] < box[count]:
                self.problem(place, f'{key} index {end[1]} outside the {box[count]} of "{end[0]}"')
                return
            ends.append((box, end[1]))
        lv.lines.append((ends[0][0], ends[0][1], ends[1][0], ends[1][1]))

    def row_comment(self, lv, box):
        """The comment on the box's row, to its right: the one-line comment of a message box."""
        x, y = box["patching_rect"][0], box["patching_rect"][1]
        found = None
        for other in lv.boxes.values():
            r = other.get("patching_rect")
            if other["maxclass"] == "comment" and r and abs(r[1] - y) < 4 and r[0] > x:
                if found is None or r[0] < found["patching_rect"][0]:
                    found = other
        return found["text"] if found else None


def check_patchers(package, helper, externals, docs, problems):
    """Every .maxhelp and .maxpat of the package; our objects' boxes and messages through the host."""
    objects = {d["object"]: d for d in docs}
    abstractions = {p.name.removesuffix(".maxpat") for p in (package / "patchers").glob("*.maxpat")}
    files = (
        sorted(package.glob("help/*.maxhelp"))
        + sorted(package.glob("examples/*.maxpat"))
        + sorted(package.glob("patchers/*.maxpat"))
    )
    checks = []
    for path in files:
        check = PatcherCheck(path, objects, abstractions, problems)
        if check.run():
            checks.append(check)

    # Our objects' boxes and the message boxes sent to them, replayed in our host.
    request = {"path": [str(externals)], "classes": sorted(objects), "objects": []}
    replays = []
    for check in checks:
        for lv in check.levels:
            for box in lv.boxes.values():
                if box.get("_name") not in objects:
                    continue
                sent = []
                for src, _, dst, inlet in lv.lines:
                    if dst is box and src["maxclass"] == "message":
                        if inlet != 0:
                            # Our host sends to the left inlet only: other inlets take numbers.
                            if not re.fullmatch(r"-?[0-9.]+(e-?[0-9]+)?", src["text"].strip()):
                                check.problem(
                                    src["_place"],
                                    f"inlet {inlet} is sent \"{src['text']}\": only a number can go there",
                                )
                            continue
                        comment = check.row_comment(lv, src) or ""
                        for message in split_messages(src["text"]):
                            sent.append((src, message, comment.startswith("refused")))
                request["objects"].append(
                    {"text": box["text"], "messages": [m for _, m, _ in sent]}
                )
                replays.append((check, box, sent))
    answer = run_helper(helper, ["probe"], request)
    for name, table in answer["classes"].items():
        if table is None:
            problems.append(f"{externals}: {name} does not load in our host")
    for (check, box, sent), made in zip(replays, answer["objects"]):
        place = box["_place"]
        if not made["created"]:
            check.problem(place, f'"{box["text"]}" is not created by our host: {made["errors"]}')
            continue
        if box["numinlets"] != made["inlets"]:
            check.problem(place, f'{box["numinlets"]} inlets, the object makes {made["inlets"]}')
        if box.get("outlettype") != made["outlets"] or box["numoutlets"] != len(made["outlets"]):
            check.problem(
                place, f'outlets {box.get("outlettype")}, the object makes {made["outlets"]}'
            )
        for (src, message, refusal), result in zip(sent, made["messages"]):
            refused = not result["accepted"] or result["errors"]
            if refused and not refusal:
                check.problem(src["_place"], f'"{message}" refused: {" ".join(result["errors"])}')
            elif refusal and not refused:
                check.problem(
                    src["_place"], f'"{message}" is accepted, though its comment says it is refused'
                )
    return checks, answer["classes"]


def check_help_files(package, docs, checks, problems):
    """Each object's help patcher: tabs with basic first, every message in a commented message
    box, no host method, the info outlet shown and a DAC in every tab that holds the object."""
    by_path = {c.path: c for c in checks}
    for doc in docs:
        name = doc["object"]
        path = package / "help" / f"{name}.maxhelp"
        check = by_path.get(path)
        if check is None:
            problems.append(f"{path}: missing or unreadable")
            continue
        top = check.levels[0]
        tabs = [
            b
            for b in top.boxes.values()
            if b.get("_name") in SUBPATCHERS and b.get("patcher", {}).get("showontab") == 1
        ]
        tab_names = [
            b["text"].split(maxsplit=1)[1] if len(b["text"].split()) > 1 else "" for b in tabs
        ]
        if not tab_names or tab_names[0] != "basic":
            check.problem("patcher", f"tabs {tab_names}: the first must be basic")
        shown = set()
        for lv in check.levels:
            mine = [b for b in lv.boxes.values() if b.get("_name") == name]
            for box in mine:
                info_shown = any(s is box and o == box["numoutlets"] - 1 for s, o, _, _ in lv.lines)
                if not info_shown:
                    check.problem(box["_place"], "the info outlet is not shown")
                if not any(b["maxclass"] == "ezdac~" for b in lv.boxes.values()):
                    check.problem(lv.place, "a tab with the object needs a DSP switch (ezdac~)")
            for src, _, dst, _ in lv.lines:
                if dst in mine and src["maxclass"] == "message":
                    comment = check.row_comment(lv, src)
                    for message in split_messages(src["text"]):
                        selector = message.split()[0]
                        if comment is None:
                            check.problem(
                                src["_place"], f'message box "{message}" has no comment on its row'
                            )
                        shown.add(selector)
        shown_in_attrui = {
            src.get("attr")
            for lv in check.levels
            for src, _, dst, _ in lv.lines
            if src["maxclass"] == "attrui" and dst.get("_name") == name
        }
        for a in doc.get("attributes", []):
            if not a.get("readonly") and a["name"] not in shown:
                check.problem("patcher", f'no message box sets the attribute {a["name"]}')
            if a["name"] not in shown_in_attrui:
                check.problem("patcher", f'no attrui shows the attribute {a["name"]}')
        # Each signal inlet gets a signal in some tab. A box with other inlet counts than the
        # documented ones (vok.train~ @formants 3) answers for its first and last inlets.
        fed = set()
        for lv in check.levels:
            for src, outlet, dst, inlet in lv.lines:
                if dst.get("_name") == name and is_signal(src, outlet):
                    last = dst["numinlets"] - 1
                    if dst["numinlets"] == len(doc["inlets"]) or inlet == 0:
                        fed.add(inlet)
                    elif inlet == last:
                        fed.add(len(doc["inlets"]) - 1)
        for i, port in enumerate(doc["inlets"]):
            if port["assist"].startswith("(signal") and i not in fed:
                check.problem("patcher", f"inlet {i + 1} ({port['digest']}) gets no signal")
        texts = [b.get("text", "") for lv in check.levels for b in lv.boxes.values()]
        for i, port in enumerate(doc["inlets"]):
            said = f"{port['digest']} (default {number_text(port.get('default', 0))})"
            if "default" in port and not any(said in t for t in texts):
                check.problem("patcher", f'inlet {i + 1}: no comment says "{said}"')
        for m in doc["messages"]:
            if m["types"] == HOST_TYPES and m["name"] in shown:
                check.problem("patcher", f'the host method {m["name"]} is sent from a message box')
            if m["types"] != HOST_TYPES and m["name"] not in shown:
                check.problem("patcher", f'no message box sends {m["name"]}')


PLAY = "vok-play"


def is_signal(box, outlet):
    types = box.get("outlettype", [])
    return outlet < len(types) and types[outlet] in ("signal", "multichannelsignal")


def dac_channels(box, inlet):
    """The output channels a cord into a dac box's inlet reaches."""
    words = box.get("text", "").split()
    if box["maxclass"] == "ezdac~":
        return {inlet + 1}
    if words[0] == "dac~":
        return {int(words[1:][inlet])} if len(words) > 1 else {inlet + 1}
    return {int(w) for w in words[1:]} or {1}


def box_name(box):
    return box.get("_name") or box["maxclass"]


class TabSound:
    """The signal paths of one tab: which of our objects' channels reach which dac channels, and
    through which gates the play toggle opens."""

    def __init__(self, lv, doc_of):
        self.lv = lv
        self.doc_of = doc_of
        self.toggles = [
            b for b in lv.boxes.values() if b["maxclass"] == "toggle" and b.get("varname") == PLAY
        ]
        # Boxes that close the sound: a gate~'s left inlet or a *~'s right inlet fed by the toggle.
        self.gates = {
            id(dst)
            for src, _, dst, inlet in lv.lines
            if src in self.toggles
            and (
                (dst.get("_name") == "gate~" and inlet == 0)
                or (dst.get("_name") == "*~" and inlet == 1)
            )
        }
        self.on_path = set()  # the boxes that our objects' signals pass on their way out

    def walk(self, box, outlet, gated=False):
        """The dac channels that a signal outlet reaches, each with whether a play gate stands on
        the way: {channel: gated on every path seen}."""
        reached = {}
        seen = set()
        todo = [(box, outlet, gated)]
        while todo:
            b, o, g = todo.pop()
            for src, so, dst, inlet in self.lv.lines:
                if src is not b or so != o or (id(dst), g) in seen:
                    continue
                seen.add((id(dst), g))
                self.on_path.add(id(dst))
                name = box_name(dst)
                if name in DACS:
                    for c in dac_channels(dst, inlet):
                        reached[c] = reached.get(c, True) and g
                elif name == "mc.unpack~" or name in self.doc_of:
                    continue  # channels are followed from each unpacked outlet; objects end a path
                elif name in MAX_OBJECTS:
                    through = g or id(dst) in self.gates
                    outlets = range(dst["numoutlets"])
                    todo += [(dst, k, through) for k in outlets if is_signal(dst, k)]
        return reached

    def channels(self, box, doc):
        """Our object's output channels, each as the outlets that carry it: its signal outlets
        that are not control signals, a multichannel outlet split by the mc.unpack~ it feeds."""
        out = []
        for k, port in enumerate(doc["outlets"]):
            if port.get("control") or not is_signal(box, k):
                continue
            if port["type"] != "multichannelsignal":
                out.append([(box, k)])
                continue
            count = self.channel_count(box, doc)
            fed = [dst for src, so, dst, _ in self.lv.lines if src is box and so == k]
            unpacks = [dst for dst in fed if box_name(dst) == "mc.unpack~"]
            direct = [dst for dst in fed if box_name(dst) == "mc.dac~"]
            for c in range(count):
                ends = [(u, c) for u in unpacks if c < u["numoutlets"]]
                out.append(ends + [(d, -1 - c) for d in direct])
        return out

    def channel_count(self, box, doc):
        """The most channels the box is asked for: its @chans, the chans messages sent to it, else
        the attribute's default."""
        words = box["text"].split()
        chans = next((a for a in doc.get("attributes", []) if a["name"] == "chans"), None)
        counts = [int(chans["default"])] if chans else [1]
        counts += [int(words[i + 1]) for i, w in enumerate(words[:-1]) if w == "@chans"]
        for src, _, dst, inlet in self.lv.lines:
            if dst is box and inlet == 0 and src["maxclass"] == "message":
                for m in split_messages(src["text"]):
                    w = m.split()
                    if len(w) == 2 and w[0] == "chans" and w[1].isdigit():
                        counts.append(int(w[1]))
        return max(counts)

    def reached(self, ends):
        """The dac channels one output channel reaches, with whether each is gated."""
        reached = {}
        for b, o in ends:
            if o < 0:  # straight into an mc.dac~: its channel -o
                chans = sorted(dac_channels(b, 0))
                if -1 - o < len(chans):
                    reached[chans[-1 - o]] = False
                continue
            for c, g in self.walk(b, o).items():
                reached[c] = reached.get(c, True) and g
        return reached

    def loaded(self):
        """The boxes that a loadbang or loadmess sends to, through any control cords, with the
        inlet: what the patcher does by itself when it opens."""
        starts = [b for b in self.lv.boxes.values() if box_name(b) in ("loadbang", "loadmess")]
        hit = []
        seen = set()
        todo = list(starts)
        while todo:
            b = todo.pop()
            for src, so, dst, inlet in self.lv.lines:
                if src is b and not is_signal(src, so) and (id(dst), inlet) not in seen:
                    seen.add((id(dst), inlet))
                    hit.append((dst, inlet))
                    if box_name(dst) not in self.doc_of:
                        todo.append(dst)
        return hit


def check_help_sound(package, docs, checks, problems):
    """Each tab that holds one of our objects waits to be played: one play toggle (varname
    vok-play) whose gates stand between the object and every dac channel, closed when the patcher
    opens and reached by no loadbang or loadmess; every channel of the object's signal outlets
    reaches a dac channel of its own."""
    doc_of = {d["object"]: d for d in docs}
    for check in checks:
        if check.path.parent.name != "help":
            continue
        for lv in check.levels:
            mine = [b for b in lv.boxes.values() if b.get("_name") in doc_of]
            if not mine:
                continue
            tab = TabSound(lv, doc_of)
            if len(tab.toggles) != 1:
                check.problem(
                    lv.place, f'needs one play toggle (varname "{PLAY}"), has {len(tab.toggles)}'
                )
            for b in tab.toggles:
                if b.get("parameter_enable"):
                    # A parameter keeps its value with the patcher and restores it at opening.
                    check.problem(b["_place"], "the play toggle is a parameter: it may open on")
            for b in lv.boxes.values():
                # The initial gain of *~, the initially open outlet of gate~.
                words = b.get("text", "").split() + ["0"] * 3
                initial = {"*~": words[1], "gate~": words[2]}.get(words[0], "0")
                if id(b) in tab.gates and float(initial) != 0:
                    check.problem(b["_place"], f'"{b["text"]}" is open when the patcher opens')
            for box in mine:
                channels = tab.channels(box, doc_of[box["_name"]])
                taken = set()
                lost = []
                for k, ends in enumerate(channels):
                    reached = tab.reached(ends)
                    if any(not g for g in reached.values()):
                        check.problem(
                            box["_place"],
                            f"channel {k + 1} reaches the dac without the play toggle's gate",
                        )
                    own = set(reached) - taken
                    if not own:
                        lost.append(k + 1)
                    taken |= set(reached)
                if lost:
                    check.problem(
                        box["_place"],
                        f"channels {lost} of {len(channels)} never reach a dac channel of their "
                        "own",
                    )
            # What the patcher does when it opens must leave every gate and gain on the way out
            # as it is.
            for dst, inlet in tab.loaded():
                control = (box_name(dst), inlet) in (("gate~", 0), ("*~", 1))
                if dst in tab.toggles or (control and id(dst) in tab.on_path):
                    check.problem(
                        dst["_place"],
                        "a loadbang or loadmess opens the path to the dac "
                        f"({box_name(dst)} inlet {inlet + 1})",
                    )


def check_refpages(package, docs, tables, problems):
    """Each reference page: well-formed XML, its root naming the file's object, its methods the
    registered table less the host methods, in order."""
    objects = {d["object"] for d in docs}
    pages = {p.name.removesuffix(".maxref.xml"): p for p in package.glob("docs/*.maxref.xml")}
    for name in sorted(objects - pages.keys()):
        problems.append(f"{package / 'docs'}: no reference page for {name}")
    for name, path in sorted(pages.items()):
        try:
            root = ElementTree.parse(path).getroot()
        except ElementTree.ParseError as e:
            problems.append(f"{path}: not well-formed XML: {e}")
            continue
        if root.tag != "c74object" or root.get("name") != name:
            problems.append(
                f'{path}: root <{root.tag} name="{root.get("name")}">, expected <c74object name="{name}">'
            )
            continue
        registered = tables.get(name)
        if registered is None:
            problems.append(f"{path}: {name} is not one of our objects")
            continue
        expected = [m for m, types in registered["methods"] if types != HOST_TYPES]
        methods = [m.get("name") for m in root.findall("./methodlist/method")]
        if methods != expected:
            problems.append(f"{path}: methods {methods}, the object registers {expected}")
        expected = [a for a, _, _ in registered["attributes"]]
        attributes = [a.get("name") for a in root.findall("./attributelist/attribute")]
        if attributes != expected:
            problems.append(f"{path}: attributes {attributes}, the object registers {expected}")
        doc = next(d for d in docs if d["object"] == name)
        for i, port in enumerate(doc["inlets"]):
            inlet = root.find(f"./inletlist/inlet[@id='{i}']")
            said = "" if inlet is None else " ".join(inlet.itertext())
            default = number_text(port.get("default", 0))
            if "default" in port and f"default {default}" not in said:
                problems.append(f"{path}: inlet {i + 1} does not state its default {default}")
        for seealso in root.findall("./seealsolist/seealso"):
            if seealso.get("name") not in objects | set(MAX_OBJECTS):
                problems.append(f'{path}: see-also "{seealso.get("name")}" does not resolve')


# Pd help patches: records of the patch text, the top-level canvas only.

PD_RECORD = re.compile(r"(?<!\\);\n")


def pd_records(text):
    return [r for r in PD_RECORD.split(text) if r.strip()]


def pd_escape(text):
    return text.replace("$", "\\$").replace(",", " \\,").replace(";", " \\;")


def pd_unescape(text):
    return re.sub(r" ?\\([,;$])", r"\1", text)


def pd_rows(records, messages):
    """The top-level message rows: for each record index of a row's comment, the message it
    describes. A row is a msg box whose first word is one of the messages, and the comment is
    the text record on its line (same y) furthest to the right."""
    depth = 0
    boxes = []  # (record index, kind, x, y, words) of top-level records
    for i, record in enumerate(records):
        words = record.split()
        if i > 0 and record.startswith("#N canvas"):
            depth += 1
        elif record.startswith("#X restore"):
            depth -= 1
        elif depth == 0 and len(words) > 3 and words[0] == "#X" and words[1] in ("msg", "text"):
            boxes.append((i, words[1], int(words[2]), int(words[3]), words[4:]))
    rows = {}
    for _, kind, x, y, words in boxes:
        if kind == "msg" and words and words[0] in messages:
            texts = [b for b in boxes if b[1] == "text" and b[3] == y and b[2] > x]
            if texts:
                rows[max(texts, key=lambda b: b[2])[0]] = words[0]
    return rows


def pd_text_of(record):
    """A text record's comment, without its position and its width suffix."""
    body = record.split(None, 4)[4]
    return pd_unescape(re.sub(r"\s*\\?, f \d+$", "", body))


def pd_help_text(path, doc, update=False):
    """Compares (or with `update` rewrites) the comment of every message row and the META
    description of a Pd help patch with the documentation. Returns the problems."""
    comments = {m["name"]: m["pdComment"] for m in doc["messages"] if m["types"] != HOST_TYPES}
    text = path.read_text()
    records = pd_records(text)
    rows = pd_rows(records, comments)
    problems = []
    for i, name in rows.items():
        if pd_text_of(records[i]) != comments[name]:
            if update:
                head = records[i].split(None, 4)[:4]
                width = re.search(r"\s*\\?, f \d+$", records[i])
                records[i] = " ".join(head + [pd_escape(comments[name])]) + (
                    width.group(0) if width else ""
                )
            else:
                problems.append(
                    f'{path}: the comment of {name} reads "{pd_text_of(records[i])}", the documentation "{comments[name]}"'
                )
    for name in sorted(set(comments) - set(rows.values())):
        problems.append(f"{path}: no message row for {name}")
    descriptions = [
        i
        for i, r in enumerate(records)
        if r.startswith("#X text") and r.split()[4:5] == ["DESCRIPTION"]
    ]
    if not descriptions:
        problems.append(f"{path}: no [pd META] with a DESCRIPTION")
    for i in descriptions:
        wanted = " ".join(records[i].split()[:5] + [pd_escape(doc["digest"])])
        if records[i] != wanted:
            if update:
                records[i] = wanted
            else:
                problems.append(
                    f"{path}: the META DESCRIPTION differs from the digest \"{doc['digest']}\""
                )
    if update:
        path.write_text(";\n".join(records) + ";\n")
    return problems


def run_helper_plain(helper, args):
    result = subprocess.run([str(helper)] + args, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise RuntimeError(f"{helper} {' '.join(args)}: {result.stderr.strip()}")


def check_media(package, checks, problems):
    """Every file a buffer~ box loads, and every file a sound file player opens, lies in the
    package's media folder."""
    for check in checks:
        for lv in check.levels:
            for box in lv.boxes.values():
                words = box.get("text", "").split() if box.get("_name") == "buffer~" else []
                if len(words) > 2 and not (package / "media" / words[2]).is_file():
                    check.problem(box["_place"], f'"{words[2]}" is not in media/')
            for src, _, dst, _ in lv.lines:
                if dst.get("_name") != "sfplay~" or src["maxclass"] != "message":
                    continue
                for m in split_messages(src["text"]):
                    words = m.split()
                    if words[:1] == ["open"] and not (package / "media" / words[-1]).is_file():
                        check.problem(src["_place"], f'"{words[-1]}" is not in media/')


PACKAGE_INFO = {
    "name": str,
    "displayname": str,
    "version": str,
    "author": str,
    "description": str,
    "tags": list,
    "max_version_min": str,
    "os": dict,
}
ELF = b"\x7fELF"


def check_package_files(package, problems):
    """package-info.json, the icon, licence and readme, and no Linux module in externals/."""
    path = package / "package-info.json"
    try:
        info = strict_json(path.read_text())
        for key, kind in PACKAGE_INFO.items():
            if not isinstance(info.get(key), kind):
                problems.append(f'{path}: "{key}" missing or not {kind.__name__}')
    except (OSError, ValueError) as e:
        problems.append(f"{path}: {e}")
    icon = package / "icon.png"
    head = icon.read_bytes()[:24] if icon.is_file() else b""
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[16:24] != (500).to_bytes(4, "big") * 2:
        problems.append(f"{icon}: not a 500x500 PNG")
    for name in ("license.md", "readme.md"):
        if not (package / name).is_file():
            problems.append(f"{package / name}: missing")
    for entry in sorted((package / "externals").rglob("*")):
        if entry.is_file() and (
            entry.suffix in (".so", ".pd_linux") or entry.read_bytes()[:4] == ELF
        ):
            problems.append(f"{entry}: a Linux module has no place in the Max package")


DEKEN_NAME = re.compile(r"([^\[\]\(\)]+)(\[v[^\[\]\(\)]+\])((\([^\[\]\(\)]+\))+)\.dek")


def check_pd_archive(dek, docs, problems):
    """The deken archive: its name, one folder vok/ with each object's binary and help patch
    (with its [pd META]), the example sound, a README and the licence."""
    if not DEKEN_NAME.fullmatch(dek.name):
        problems.append(f"{dek}: not a deken archive name LIB[vVERSION](ARCH).dek")
    import zipfile

    with zipfile.ZipFile(dek) as z:
        names = set(z.namelist())
        expected = {"vok/voice.wav", "vok/README.txt", "vok/license.md"}
        for d in docs:
            expected |= {f"vok/{d['object']}.pd_linux", f"vok/{d['object']}-help.pd"}
        for name in sorted(expected - names):
            problems.append(f"{dek}: {name} missing")
        for name in sorted(n for n in names if not n.startswith("vok/")):
            problems.append(f"{dek}: {name} lies outside the folder vok/")
        for d in docs:
            help_name = f"vok/{d['object']}-help.pd"
            if help_name in names and "DESCRIPTION" not in z.read(help_name).decode():
                problems.append(f"{dek}: {help_name} has no [pd META] DESCRIPTION")


# Played patchers. The player (vok-patcher-player, beside the helper) renders a patcher through
# our host with Max's objects as small models; `vok render` renders the score.

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
# How far an example patcher may sound from its score: its largest difference at least this many
# dB below the score's peak. The models repeat the score's sources to within the rounding of one
# operation (cycle~ a cosine a quarter period on where the score takes a sine; a line's steps at
# times in ms from its start where the score takes block starts in seconds; line~'s share i/N
# where the score takes (t - t0) / (t1 - t0)), so our objects get parameters that differ in their
# last bits at most. What that changes in the sound measured at most 54 dB below the peak
# (pulsar_rhythm, whose density and length ramps reach its voices a last bit apart; pulsar_glisson
# 64 dB, every other example 130 dB or more, four the same bits). A dropped signal, a channel
# that misses the dac or a ramp on another grain changes the render by about its own level.
EXAMPLE_BOUND_DB = 40.0
# The statements that a patcher carries out with no model between the score and our objects: an
# example made of these alone must render bit for bit.
EXACT_STATEMENTS = {
    "samplerate",
    "vectorsize",
    "duration",
    "buffer",
    "object",
    "at",
    "connect",
    "output",
}
# Help patchers: played for this long, before and after their tabs' toggles.
TAB_SECONDS = 1.0
PLAY = "vok-play"


def run_tool(args):
    """A program's JSON answer, or its error line as a string."""
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        return (result.stderr.strip().splitlines() or [f"exit code {result.returncode}"])[-1]
    return json.loads(result.stdout.strip().splitlines()[-1]) if result.stdout.strip() else {}


def script_settings(script):
    settings = {"samplerate": "48000", "vectorsize": "64"}
    for line in script.read_text().splitlines():
        words = line.split("#", 1)[0].split()
        if words and words[0] in ("samplerate", "vectorsize", "duration"):
            settings[words[0]] = words[1]
    return settings


def check_examples(package, helper, externals, problems, names=None, scores=EXAMPLES):
    """Each score (in `scores`; those of `names` alone, when given) has its example patcher, each
    patcher played and its score rendered with the same seed: the same channels and frames, as
    many onsets each within one block, the difference EXAMPLE_BOUND_DB below the score's peak,
    the same bits where the example's parts are the score's own, and every channel of our
    objects at the dac."""
    import tempfile

    player = helper.parent / "vok-patcher-player"
    vok = helper.parent.parent / "tools" / "vok"
    wanted = {s.stem for s in scores.glob("*.vok")} if names is None else set(names)
    for stem in sorted(wanted - {p.stem for p in package.glob("examples/*.maxpat")}):
        problems.append(f"{package / 'examples' / stem}.maxpat: missing, for the score {stem}.vok")
    with tempfile.TemporaryDirectory(prefix="vok-examples-") as tmp:
        for patcher in sorted(package.glob("examples/*.maxpat")):
            if names is not None and patcher.stem not in names:
                continue
            script = scores / f"{patcher.stem}.vok"
            if not script.is_file():
                problems.append(f"{patcher}: no score {script}")
                continue
            settings = script_settings(script)
            common = ["--samplerate", settings["samplerate"], "--seed", "1"]
            common += ["--duration", settings["duration"]]
            reference = Path(tmp) / f"{patcher.stem}.score.wav"
            played = Path(tmp) / f"{patcher.stem}.patcher.wav"
            result = subprocess.run(
                [str(vok), "render", str(script), "-o", str(reference), "--path", str(externals)]
                + common
                + ["--vectorsize", settings["vectorsize"]],
                capture_output=True,
                text=True,
                check=False,
            )
            if result.returncode != 0:
                problems.append(f"{script}: vok render failed: {result.stderr.strip()}")
                continue
            played_args = [player, "render", patcher, "--media", package / "media", "--seed", "1"]
            played_args += ["--path", externals, "--vectorsize", settings["vectorsize"]]
            played_args += ["--samplerate", settings["samplerate"]]
            answer = run_tool(
                played_args
                + ["--duration", settings["duration"], "-o", played, "--click", f"0:{PLAY}"]
            )
            if isinstance(answer, str):
                problems.append(f"{patcher}: not played: {answer}")
                continue
            # With audio on and the button not yet clicked, as the patcher opens in Max.
            waiting = run_tool(played_args + ["--duration", str(TAB_SECONDS)])
            if isinstance(waiting, str):
                problems.append(f"{patcher}: not played without its button: {waiting}")
            elif waiting["peak"] > 0:
                problems.append(
                    f"{patcher}: sounds before its play button (peak {waiting['peak']:.3g}, from "
                    f"frame {waiting['firstSound']})"
                )
            for line in answer["unreached"]:
                problems.append(f"{patcher}: {line}")
            c = run_tool([player, "compare", reference, played])
            if isinstance(c, str):
                problems.append(f"{patcher}: not compared: {c}")
                continue
            if c["channels"][0] != c["channels"][1] or c["frames"][0] != c["frames"][1]:
                problems.append(
                    f"{patcher}: {c['channels'][1]} channels of {c['frames'][1]} frames, "
                    f"the score {c['channels'][0]} of {c['frames'][0]}"
                )
                continue
            block = int(settings["vectorsize"])
            if c["onsets"][0] != c["onsets"][1] or c["onsetShift"] > block:
                problems.append(
                    f"{patcher}: {c['onsets'][1]} onsets, the score {c['onsets'][0]}, "
                    f"apart by up to {c['onsetShift']} frames (one block is {block})"
                )
            peak, difference = c["peak"], c["difference"]
            below = math.inf if difference == 0 else 20 * math.log10(peak / difference)
            if peak == 0:
                problems.append(f"{patcher}: the score is silent")
            elif below < EXAMPLE_BOUND_DB:
                problems.append(
                    f"{patcher}: differs from the score by {difference:.3g}, {below:.1f} dB "
                    f"below its peak (at least {EXAMPLE_BOUND_DB:.0f} dB)"
                )
            words = {w.split()[0] for w in script.read_text().splitlines() if w.split()}
            if words - {"#"} <= EXACT_STATEMENTS and not c["identical"]:
                problems.append(f"{patcher}: not the same bits as the score")


def help_tabs(path):
    """The tabs of a help patcher that play, each a `p` box shown on a tab with a dac somewhere
    inside: {name: (whether a box inside is named vok-play, the id of its message box that sets
    the most channels, "chans N", or None)}."""

    def inside(patcher, test):
        for b in patcher.get("boxes", []):
            if test(b["box"]) or ("patcher" in b["box"] and inside(b["box"]["patcher"], test)):
                return True
        return False

    def dac(box):
        words = box.get("text", "").split()
        return box["maxclass"] == "ezdac~" or words[:1] in (["dac~"], ["mc.dac~"])

    try:
        top = json.loads(path.read_text())["patcher"]["boxes"]
    except (ValueError, KeyError, TypeError):
        return {}  # the patcher checks report it
    tabs = {}
    for b in top:
        box = b["box"]
        words = box.get("text", "").split()
        if words[:1] == ["p"] and len(words) > 1 and box.get("patcher", {}).get("showontab"):
            if inside(box["patcher"], dac):
                toggle = inside(box["patcher"], lambda b: b.get("varname") == PLAY)
                chans = [
                    (float(t[1]), b["box"]["id"])
                    for b in box["patcher"].get("boxes", [])
                    if b["box"]["maxclass"] == "message"
                    for t in [b["box"].get("text", "").split()]
                    if len(t) == 2 and t[0] == "chans" and re.fullmatch(r"[0-9.]+", t[1])
                ]
                tabs[words[1]] = (toggle, max(chans)[1] if chans else None)
    return tabs


def check_help_tabs(package, helper, externals, objects=None):
    """Each tab with a dac of each help patcher (of `objects` alone, when given), heard alone
    while the whole patcher plays, as in Max: silent when opened, sounding after its toggle
    (varname vok-play) is clicked, every channel of our objects' signal outlets but the control
    signals at the dac. Returns (object, tab, problem) triples."""
    player = helper.parent / "vok-patcher-player"
    found = []
    for path in sorted(package.glob("help/*.maxhelp")):
        name = path.name.removesuffix(".maxhelp")
        if objects is not None and name not in objects:
            continue
        tabs = help_tabs(path)
        common = [player, "render", path, "--media", package / "media", "--path", externals]
        common += ["--duration", str(TAB_SECONDS), "--every-outlet"]
        opened = run_tool(common)
        # Each toggle, and halfway each tab's message box that sets the most channels.
        clicks = [f"--click=0:{tab}/{PLAY}" for tab, (toggle, _) in tabs.items() if toggle]
        clicks += [
            f"--click={TAB_SECONDS * 500}:{tab}/#{chans}"
            for tab, (_, chans) in tabs.items()
            if chans
        ]
        started = run_tool(common + clicks)
        for tab, (toggle, _) in tabs.items():
            problem = lambda text: found.append((name, tab, f"{path}: tab {tab} {text}"))  # noqa
            if isinstance(opened, str):
                problem(f"not played: {opened}")
                continue
            heard = opened["tabs"].get(tab, {"peak": 0, "unreached": []})
            if heard["peak"] > 0:
                problem(
                    f"sounds on opening (peak {heard['peak']:.3g}, from frame "
                    f"{heard['firstSound']}), before its toggle"
                )
            if not toggle:
                problem(f"has no toggle named {PLAY}")
            if isinstance(started, str):
                problem(f"not played after its toggle: {started}")
                continue
            after = started["tabs"].get(tab, {"peak": 0, "unreached": []})
            if toggle and after["peak"] == 0:
                problem("is silent after its toggle")
            for line in sorted(set(heard["unreached"] + after["unreached"])):
                problem(line)
    return found


# The SuperCollider extension folder: the units' plug-ins for both servers, class files and help.
SC_UNITS = ("VokTrain", "VokCloud")


def check_sc_archive(archive, problems):
    """The SuperCollider archive: one folder Vok/ with each unit's scsynth and supernova plug-ins,
    its class file and its help file, and a README."""
    import zipfile

    with zipfile.ZipFile(archive) as z:
        names = set(z.namelist())
        expected = {"Vok/README.txt"}
        for unit in SC_UNITS:
            expected |= {
                f"Vok/plugins/{unit}.so",
                f"Vok/plugins/{unit}_supernova.so",
                f"Vok/Classes/{unit}.sc",
                f"Vok/HelpSource/Classes/{unit}.schelp",
            }
        for name in sorted(expected - names):
            problems.append(f"{archive}: {name} missing")
        for name in sorted(names - expected):
            problems.append(f"{archive}: {name} does not belong in it")


def check_all(package, dek, helper, externals, docs, pd_dir, play=True):
    """Every check of the Max package, the Pd archive and the Pd help patches; without `play`,
    the patchers are not played."""
    problems = []
    check_package_files(package, problems)
    checks, tables = check_patchers(package, helper, externals, docs, problems)
    check_media(package, checks, problems)
    check_help_files(package, docs, checks, problems)
    check_help_sound(package, docs, checks, problems)
    check_refpages(package, docs, tables, problems)
    if play:
        check_examples(package, helper, externals, problems)
        problems += [p for _, _, p in check_help_tabs(package, helper, externals)]
    check_pd_archive(dek, docs, problems)
    for d in docs:
        problems += pd_help_text(pd_dir / f"{d['object']}-help.pd", d)
    return problems
