#!/usr/bin/env python3
"""Collects the message ids that the programs' code looks up, from the sources.

    message_ids.py SOURCE_ROOT

Prints one line per id and place: "catalogue|domain[,domain...]|id|file:line";
the id must be a message of one of the domains in that catalogue. Exit status 1,
with the places on standard error, when an id expression cannot be told.

Lookups are the calls of the message printer (printmsg, get_nls_string: the
printer's catalogue PM_CATALOGUE, domain PM_SOVAN_DOMAIN) and of the catalogue
reader (kmf_get_message, kmf_get_message_copy, get_message_default: the domain
pushed in that function, else one pushed in that file, else the printer's base
domain PM_QPX_DOMAIN; the catalogue opened in that folder, else the printer's).
Their id argument is followed back through string literals, ternaries,
concatenation with '+', variables and tables in the sources (their initialisers
and assignments, range-for loops), functions that return ids, and parameters of
functions that pass the id on (to every call of such a function).
"""
import os
import re
import sys

# The lookups; the id is their first argument.
PRINTER = {"printmsg", "get_nls_string"}
READER = {"kmf_get_message", "kmf_get_message_copy", "get_message_default"}
PRIMITIVES = PRINTER | READER
# Tests, benchmarks and fuzz targets look up ids of catalogues of their own.
SKIP_DIRS = {"test", "tests", "bench", "fuzz", ".git"}
# Words after which a name and a parenthesis are a call, not a declaration.
CALL_AFTER = {"return", "else", "do", "case", "throw"}
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "defined", "alignof",
            "decltype", "static_assert"}
