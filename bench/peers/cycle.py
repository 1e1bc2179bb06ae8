#!/usr/bin/env python3
"""What a user might write instead of kbcycle: the same cycle in Python 3.

Moves the layout on every kb_layout line of CONFIG to the next name of LIST,
by the same rules (ASCII white space only), and writes CONFIG back in place.
    cycle.py CONFIG LIST
"""
import sys


def toggle(line, names):
    hash_at = line.find(b"#")
    code = line if hash_at < 0 else line[:hash_at]
    fields = code.split()
    if b"kb_layout" not in code or len(fields) < 2:
        return line
    current = fields[-1]
    if b"kb_layout" in current or current.startswith(b"="):
        return line
    try:
        following = names[(names.index(current) + 1) % len(names)]
    except ValueError:
        following = names[0]
    indent = len(line) - len(line.lstrip(b" \t"))
    out = b" " * indent + b" ".join(fields[:-1] + [following])
    if hash_at >= 0:
        comment = line[hash_at + 1 :]
        out += (b" #" if comment[:1] in (b" ", b"\t") else b" # ") + comment
    return out


def split_lines(text):
    lines = text.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    return [line[:-1] if line.endswith(b"\r") else line for line in lines]


def main():
    config, layout_list = sys.argv[1], sys.argv[2]
    with open(layout_list, "rb") as f:
        names = [name for name in (line.strip() for line in split_lines(f.read())) if name]
    if not names:
        print("no layout names in " + layout_list)
        sys.exit(1)
    with open(config, "rb") as f:
        lines = split_lines(f.read())
    out = [toggle(line, names) if b"kb_layout" in line else line for line in lines]
    with open(config, "wb") as f:
        f.write(b"".join(line + b"\n" for line in out))


if __name__ == "__main__":
    main()
