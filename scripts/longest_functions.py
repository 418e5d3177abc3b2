#!/usr/bin/env python3
"""Lists the longest C++ functions of a tree.

    python3 scripts/longest_functions.py [ROOT] [--most N] [--exclude DIR ...]

Reads every .cpp, .cc, .h and .hpp file below ROOT (default: the repository),
leaving out build folders and those named with --exclude, and prints the N
longest function bodies (default 10), longest first:

    lines  path:line  name

A function's length counts its lines from the one that names it to its closing
brace. The reading is a heuristic over braces, not a compiler: comments and
literals are blanked first; a brace opens a function when it follows a
parameter list at namespace or class level (member initialiser lists, const,
noexcept, override and trailing return types allowed); lambdas and local
classes count as part of the function they stand in. Test macros are named
with their arguments ("TEST_F(Suite, Name)").
"""
import argparse
import os
import re
import sys

ENDINGS = (".cpp", ".cc", ".h", ".hpp")
SKIPPED = {"build", ".git"}
CONTAINER = re.compile(r"\b(namespace|class|struct|union|enum)\b|\bextern\s*\"[^\"]*\"\s*$")
CONTROL = re.compile(r"^\s*(if|for|while|switch|catch|do|else|return)\b")
TEST_MACRO = re.compile(r"^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)$")


def in_number(text, i):
    """Whether position i follows the digits of a number literal (0x1F'FF)."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] == "'"):
        j -= 1
    return j < i and text[j].isdigit() and i + 1 < len(text) and text[i + 1].isalnum()


def blank_comments_and_literals(text):
    """The text with comments, string and character literals replaced by blanks
    (line breaks kept, so that line numbers stay)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            delimiter_end = text.find("(", i + 2)
            delimiter = text[i + 2:delimiter_end]
            j = text.find(")" + delimiter + '"', delimiter_end)
            j = n if j < 0 else j + len(delimiter) + 2
            out.append('""' + "".join(ch if ch == "\n" else " " for ch in text[i + 2:j]))
            i = j
        elif c in "\"'":
            if c == "'" and in_number(text, i):
                out.append(c)  # a digit separator: 1'000'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def function_name(head):
    """The name before the first top-level parameter list of a head, or None."""
    depth = 0
    for i, c in enumerate(head):
        if c == "<":
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif c == "(" and depth == 0:
            match = re.search(r"(~?[A-Za-z_][\w:]*(?:operator\s*\S+?)?|operator\s*\S+)\s*$", head[:i])
            if not match:
                return None
            name = match.group(1).strip()
            if TEST_MACRO.match(name):
                close = head.find(")", i)
                return name + head[i:close + 1] if close > 0 else name
            return name
    return None


def without_template_clauses(head):
    """The head without its "template <...>" clauses."""
    out, i = [], 0
    for match in re.finditer(r"\btemplate\s*<", head):
        if match.start() < i:
            continue
        out.append(head[i:match.start()])
        depth, j = 0, match.end() - 1
        while j < len(head):
            depth += {"<": 1, ">": -1}.get(head[j], 0)
            j += 1
            if depth == 0:
                break
        i = j
    out.append(head[i:])
    return "".join(out)


def is_container_head(head):
    """namespace, class, struct, union, enum or extern "C", before any parameter list."""
    text = without_template_clauses(head)
    match = CONTAINER.search(text)
    return bool(match) and "(" not in text[:match.start()]


def is_function_head(head):
    text = head.strip()
    if not text or ")" not in text or CONTROL.match(text):
        return False
    if text.endswith("=") or text.endswith(",") or text.startswith("="):
        return False
    return function_name(text) is not None


def logical_line_end(text, i):
    """The end of the line at i, continuation lines (ending in a backslash) included."""
    while True:
        end = text.find("\n", i)
        if end < 0:
            return len(text)
        if not text[:end].rstrip(" \t\r").endswith("\\"):
            return end
        i = end + 1


def functions(path):
    """(name, first line, lines) of each function defined in a file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = blank_comments_and_literals(f.read())
    found = []
    stack = []  # ("scope" for namespaces and classes, "function" or "other", first line, name)
    head_start = 0
    line = 1
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\n":
            line += 1
        elif c == "#" and text[head_start:i].strip() == "":
            # A preprocessor line (a macro with its continuations) is part of no head.
            end = logical_line_end(text, i)
            line += text.count("\n", i, end)
            i = head_start = end
            continue
        elif c == "{":
            head = text[head_start:i]
            if stack and stack[-1][0] != "scope":
                stack.append(("other", line, None))
            elif is_container_head(head):
                stack.append(("scope", line, None))
            elif is_function_head(head):
                name = function_name(head.strip())
                offset = head.find(name.split("(")[0])
                first = line - head[offset:].count("\n")
                stack.append(("function", first, " ".join(name.split())))
            else:
                stack.append(("other", line, None))
            head_start = i + 1
        elif c == "}":
            if stack:
                kind, first, name = stack.pop()
                if kind == "function":
                    found.append((name, first, line - first + 1))
            head_start = i + 1
        elif c == ";" or (c == ":" and text[i - 1:i + 1] != "::" and text[i:i + 2] != "::" and
                          re.search(r"\b(public|private|protected)\s*$", text[head_start:i])):
            head_start = i + 1
        i += 1
    return found


def main():
    parser = argparse.ArgumentParser(description="The longest C++ functions of a tree.")
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--most", type=int, default=10)
    parser.add_argument("--exclude", nargs="*", default=[], help="folders (relative to ROOT) to leave out")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    excluded = {os.path.normpath(e) for e in args.exclude}
    rows = []
    for folder, dirs, names in os.walk(root):
        relative_folder = os.path.relpath(folder, root)
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED and
                         os.path.normpath(os.path.join(relative_folder, d)) not in excluded)
        for name in sorted(names):
            if name.endswith(ENDINGS):
                path = os.path.join(folder, name)
                for function, first, lines in functions(path):
                    rows.append((lines, os.path.relpath(path, root), first, function))
    rows.sort(key=lambda r: (-r[0], r[1], r[2]))
    for lines, path, first, function in rows[:args.most]:
        print(f"{lines:5}  {path}:{first}  {function}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
