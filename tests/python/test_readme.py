"""The README's Python script, run as it stands against the simulated
instrument: it must work, and its picture is the README's
(docs/python-capture.png, written there when G0LAB_UPDATE_DOCS=1 is set, so
that a plain test run leaves the checkout as it found it)."""
import os
import re
import shutil
import subprocess
import sys

from conftest import REPO


def readme_script():
    text = (REPO / "README.md").read_text()
    section = text.split("## g0lab from Python", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_readme_script_makes_the_readme_picture(tmp_path):
    script = tmp_path / "capture.py"
    script.write_text(readme_script())
    env = dict(os.environ, MPLBACKEND="Agg")
    run = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    picture = tmp_path / "capture.png"
    assert picture.read_bytes().startswith(b"\x89PNG")
    if os.environ.get("G0LAB_UPDATE_DOCS") == "1":
        shutil.copyfile(picture, REPO / "docs" / "python-capture.png")
