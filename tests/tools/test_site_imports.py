"""The test site's modules import one another one way only, and every name stays importable from
the module the rest of the package, the tests and the launcher take it from."""

from __future__ import annotations

import ast
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
PACKAGE = ROOT / "tools" / "dedecms_site"


def package_imports(package: Path) -> dict[str, set[str]]:
    """Module -> the package's modules it imports anywhere in its text (inside functions and
    `if TYPE_CHECKING:` too, since a circle there still ties the modules together)."""
    modules = {p.stem for p in package.glob("*.py")}
    graph: dict[str, set[str]] = {}
    for path in sorted(package.glob("*.py")):
        found: set[str] = set()
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"), str(path))):
            if isinstance(node, ast.ImportFrom):
                if node.level == 1:
                    names = [a.name for a in node.names] if node.module is None else [node.module]
                elif node.level == 0 and node.module and node.module.split(".")[0] == package.name:
                    parts = node.module.split(".")
                    names = [a.name for a in node.names] if len(parts) == 1 else [parts[1]]
                else:
                    continue
            elif isinstance(node, ast.Import):
                names = [a.name.split(".")[1] for a in node.names
                         if a.name.startswith(package.name + ".")]
            else:
                continue
            found.update(n.split(".")[0] for n in names if n.split(".")[0] in modules)
        found.discard(path.stem)
        graph[path.stem] = found
    return graph


def find_circle(graph: dict[str, set[str]]) -> list[str] | None:
    """One import circle (first module repeated at the end), or None."""
    state: dict[str, int] = {}  # 1: on the current path, 2: done
    path: list[str] = []

    def visit(mod: str) -> list[str] | None:
        state[mod] = 1
        path.append(mod)
        for dep in sorted(graph.get(mod, ())):
            if state.get(dep) == 1:
                return path[path.index(dep):] + [dep]
            if dep not in state:
                circle = visit(dep)
                if circle:
                    return circle
        path.pop()
        state[mod] = 2
        return None

    for mod in sorted(graph):
        if mod not in state:
            circle = visit(mod)
            if circle:
                return circle
    return None


class ImportCircleTest(unittest.TestCase):
    def test_the_check_sees_circles_of_every_kind(self):
        cases = [
            # (files of a small package, expected circle or None)
            ({"a": "from .b import x\n", "b": "x = 1\n"}, None),
            ({"a": "from .b import x\n", "b": "from .a import y\nx = 1\n"}, ["a", "b", "a"]),
            ({"a": "from . import b\n", "b": "from .c import z\n",
              "c": "from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    from .a import A\n"},
             ["a", "b", "c", "a"]),
            ({"a": "def f():\n    from .b import x\n", "b": "import pkg.a\n"}, ["a", "b", "a"]),
            ({"a": "from pkg import b\n", "b": "from pkg.a import q\n"}, ["a", "b", "a"]),
            ({"a": "import json\nfrom .b import x\n", "b": "from json import dumps\n"}, None),
        ]
        for files, expected in cases:
            with tempfile.TemporaryDirectory() as tmp:
                pkg = Path(tmp) / "pkg"
                pkg.mkdir()
                for name, text in files.items():
                    (pkg / f"{name}.py").write_text(text)
                self.assertEqual(find_circle(package_imports(pkg)), expected, files)

    def test_no_module_of_the_site_imports_one_that_imports_it_back(self):
        graph = package_imports(PACKAGE)
        self.assertIn("forms", graph["site"])  # the scan reads the package's real imports
        self.assertIsNone(find_circle(graph), graph)


class NamesStayWhereTheyWereTest(unittest.TestCase):
    def test_moved_names_are_the_same_objects_where_they_were(self):
        sys.path.insert(0, str(PACKAGE.parent))
        try:
            import importlib
            cases = {
                "response": ("pages", ["Response", "content_type_line", "CHARSETS", "PAGE_CHARSET"]),
                "request": ("forms", ["php_urldecode", "parse_form_pairs", "parse_php_form",
                                      "parse_php_cookies", "_PhpRequest", "_guard", "_bytes_json",
                                      "_php_json", "_redact_field", "REQUEST_GUARD_RE"]),
                "session_state": ("sessions", ["Session", "SessionLocks"]),
            }
            for home, (old, names) in cases.items():
                home_mod = importlib.import_module(f"dedecms_site.{home}")
                old_mod = importlib.import_module(f"dedecms_site.{old}")
                for name in names:
                    with self.subTest(name=name):
                        self.assertIs(getattr(old_mod, name), getattr(home_mod, name))
        finally:
            sys.path.remove(str(PACKAGE.parent))


if __name__ == "__main__":
    unittest.main()