ID = re.compile(r"^[A-Z][A-Z0-9]*(?:[_-][A-Z0-9]+)*$")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def strip_comments(text):
    """Blanks comments, keeping strings, characters and line breaks."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def skip_string(text, i):
    """Index after the string or character literal that starts at i."""
    q, j = text[i], i + 1
    while j < len(text) and text[j] != q:
        j += 2 if text[j] == "\\" else 1
    return j + 1


def scan(text, start=0):
    """(index, character, depth) of each character outside string literals, from
    start; an opening bracket has the depth inside it, a closing one outside."""
    depth, j = 0, start
    while j < len(text):
        c = text[j]
        if c in "\"'":
            j = skip_string(text, j)
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        yield j, c, depth
        j += 1


def matching(text, i):
    """Index of the bracket that closes the one at i."""
    for j, c, depth in scan(text, i):
        if c in ")]}" and depth == 0:
            return j
    return len(text) - 1


def split_top(text, sep):
    """Splits at top-level occurrences of the one-character separator."""
    parts, start = [], 0
    for j, c, depth in scan(text):
        if c != sep or depth != 0:
            continue
        if sep == "+" and "+" in (text[j + 1:j + 2], text[j - 1:j]):
            continue  # an increment
        parts.append(text[start:j])
        start = j + 1
    parts.append(text[start:])
    return [p.strip() for p in parts]


def ternary(text):
    """(condition, then, else) of a top-level ternary, or None."""
    q, nested = -1, 0
    for j, c, depth in scan(text):
        if depth != 0:
            continue
        if c == "?":
            if q < 0:
                q = j
            else:
                nested += 1
        elif c == ":" and q >= 0 and ":" not in (text[j + 1:j + 2], text[j - 1:j]):
            if nested == 0:
                return text[:q], text[q + 1:j], text[j + 1:]
            nested -= 1
    return None


class Function:
    def __init__(self, name, params, start, end, source):
        self.name, self.start, self.end, self.source = name, start, end, source
        self.params = []
        for p in split_top(params, ","):
            p = re.sub(r"=.*$", "", p).strip()
            m = re.search(r"([A-Za-z_]\w*)\s*(\[[^\]]*\])*$", p)
            self.params.append(m.group(1) if m else "")

    def body(self):
        return self.source.text[self.start:self.end]


class Source:
    def __init__(self, path, rel):
        self.rel = rel
        with open(path, encoding="utf-8", errors="replace") as f:
            self.text = strip_comments(f.read())
        self.functions = self.find_functions()

    def line(self, pos):
        return self.text.count("\n", 0, pos) + 1

    def find_functions(self):
        found, text, j = [], self.text, 0
        while j < len(text):
            c = text[j]
            if c in "\"'":
                j = skip_string(text, j)
                continue
            if c == "{":
                head = text[max(0, j - 400):j]
                m = re.search(r"([A-Za-z_]\w*)\s*(\((?:[^()]|\([^()]*\))*\))\s*"
                              r"(?:const|override|noexcept|final|\s|->\s*[\w:<>*& ]+)*$", head)
                end = matching(text, j)
                if m and m.group(1) not in KEYWORDS:
                    found.append(Function(m.group(1), m.group(2)[1:-1], j, end, self))
                    j = end + 1
                    continue
            j += 1
        return found

    def function_at(self, pos):
        for f in self.functions:
            if f.start <= pos <= f.end:
                return f
        return None

    def calls(self, name):
        """(position, arguments) of every call of the function."""
        for m in re.finditer(r"(?<![\w.>:])" + re.escape(name) + r"\s*\(", self.text):
            before = re.search(r"([\w*&>]*)\s*$", self.text[max(0, m.start() - 40):m.start()])
            word = before.group(1)
            if word and word not in CALL_AFTER and not re.search(r"[=(,?:!|&]$", word):
                continue  # a declaration or definition
            opening = m.end() - 1
            yield m.start(), split_top(self.text[opening + 1:matching(self.text, opening)], ",")


class Collector:
    def __init__(self, root):
        self.sources, self.errors, self.busy, self.memo = [], [], set(), {}
        for folder, dirs, files in os.walk(root):
            dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith(".") and
                             not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(folder, name)
                    self.sources.append(Source(path, os.path.relpath(path, root)))

    # Values of an expression: a set of strings (possibly empty), at a place.
    def values(self, expr, src, pos):
        key = (expr, src.rel, src.function_at(pos).start if src.function_at(pos) else -1)
        if key in self.memo:
            return self.memo[key]
        if key in self.busy:
            return set()
        self.busy.add(key)
        result = self.evaluate(expr.strip(), src, pos)
        self.busy.discard(key)
        self.memo[key] = result
        return result

    def evaluate(self, e, src, pos):
        e = re.sub(r"\.c_str\(\)$", "", e).strip()
        while e.startswith("(") and matching(e, 0) == len(e) - 1:
            e = e[1:-1].strip()
        t = ternary(e)
        if t:
            return self.values(t[1], src, pos) | self.values(t[2], src, pos)
        parts = split_top(e, "+")
        if len(parts) > 1:
            result = {""}
            for p in parts:
                result = {a + b for a in result for b in self.values(p, src, pos)}
            return result
        if e.startswith('"'):
            return {"".join(LITERAL.findall(e))}
        if e in ("nullptr", "NULL", "0"):
            return set()
        m = re.match(r"^(?:std::string|static_cast<[^>]*>)\s*\((.*)\)$", e, re.S)
        if m:
            return self.values(m.group(1), src, pos)
        e = e.lstrip("*&").strip()
        m = re.match(r"^(?:\w+::)*([A-Za-z_]\w*)\s*\(.*\)$", e, re.S)
        if m:
            return self.returns(m.group(1))
        m = re.match(r"^(?:\w+::)*([A-Za-z_]\w*)", e)
        if not m:
            return set()
        return self.name_values(m.group(1), src, pos)

    def returns(self, name):
        result = set()
        for s in self.sources:
            for f in s.functions:
                if f.name == name:
                    for m in re.finditer(r"\breturn\b([^;]*);", f.body()):
                        result |= self.values(m.group(1), s, f.start + m.start())
        return result

    def name_values(self, name, src, pos):
        """Values of a name: what the caller passes for a parameter, else its
        initialisers, assignments and range-for tables in the innermost scope
        (function, file, all sources) that has any."""
        fn = src.function_at(pos)
        if fn and name in fn.params:
            return self.forwarded(fn, fn.params.index(name))
        scopes = [(src, fn.start, fn.end)] if fn else []
        scopes += [(src, 0, len(src.text))]
        scopes += [(s, 0, len(s.text)) for s in self.sources if s is not src]
        assignment = re.compile(r"(?<![\w.>])" + re.escape(name) +
                                r"\s*((?:\[[^\]]*\]\s*)*)(?:(?<![=!<>])=(?!=)|(?=\{))")
        loop = re.compile(r"\bfor\s*\(([^;()]*?)\b" + re.escape(name) + r"\s*:\s*([^)]*)\)")
        for s, start, end in scopes:
            result = set()
            if s.text.find(name, start, end) < 0:
                continue
            for m in assignment.finditer(s.text, start, end):
                at = m.end()
                while s.text[at:at + 1].isspace():
                    at += 1
                if s.text[at:at + 1] == "{":
                    result |= self.initializer(s, at, bool(m.group(1)))
                    continue
                stop = at
                while stop < len(s.text) and s.text[stop] != ";":
                    stop = matching(s.text, stop) + 1 if s.text[stop] in "([{" else stop + 1
                result |= self.values(s.text[at:stop], s, at)
            for m in loop.finditer(s.text, start, end):
                result |= self.values(m.group(2), s, m.start())
            if result:
                return result
        return set()

    def initializer(self, src, at, array):
        """Ids in a brace initializer: of an array of strings every element, of a
        structure (or each structure of an array) the first member."""
        body = src.text[at + 1:matching(src.text, at)]
        elements = split_top(body, ",")
        groups = [e for e in elements if e.startswith("{")]
        if groups:
            result = set()
            for g in groups:
                start = at + 1 + body.find(g)
                result |= self.initializer(src, start, False)
            return result
        result = set()
        for e in (elements if array else elements[:1]):
            result |= {v for v in self.values(e, src, at) if ID.match(v)}
        return result

    def forwarded(self, fn, index):
        if fn.name in PRIMITIVES:
            return set()
        result = set()
        for s in self.sources:
            for pos, args in s.calls(fn.name):
                if index < len(args):
                    result |= self.values(args[index], s, pos)
        return result

    def printer(self, constant):
        """A constant of the printer's header (its catalogue and domains)."""
        for s in self.sources:
            if os.path.basename(s.rel) == "printmsg.h":
                found = sorted(self.name_values(constant, s, 0))
                if found:
                    return found[0]
        self.errors.append("printmsg.h: no %s" % constant)
        return constant

    def domains(self, src, pos, primitive):
        if primitive in PRINTER:
            return [self.printer("PM_SOVAN_DOMAIN")]
        fn = src.function_at(pos)
        for scope in ([fn.body()] if fn else []) + [src.text]:
            found = []
            for m in re.finditer(r"\bkmf_push_domain\s*\(([^()]*)\)", scope):
                found += sorted(self.values(m.group(1), src, pos))
            if found:
                return sorted(set(found))
        return [self.printer("PM_QPX_DOMAIN")]

    def catalogue(self, src, pos, primitive):
        if primitive in READER:
            folder = os.path.dirname(src.rel)
            for s in [src] + [x for x in self.sources if os.path.dirname(x.rel) == folder]:
                for m in re.finditer(r"\bkmf_open_file\s*\(([^,()]*),", s.text):
                    names = sorted(self.values(m.group(1), s, m.start()))
                    if names:
                        return names[0]
        return self.printer("PM_CATALOGUE")

    def collect(self):
        lines = set()
        # The printer's and the reader's own sources pass on the ids of their
        # callers: a lookup there with no id of its own is theirs.
        own = {s.rel for s in self.sources for f in s.functions if f.name in PRIMITIVES}
        for src in self.sources:
            for primitive in sorted(PRIMITIVES):
                for pos, args in src.calls(primitive):
                    if src.function_at(pos) is None:
                        continue
                    place = "%s:%d" % (src.rel, src.line(pos))
                    arg = args[0] if args else ""
                    ids = {i for i in self.values(arg, src, pos) if i}
                    bad = sorted(i for i in ids if not ID.match(i))
                    if not ids and src.rel in own:
                        continue
                    if not ids or bad:
                        self.errors.append("%s: cannot tell the message id of %s(%s)%s" % (
                            place, primitive, arg, " (" + ", ".join(bad) + ")" if bad else ""))
                        continue
                    domains = ",".join(self.domains(src, pos, primitive))
                    catalogue = self.catalogue(src, pos, primitive)
                    for i in sorted(ids):
                        lines.add("%s|%s|%s|%s" % (catalogue, domains, i, place))
        return sorted(lines)


def main():
    if len(sys.argv) != 2:
        print("usage: message_ids.py SOURCE_ROOT", file=sys.stderr)
        return 2
    collector = Collector(sys.argv[1])
    for line in collector.collect():
        print(line)
    for error in collector.errors:
        print(error, file=sys.stderr)
    return 1 if collector.errors else 0


if __name__ == "__main__":
    sys.exit(main())
