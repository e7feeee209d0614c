"""The commands that README.md and examples/README.md show, in their code blocks, name only what
exists after the set-up (./scripts/examples) on a fresh clone:

- a path in a build folder lies in build-examples/, the set-up's build, unless a command before
  it in the same block makes that folder (cmake -B DIR); the set-up's options must build the part
  it lies in, and the file must be one that a build makes (looked up in BUILD, a full build);
- a path in the repository (scripts/, examples/, ...) and a script (*.vok) exist;
- ./scripts/package without --build reads the set-up's build;

and README.md's table of `vok render`'s options (its rows: | `--option ...` | ...) lists each
option of `vok render --help` once, in one table, and nothing else.

  readme_commands_test.py BUILD
"""

import re
import shlex
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
SETUP_BUILD = "build-examples"
# The set-up also makes out/, where the examples go.
MADE_BY_SETUP = {SETUP_BUILD, "out"}
# The option of the set-up's build that makes each folder of a build.
PART_OPTIONS = {
    "tools": "VOK_BUILD_TOOLS",
    "doc": "VOK_BUILD_TOOLS",
    "pd": "VOK_BUILD_PD",
    "tests": "VOK_BUILD_TESTS",
    "bench": "VOK_BUILD_BENCH",
    "host": "VOK_BUILD_HOST",
}


def code_blocks(text):
    """The lines of each block of commands: fenced as ```sh, or indented by four spaces."""
    blocks, block, fenced, previous = [], None, None, ""
    for line in text.splitlines():
        if line.startswith("```"):
            if fenced == "sh":
                blocks.append(block)
            fenced, block = (line[3:].strip() if fenced is None else None), None
            if fenced == "sh":
                block = []
        elif fenced is not None:
            if fenced == "sh":
                block.append(line)
        elif line.startswith("    ") and (block is not None or not previous.strip()):
            block = (block or []) + [line[4:]]
        elif block is not None and not line.startswith("    "):
            blocks.append(block)
            block = None
        previous = line
    return blocks


def commands(block):
    """Each shell command of a block, as its words: comments off, split at && and ;."""
    for line in block:
        try:
            words = shlex.split(line, comments=True)
        except ValueError:
            continue
        command = []
        for word in words + ["&&"]:
            if word in ("&&", ";", "||"):
                if command:
                    yield command
                command = []
            else:
                command.append(word)


def setup_options():
    text = (ROOT / "scripts" / "examples").read_text()
    return dict(re.findall(r"-D(VOK_BUILD_\w+)=(ON|OFF)", text))


def package_default():
    text = (ROOT / "scripts" / "package").read_text()
    found = re.search(r'"--build",\s*default=str\(ROOT / "([^"]+)"\)', text)
    return found.group(1) if found else None


def problems(readme, build):
    options = setup_options()
    tops = {p.name for p in ROOT.iterdir()}
    found = []
    for block in code_blocks(readme.read_text()):
        made = set(MADE_BY_SETUP)
        for words in commands(block):
            shown = " ".join(words)
            if words[0] == "cd":
                break  # what follows is relative to another folder
            if words[0] == "cmake" and "-B" in words[:-1]:
                made.add(words[words.index("-B") + 1])
            if words[0] == "./scripts/package" and "--build" not in words:
                if package_default() != SETUP_BUILD:
                    found.append(f"{shown}: reads {package_default()}/, not the set-up's build")
            for i, word in enumerate(words):
                if i > 0 and words[i - 1] in ("-o", "--out", "-B"):
                    continue  # written, or made, by the command
                if re.search(r"[<=$]|^[-~/]|://", word) or word.isupper():
                    continue
                first = word.strip("./").split("/")[0] if "/" in word else word
                if first.startswith("build"):
                    if first not in made:
                        found.append(f"{shown}: {word}: no command before it makes {first}/")
                        continue
                    inside = Path(*Path(word).parts[1:]) if len(Path(word).parts) > 1 else None
                    if inside is None or first != SETUP_BUILD:
                        continue
                    option = PART_OPTIONS.get(inside.parts[0])
                    if option and options.get(option) == "OFF":
                        found.append(f"{shown}: {word}: the set-up builds with {option}=OFF")
                    elif not (build / inside).exists():
                        found.append(f"{shown}: {word}: no build makes {inside}")
                elif word.endswith(".vok") or ("/" in word and first in tops):
                    if first in MADE_BY_SETUP:
                        continue
                    if not (ROOT / word).exists():
                        found.append(f"{shown}: {word} does not exist")
    return found


def option_problems(readme, build):
    help_text = subprocess.run([str(build / "tools" / "vok"), "render", "--help"], check=True,
                               capture_output=True, text=True).stdout
    options = help_text.split("\nOptions:\n")[1].split("\n\n")[0]
    given = re.findall(r"^ {2}(?:-\w,)?(--[\w-]+)", options, re.M)
    given = [o for o in given if o != "--help"]
    rows = [(number, re.match(r"\| `(-[\w-]+)", line).group(1))
            for number, line in enumerate(readme.read_text().splitlines())
            if re.match(r"\| `-[\w-]+", line)]
    shown = [o for _, o in rows]
    found = [f"vok render --help has {o}, which the options table lacks"
             for o in given if o not in shown and not (o == "--output" and "-o" in shown)]
    found += [f"the options table's row {o} is no option of vok render"
              for o in set(shown) if o not in given and not (o == "-o" and "--output" in given)]
    found += [f"the options table has {o} {shown.count(o)} times" for o in set(shown)
              if shown.count(o) > 1]
    if rows and rows[-1][0] - rows[0][0] != len(rows) - 1:
        found.append("the options table's rows are not all in one table")
    return found


def main():
    build = Path(sys.argv[1]).resolve()
    found = [f"README.md: {p}" for p in option_problems(ROOT / "README.md", build)]
    for readme in (ROOT / "README.md", ROOT / "examples" / "README.md"):
        found += [f"{readme.relative_to(ROOT)}: {p}" for p in problems(readme, build)]
    for p in found:
        print(p, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
