"""The snippets of the user's guide that are marked to run (an HTML comment "snippet: KIND" before
the code block) run as they stand: alone, against a virtual camera, with a connected camera's
feature array, or with a simulated USB3 Vision camera."""

import glob
import os
import re
import subprocess
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))

MARK = re.compile(r"<!-- snippet: (\w+)(?: ([\d.]+))? -->\n```python\n(.*?)```", re.S)
# What runs before a snippet of each kind.
PRELUDES = {
    "plain": "",
    "camera": "import kelo_python as kelo\n",
    "features": ("import kelo_python as kelo\n"
                 "result, device = kelo.TqDevice.CreateAndConnect(%r)\n"
                 "assert result.IsOK(), result.GetDescription()\n"
                 "features = device.GetParameters()\n"),
    "u3v": "",
}


def snippets():
    found = []
    for path in sorted(glob.glob(os.path.join(ROOT, "docs", "*.md"))):
        text = open(path).read()
        for n, match in enumerate(MARK.finditer(text)):
            kind, address, code = match.groups()
            found.append(pytest.param(kind, address, code, id="%s-%d" % (os.path.basename(path), n)))
    return found


def test_the_guide_marks_snippets():
    kinds = {p.values[0] for p in snippets()}
    assert kinds == set(PRELUDES), kinds


@pytest.mark.parametrize("kind, address, code", snippets())
def test_snippet_runs(procs, tmp_path, kind, address, code):
    if address:
        procs.camera(address)
    prelude = PRELUDES[kind] % address if "%r" in PRELUDES[kind] else PRELUDES[kind]
    env = dict(os.environ)
    if kind == "u3v":
        env["KELO_SIM_DEVICES"] = "u3v:1"
    script = tmp_path / "snippet.py"           # run as a user's script: __file__ and all
    script.write_text(prelude + code)
    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120, env=env,
                         cwd=str(tmp_path))
    assert out.returncode == 0, prelude + code + "\n" + out.stdout + out.stderr


def _anchors(path):
    """The anchors of a markdown file's headings, as links name them."""
    names = set()
    for line in open(path):
        if line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            names.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return names


def test_links_of_the_guide_lead_somewhere():
    broken = []
    for path in sorted(glob.glob(os.path.join(ROOT, "docs", "*.md"))) + [os.path.join(ROOT, "README.md")]:
        for target in re.findall(r"\]\(([^)\s]+)\)", open(path).read()):
            if re.match(r"\w+:", target):
                continue
            file_part, _, anchor = target.partition("#")
            full = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(full) or (anchor and anchor not in _anchors(full)):
                broken.append("%s: %s" % (os.path.relpath(path, ROOT), target))
    assert not broken, broken
