#!/usr/bin/env python3
"""Checks that no function of the product is longer than a limit (80 lines).

A function's length is the number of lines from its body's opening brace to its
closing brace, both counted; lambdas and local classes count inside the function
that holds them. The product is what lies under app/, platform/, imaging/ and tiff/
(tests, benchmarks and fuzz targets are not checked).

Usage: check-function-length.py SOURCE_DIR [--max LINES] [--top N]
  --max LINES  the limit (80)
  --top N      also prints the N longest functions, longest first

Each function over the limit is named as FILE:LINE: NAME is N lines, and the
check then fails. The sources are read as tokens: comments, string and character
literals (raw ones too) and preprocessor lines are skipped, so a brace in any of
them counts for nothing. A file whose braces do not balance fails the check too,
since its functions could not be measured.
"""

import argparse
import os
import re
import sys

FOLDERS = ("app", "platform", "imaging", "tiff")
SUFFIXES = (".cpp", ".cc", ".h", ".hpp", ".h.in", ".cpp.in")

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
NUMBER = re.compile(r"\.?[0-9](?:[eEpP][+-]|'[0-9A-Za-z_]|[0-9A-Za-z_.])*")
RAW_PREFIXES = ("R", "u8R", "uR", "UR", "LR")

# Words before a parenthesised list that is not a parameter list.
NOT_A_NAME = {
    "alignas", "alignof", "decltype", "noexcept", "requires", "sizeof", "static_assert", "throw",
    "__attribute__", "__declspec", "if", "for", "while", "switch", "return",
}
CLASS_KEYS = {"class", "struct", "union"}
ACCESS_WORDS = {"public", "protected", "private", "signals", "slots", "Q_SIGNALS", "Q_SLOTS"}


class Token:
    __slots__ = ("text", "line")

    def __init__(self, text, line):
        self.text = text
        self.line = line


class ParseError(Exception):
    pass


def tokenize(text):
    """The tokens of a C++ source, without comments, literals' contents and
    preprocessor lines: identifiers, numbers, '::', '->' and single characters;
    a string or character literal becomes one token '"'."""
    tokens = []
    i, line, n = 0, 1, len(text)
    line_start = True  # only blanks since the last line break
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "\\" and text.startswith("\n", i + 1):  # a line continued outside a directive
            line += 1
            i += 2
            continue
        if line_start and c == "#":
            # A preprocessor directive, continued by backslashes; comments inside it end it
            # no later than they would end the line.
            while i < n and text[i] != "\n":
                if text.startswith("\\\n", i):
                    line += 1
                    i += 2
                elif text.startswith("/*", i):
                    end = text.find("*/", i + 2)
                    if end < 0:
                        raise ParseError("a comment that never ends, from line %d" % line)
                    line += text.count("\n", i, end)
                    i = end + 2
                elif text.startswith("//", i):
                    while i < n and text[i] != "\n":
                        i += 1
                else:
                    i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                if text.startswith("\\\n", i):
                    line += 1
                    i += 1
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            if end < 0:
                raise ParseError("a comment that never ends, from line %d" % line)
            line += text.count("\n", i, end)
            i = end + 2
            continue
        m = IDENTIFIER.match(text, i)
        if m:
            word = m.group(0)
            i = m.end()
            if word in RAW_PREFIXES and text.startswith('"', i):
                i, line = skip_raw_string(text, i, line)
                tokens.append(Token('"', line))
            elif i < n and text[i] in "\"'" and word in ("u8", "u", "U", "L"):
                pass  # the literal that follows is one token by itself
            else:
                tokens.append(Token(word, line))
            continue
        m = NUMBER.match(text, i)
        if m and (c.isdigit() or c == "."):
            tokens.append(Token(m.group(0), line))
            i = m.end()
            continue
        if c in "\"'":
            start_line = line
            i += 1
            while i < n and text[i] != c:
                if text[i] == "\\":
                    i += 1
                if i < n and text[i] == "\n":
                    if c == "'" or not text.startswith("\\\n", i - 1):
                        raise ParseError("a literal that never ends, from line %d" % start_line)
                    line += 1
                i += 1
            if i >= n:
                raise ParseError("a literal that never ends, from line %d" % start_line)
            i += 1
            tokens.append(Token('"', start_line))
            continue
        if text.startswith("::", i) or text.startswith("->", i):
            tokens.append(Token(text[i:i + 2], line))
            i += 2
            continue
        tokens.append(Token(c, line))
        i += 1
    return tokens


