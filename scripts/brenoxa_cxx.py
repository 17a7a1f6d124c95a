"""The C++ token scan that scripts/check-definitions and scripts/check-statics share.

A module (not a command): a source's text without comments, string contents and
the #if alternatives a plain build does not take (strip_source), its tokens with
their lines (tokens), and the few shapes both scans recognise (balanced groups,
attributes, class heads). It is a token scan, not a compiler.
"""
import re

CLASS_KEYS = {"class", "struct", "union", "enum"}

TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<str>""|'')
  | (?P<id>[A-Za-z_]\w*)
  | (?P<num>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<punct>::|->\*?|\.\.\.|<=>|[-+*/%&|^!=<>]=|&&|\|\||<<|>>|\+\+|--|.)
""", re.X | re.S)


def strip_source(text):
    """The text without comments, string and character contents, and preprocessor lines.

    Of each #if chain only the branch that a plain build is likely to take is
    kept (the first one, or the #else of an #if 0), so that alternatives do not
    unbalance the braces. Line breaks are kept for line numbers.
    """
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j) or " ")
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or
                                                                       text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            # A digit separator (1'000, 0xFF'FF) is no character literal; a
            # prefixed one (u'e', L'x') is.
            word = i
            while word > 0 and (text[word - 1].isalnum() or text[word - 1] == "_"):
                word -= 1
            if c == "'" and word < i and text[word].isdigit() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    lines = "".join(out).split("\n")
    kept = []
    stack = []  # per open #if: [this branch active, an earlier branch was taken]
    cont = False
    for line in lines:
        s = line.strip()
        directive = cont or s.startswith("#")
        cont = directive and s.endswith("\\")
        active = all(frame[0] for frame in stack)
        if directive and not s.startswith("#"):
            kept.append("")
            continue
        if directive:
            word = re.match(r"#\s*(\w*)\s*(.*)", s)
            name, arg = word.group(1), word.group(2)
            if name in ("if", "ifdef", "ifndef"):
                take = not (name == "if" and arg.strip() == "0")
                stack.append([take, take])
            elif name in ("elif", "else") and stack:
                frame = stack[-1]
                frame[0] = not frame[1] and (name == "else" or arg.strip() != "0")
                frame[1] = frame[1] or frame[0]
            elif name == "endif" and stack:
                stack.pop()
            kept.append("")
        else:
            kept.append(line if active else "")
    return "\n".join(kept)


def tokens(text):
    line = 1
    out = []
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        value = m.group()
        if kind == "ws":
            line += value.count("\n")
            continue
        out.append((value, line))
    return out


def skip_balanced(toks, i, open_, close):
    """The index after the group that opens at toks[i]."""
    depth = 0
    while i < len(toks):
        if toks[i][0] == open_:
            depth += 1
        elif toks[i][0] == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def skip_attributes(toks, i, end):
    while i < end:
        t = toks[i][0]
        if t == "[" and i + 1 < end and toks[i + 1][0] == "[":
            i = skip_balanced(toks, i, "[", "]")
        elif t in ("alignas", "__attribute__", "__declspec") and i + 1 < end and toks[i + 1][0] == "(":
            i = skip_balanced(toks, i + 1, "(", ")")
        else:
            return i
    return i


def is_identifier(t):
    return re.match(r"[A-Za-z_]\w*$", t) is not None


def class_name(stmt):
    """For the tokens before a `{`: (name, is a specialisation) when they open a class definition."""
    i = 0
    words = [t for t, _ in stmt]
    while i < len(words) and words[i] in ("typedef", "export"):
        i += 1
    i = skip_attributes(stmt, i, len(stmt))
    if i < len(words) and words[i] == "template":
        if i + 1 < len(words) and words[i + 1] == "<":
            i = skip_balanced(stmt, i + 1, "<", ">")
        else:
            i += 1
    i = skip_attributes(stmt, i, len(stmt))
    if i >= len(words) or words[i] not in CLASS_KEYS:
        return None
    key = words[i]
    i += 1
    if key == "enum" and i < len(words) and words[i] in ("class", "struct"):
        i += 1
    name = []
    while True:
        i = skip_attributes(stmt, i, len(stmt))
        if i >= len(words):
            break  # the body follows (no name: an unnamed class)
        t = words[i]
        if t in (":", "{") or t == "final":
            break
        if t == "<":
            return (" ".join(name), True)
        if t == "::":
            name.append("::")
            i += 1
            continue
        if is_identifier(t):
            if name and name[-1] != "::":
                name = []  # the word before was a macro (an export mark)
            name.append(t)
            i += 1
            continue
        return None  # e.g. `struct X* f() {`: a function
    # After the name: `final`, a base clause or an underlying type, then the body.
    return ("".join(name), False)
