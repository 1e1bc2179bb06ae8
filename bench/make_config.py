#!/usr/bin/env python3
"""Writes a desktop configuration of LINES lines to PATH for the benchmarks.

The file opens like a real one: comments, an input section with the one
kb_layout line, other settings. The rest repeats ordinary settings, comments
and blank lines, none of which holds the key, so every size has exactly one
target line. The output depends only on LINES.
"""
import sys

HEAD = """\
# Desktop configuration. The desktop reloads this file when it changes.
# Generated for the kbcycle benchmarks.

monitor = ,preferred,auto,1
exec-once = status-bar & notification-daemon

input {
    kb_layout = us # switched by kbcycle
    kb_variant =
    kb_options = grp:alt_shift_toggle
    follow_mouse = 1
    repeat_rate = 25
    repeat_delay = 600
    sensitivity = 0 # -1.0 to 1.0, 0 means no modification

    touchpad {
        natural_scroll = true
    }
}
"""

# {n} numbers the repeats so that the lines are not all alike.
BODY = """\
general {n} {{
    gaps_in = 5 # inner gap between windows, in pixels
    gaps_out = 20 # outer gap to the screen edge
    border_size = 2
    active_border = rgba(33ccffee) rgba(00ff99ee) 45deg
    inactive_border = rgba(595959aa)
    layout = dwindle # tiling scheme for new windows
}}

# Workspace {n}: terminal, editor and browser on the main screen
bind = SUPER, {d}, workspace, {n} # switch to workspace {n}
bind = SUPER SHIFT, {d}, movetoworkspace, {n} # move the window there
windowrule = float, title:^(Volume Control {n})$
env = CURSOR_SIZE,24
"""


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_config.py LINES PATH")
    wanted = int(sys.argv[1])
    lines = HEAD.splitlines()
    n = 0
    while len(lines) < wanted:
        n += 1
        lines.extend(BODY.format(n=n, d=n % 10).splitlines())
    with open(sys.argv[2], "w", encoding="utf-8", newline="\n") as out:
        out.write("\n".join(lines[:wanted]) + "\n")


if __name__ == "__main__":
    main()
