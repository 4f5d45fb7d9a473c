"""The README's Python session, run as a doctest on a log that `djnl demo`
writes, so the README cannot drift from the package. The start time is
the moment of recording: any UTC datetime matches it."""
import doctest
import re

from conftest import DJNL, SOURCE_DIR, run

UTC_DATETIME = re.compile(r"datetime\.datetime\([0-9, ]+tzinfo=datetime\.timezone\.utc\)")


class AnyStartTime(doctest.OutputChecker):
    def check_output(self, want, got, optionflags):
        norm = lambda text: UTC_DATETIME.sub("datetime.datetime(<start>)", text)
        return super().check_output(norm(want), norm(got), optionflags)


def sessions(text):
    """(line number, text) of each ```python block that holds a >>> session."""
    found = []
    for match in re.finditer(r"^```python\n(.*?)^```$", text, re.S | re.M):
        if ">>> " in match.group(1):
            found.append((text.count("\n", 0, match.start(1)), match.group(1)))
    return found


def test_the_readme_session_prints_what_the_readme_shows(tmp_path, monkeypatch):
    readme = SOURCE_DIR / "README.md"
    blocks = sessions(readme.read_text(encoding="utf-8"))
    assert blocks, "no Python session in the README"
    monkeypatch.chdir(tmp_path)
    run(DJNL, "demo", "demo.djnl")
    runner = doctest.DocTestRunner(checker=AnyStartTime())
    parser = doctest.DocTestParser()
    # Not print: while an example runs, doctest's own stdout takes it.
    report = []
    for lineno, block in blocks:
        test = parser.get_doctest(block, {}, "README.md", str(readme), lineno)
        runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)
