"""The Python sessions of the documents, run as doctests on a log that
`djnl demo` writes, so no document can drift from the package. The start time is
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


# The package's manual holds the session; the other documents may gain one.
DOCUMENTS = ["python/README.md", "README.md", "docs/djnl.md", "docs/format.md", "docs/view.md", "docs/building.md", "bench/README.md"]


def test_every_session_of_the_documents_prints_what_they_show(tmp_path, monkeypatch):
    found = [(name, SOURCE_DIR / name) for name in DOCUMENTS]
    found = [(name, path, sessions(path.read_text(encoding="utf-8"))) for name, path in found]
    assert found[0][2], "no Python session in python/README.md"
    monkeypatch.chdir(tmp_path)
    run(DJNL, "demo", "demo.djnl")
    runner = doctest.DocTestRunner(checker=AnyStartTime())
    parser = doctest.DocTestParser()
    # Not print: while an example runs, doctest's own stdout takes it.
    report = []
    for name, path, blocks in found:
        for lineno, block in blocks:
            test = parser.get_doctest(block, {}, name, str(path), lineno)
            runner.run(test, out=report.append)
    assert runner.failures == 0, "".join(report)