def skip_raw_string(text, i, line):
    """From the quote of a raw string literal to just past its end."""
    open_paren = text.find("(", i + 1)
    if open_paren < 0:
        raise ParseError("a raw string without its parenthesis, line %d" % line)
    closing = ")" + text[i + 1:open_paren] + '"'
    end = text.find(closing, open_paren + 1)
    if end < 0:
        raise ParseError("a raw string that never ends, from line %d" % line)
    line += text.count("\n", i, end)
    return end + len(closing), line


def top_level_groups(head):
    """The parenthesised groups at the outer level of a declaration's tokens, as
    (index of '(', index of ')'), with None for a group not yet closed."""
    groups, depth, start = [], 0, None
    for k, token in enumerate(head):
        if token.text == "(":
            if depth == 0:
                start = k
            depth += 1
        elif token.text == ")" and depth > 0:
            depth -= 1
            if depth == 0:
                groups.append((start, k))
    if depth > 0:
        groups.append((start, None))
    return groups


def strip_template_heads(head):
    """The declaration without its leading template<...> and [[attributes]]."""
    k = 0
    while k < len(head):
        if head[k].text == "template" and k + 1 < len(head) and head[k + 1].text == "<":
            depth, k = 0, k + 1
            while k < len(head):
                depth += {"<": 1, ">": -1}.get(head[k].text, 0)
                k += 1
                if depth == 0:
                    break
        elif head[k].text == "[" and k + 1 < len(head) and head[k + 1].text == "[":
            while k < len(head) and not (head[k].text == "]" and k > 0 and head[k - 1].text == "]"):
                k += 1
            k += 1
        else:
            break
    return head[k:]


def function_name(head, groups):
    """The name before a function's parameter list: the last outer group, before
    any trailing return type, that a name (or an operator) opens."""
    arrow = next((k for k, t in enumerate(head) if t.text == "->"), len(head))
    end = None
    for start, _ in groups:
        if start == 0 or start >= arrow:
            continue
        before = head[start - 1].text
        if IDENTIFIER.fullmatch(before):
            if before not in NOT_A_NAME:
                end = start - 1
        elif any(head[k].text == "operator" for k in range(max(0, start - 4), start - 1)):
            end = start - 1  # operator=, operator(), operator<< ...
    if end is None:
        return "?"
    first = next((k for k in range(end, max(-1, end - 4), -1) if head[k].text == "operator"), end)
    if first >= 1 and head[first - 1].text == "~":
        first -= 1
    while first >= 2 and head[first - 1].text == "::" and IDENTIFIER.fullmatch(head[first - 2].text):
        first -= 2
    name = ""
    for k in range(first, end + 1):
        if name and IDENTIFIER.fullmatch(head[k].text) and IDENTIFIER.fullmatch(head[k - 1].text):
            name += " "
        name += head[k].text
    return name


def outer_marks(decl):
    """Of a declaration's outer level (outside parentheses and brackets): whether
    it has an '=' (an initializer), where its class keys and its ':' stand."""
    depth, equals, keys, colons = 0, False, [], []
    for k, token in enumerate(decl):
        text = token.text
        if text in "([":
            depth += 1
        elif text in ")]":
            depth -= 1
        elif depth == 0:
            if text == "=" and not (k > 0 and decl[k - 1].text == "operator"):
                equals = True
            elif text in CLASS_KEYS:
                keys.append(k)
            elif text == ":":
                colons.append(k)
    return equals, keys, colons


