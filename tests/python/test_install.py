"""The package where users get it: installed by cmake --install beside the
library (no environment variable), and by pip from its folder, offline."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD_DIR, SOURCE_DIR

PROBE = "import qvdjnl, sys; print(qvdjnl.__file__); print(qvdjnl.library_path); print(qvdjnl.library_version())"


def python(code, **env):
    clean = {k: v for k, v in os.environ.items() if k not in ("QVDJNL_LIBRARY", "PYTHONPATH")}
    clean.update(env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=clean, timeout=120,
                          cwd="/")


def test_cmake_install_finds_its_library(tmp_path):
    prefix = tmp_path / "prefix"
    result = subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(prefix)], capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    libdir = next(p for p in prefix.iterdir() if p.name.startswith("lib"))
    site = libdir / "python3" / "dist-packages"
    result = python(PROBE, PYTHONPATH=str(site))
    assert result.returncode == 0, result.stderr
    package, library, version = result.stdout.split()
    assert package == str(site / "qvdjnl" / "__init__.py")
    assert library == str(libdir / "libQVDjnl.so")
    assert version == _project_version()


def test_checkout_finds_the_default_build(tmp_path):
    default = SOURCE_DIR / "build" / "linux" / "lib" / "libQVDjnl.so"
    if BUILD_DIR.resolve() != (SOURCE_DIR / "build" / "linux").resolve():
        pytest.skip("the suite runs on a build outside build/linux")
    result = python(PROBE, PYTHONPATH=str(SOURCE_DIR / "python"))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split()[1] == str(default)


def test_pip_installs_offline(tmp_path):
    # From a copy: a build leaves its build/ and egg-info folders beside the sources.
    source = tmp_path / "source"
    shutil.copytree(SOURCE_DIR / "python", source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    target = tmp_path / "site"
    result = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps",
                             "--no-index", "--target", str(target), str(source)],
                            capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert (target / "qvdjnl" / "dask.py").is_file()
    result = python(PROBE, PYTHONPATH=str(target), QVDJNL_LIBRARY=str(BUILD_DIR / "lib" / "libQVDjnl.so"))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split()[0] == str(target / "qvdjnl" / "__init__.py")


def _project_version():
    for line in (SOURCE_DIR / "CMakeLists.txt").read_text().splitlines():
        if line.startswith("project(QVDjnl VERSION "):
            return line.split()[2]
    raise AssertionError("no project version in CMakeLists.txt")


def test_package_version_is_the_projects():
    text = (SOURCE_DIR / "python" / "pyproject.toml").read_text()
    assert 'version = "%s"' % _project_version() in text
