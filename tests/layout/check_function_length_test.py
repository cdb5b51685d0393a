#!/usr/bin/env python3
"""Tests of check-function-length.py: what it takes for a function, and how it counts."""

import os
import subprocess
import sys
import tempfile
import types
import unittest

sys.dont_write_bytecode = True  # nothing is left in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check-function-length.py")
# The checker's name has dashes, so it is loaded as a module by hand.
checker = types.ModuleType("check_function_length")
checker.__file__ = CHECKER
with open(CHECKER, encoding="utf-8") as source:
    exec(compile(source.read(), CHECKER, "exec"), checker.__dict__)


def body(lines):
    """A function body of exactly that many lines, braces included."""
    return "{\n" + "    ++n;\n" * (lines - 2) + "}\n"


# (what the case shows, source, the functions found as (name, lines))
CASES = [
    ("braces in comments, strings, characters, raw strings and directives count for nothing",
     'int f()\n{\n    // }\n    /* { */ const char* s = "}{"; char c = \'{\';\n'
     '    const char* r = R"x(})\n}{)x";\n#define OPEN {\n    return 0;\n}\n',
     [("f", 8)]),
    ("a lambda and a local class count inside their function",
     "void g()\n{\n    auto l = [] {\n        return 1;\n    };\n    struct S {\n        ~S() {}\n    } s;\n}\n",
     [("g", 8)]),
    ("namespaces, classes and their inline members; initializers and enumerations are no functions",
     "namespace a {\nconstexpr int t[] = {1, 2};\nenum class E : int { X, Y };\n"
     "struct alignas(4) B : Base {\n    int get() const { return v; }\n    bool operator()(int) const\n"
     "    {\n        return true;\n    }\n    int v{3};\n};\n}  // namespace a\n",
     [("get", 1), ("operator()", 3)]),
    ("a constructor's initializer list with braces, a default argument and a trailing return type",
     "A::A(Opts o = {}) : m_a{1}, m_b(2), m_c{Opts{}}\n{\n    run();\n}\n"
     "auto A::size() const -> std::size_t\n{\n    return 0;\n}\n"
     'extern "C" void onSignal(int)\n{\n}\n',
     [("A::A", 3), ("A::size", 3), ("onSignal", 2)]),
    ("templates, destructors, conversion operators and digit separators",
     "template <typename T, int N = (1 > 0)>\nT h(T v)\n{\n    return v + 1'000;\n}\n"
     "X::~X()\n{\n}\nX::operator bool() const noexcept\n{\n    return true;\n}\n",
     [("h", 3), ("X::~X", 2), ("X::operator bool", 3)]),
]


class Measure(unittest.TestCase):
    def test_cases(self):
        for what, source, expected in CASES:
            with self.subTest(what):
                found = [(name, lines) for name, _, lines in checker.measure("case.cpp", source)]
                self.assertEqual(sorted(found), sorted(expected))

    def test_a_file_whose_braces_do_not_balance_cannot_be_measured(self):
        for source in ("void f()\n{\n", "}\n", 'void f()\n{\n    const char* s = "\n}\n'):
            with self.subTest(source):
                with self.assertRaises(checker.ParseError):
                    checker.measure("case.cpp", source)


class Check(unittest.TestCase):
    def run_checker(self, files, *arguments):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                    out.write(text)
            return subprocess.run([sys.executable, CHECKER, root, *arguments], capture_output=True, text=True)

    def test_only_product_functions_over_the_limit_fail_each_named(self):
        result = self.run_checker({
            "tiff/a.cpp": "void at()\n" + body(80) + "void over()\n" + body(81),
            "app/core/b.h": "struct B {\n    void far()\n" + body(90) + "};\n",
            "tests/t.cpp": "void test()\n" + body(200),
            "bench/b.cpp": "void bench()\n" + body(200),
        }, "--top", "3")
        self.assertEqual(result.returncode, 1, result.stderr)
        failures = result.stderr.splitlines()
        self.assertEqual(failures, [
            "FAIL: app/core/b.h:3: far is 90 lines, more than 80",
            "FAIL: tiff/a.cpp:83: over is 81 lines, more than 80",
        ])
        top = [line.split() for line in result.stdout.splitlines()[1:]]
        self.assertEqual([(t[0], t[1]) for t in top], [("90", "far"), ("81", "over"), ("80", "at")])

    def test_a_tree_within_the_limit_passes(self):
        result = self.run_checker({"platform/p.cpp": "void at()\n" + body(80), "imaging/i.h": "int g();\n"})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")


if __name__ == "__main__":
    unittest.main()