def classify(head):
    """What an opening brace at namespace or class level opens: a namespace, a
    class, a function's body, a brace inside the declaration still being read
    (an initializer within parentheses, or a member's in a constructor's
    initializer list), or anything else (an initializer or an enumeration)."""
    words = [t.text for t in head]
    if "namespace" in words[:3] or words == ["extern", '"']:
        return "namespace", None
    decl = strip_template_heads(head)
    groups = top_level_groups(decl)
    if groups and groups[-1][1] is None:
        return "inner", None  # f(Options{...}), or a default argument {}
    # alignas(4), __attribute__((...)) and the like are no parameter lists.
    groups = [g for g in groups if g[0] == 0 or decl[g[0] - 1].text not in NOT_A_NAME]
    equals, keys, colons = outer_marks(decl)
    first = decl[0].text if decl else ""
    if first in ("typedef", "friend") and len(decl) > 1:
        first = decl[1].text
    if first == "enum":
        return "other", None
    if keys:
        # A class: no parameter list after its key, but for what its bases hold.
        key = keys[-1]
        base = next((c for c in colons if c > key), len(decl))
        if not any(key < start < base for start, _ in groups):
            return "class", None
    if equals or not groups:
        return "other", None
    # A constructor's initializer list: the ':' after the parameter list.
    init = next((c for c in colons if c > groups[0][1]), None)
    if init is not None and (IDENTIFIER.fullmatch(decl[-1].text) or decl[-1].text == ">"):
        return "inner", None  # a member's brace initializer: m_value{...}
    params = [g for g in groups if init is None or g[0] < init]
    return "function", function_name(decl, params)


def measure(path, text):
    """The functions of a source as (name, line of the opening brace, lines)."""
    tokens = tokenize(text)
    stack = [("namespace", None, 0)]  # (kind, name, line of the opening brace)
    head, found = [], []
    for token in tokens:
        kind = stack[-1][0]
        text_ = token.text
        if kind in ("function", "block", "other"):
            if text_ == "{":
                stack.append(("block", None, token.line))
            elif text_ == "}":
                closed = stack.pop()
                if closed[0] == "function":
                    found.append((closed[1], closed[2], token.line - closed[2] + 1))
                if closed[0] in ("function", "other"):
                    head = []
            continue
        if kind == "inner":
            if text_ == "{":
                stack.append(("inner", None, token.line))
            elif text_ == "}":
                stack.pop()
            head.append(token)
            continue
        # Namespace or class level.
        if text_ == "{":
            what, name = classify(head)
            stack.append((what, name, token.line))
            if what == "inner":
                head.append(token)
            else:
                head = []
        elif text_ == "}":
            if len(stack) == 1:
                raise ParseError("a closing brace without its opening one, line %d" % token.line)
            stack.pop()
            head = []
        elif text_ == ";":
            head = []
        elif text_ == ":" and kind == "class" and head and head[-1].text in ACCESS_WORDS:
            head = []
        else:
            head.append(token)
    if len(stack) != 1:
        raise ParseError("an opening brace without its closing one, line %d" % stack[-1][2])
    return found


def product_sources(root):
    for folder in FOLDERS:
        for directory, subdirectories, files in os.walk(os.path.join(root, folder)):
            subdirectories.sort()
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    yield os.path.join(directory, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source_dir")
    parser.add_argument("--max", type=int, default=80)
    parser.add_argument("--top", type=int, default=0)
    args = parser.parse_args()

    functions, failures = [], 0
    for path in product_sources(args.source_dir):
        relative = os.path.relpath(path, args.source_dir)
        try:
            with open(path, encoding="utf-8", errors="surrogateescape") as source:
                measured = measure(relative, source.read())
        except ParseError as error:
            print("FAIL: %s cannot be measured: %s" % (relative, error), file=sys.stderr)
            failures += 1
            continue
        functions += [(lines, relative, line, name) for name, line, lines in measured]
    functions.sort(key=lambda f: (-f[0], f[1], f[2]))

    for lines, relative, line, name in functions:
        if lines > args.max:
            print("FAIL: %s:%d: %s is %d lines, more than %d" % (relative, line, name, lines, args.max),
                  file=sys.stderr)
            failures += 1
    if args.top > 0:
        print("The %d longest of %d product functions (lines from brace to brace):" % (
            min(args.top, len(functions)), len(functions)))
        for lines, relative, line, name in functions[:args.top]:
            print("%5d  %s  %s:%d" % (lines, name, relative, line))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
