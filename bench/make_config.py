#!/usr/bin/env python3
"""Writes a desktop configuration of LINES lines to PATH for the benchmarks.

    make_config.py LINES PATH [--bytes SIZE]
    make_config.py --chain DEFINITIONS PATH

The file opens like a real one: comments, an input section with the one
kb_layout line, other settings. The rest repeats ordinary settings, comments
and blank lines, none of which holds the key, so every size has exactly one
target line. The output depends only on LINES and on the format.

A PATH whose name ends in .lua gets the desktop's Lua form instead, as the
program itself chooses: an input table whose kb_layout field holds "us" and
one device call that sets it to "us" too, then blocks of ordinary Lua (locals,
functions with if and for, tables, calls, comments, now and then a long
comment or a long string), none of which holds the key. Every size from the
head's 27 lines up is a whole chunk that Lua loads, with exactly those two
settings. Its lines are about as long as the line format's (1 to 2 % more
bytes at one size), so that the two formats compare at one number of lines.

With --bytes, comment lines (and blank ones, for the last few bytes) are
added at the end until the file is exactly SIZE bytes, so that a config of
either format can be made the size of the other.

With --chain, the file is a chain of DEFINITIONS variables in the line
format, each defined by the next ($v0 = $v1, ..., the last = us), and one
setting that uses the first: kb_layout = $v0.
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


LUA_HEAD = """\
-- Desktop configuration. The desktop reloads this file when it changes.
-- Generated for the kbcycle benchmarks.

local terminal = "foot"
local launcher = 'fuzzel --lines=12'
local mod = "SUPER"

config({
    monitor = { output = "", mode = "preferred", position = "auto", scale = 1 },
    exec_once = { "status-bar", "notification-daemon" },
    input = {
        kb_layout = "us", -- switched by kbcycle
        kb_variant = "",
        kb_options = "grp:alt_shift_toggle",
        follow_mouse = 1,
        repeat_rate = 25,
        repeat_delay = 600,
        sensitivity = 0, -- -1.0 to 1.0, 0 means no modification
        touchpad = {
            natural_scroll = true,
            scroll_factor = 1.5e-0,
        },
    },
})

device({ name = "at-translated-set-2-keyboard", kb_layout = "us" })
device({ name = "elan-touchpad", sensitivity = 0.25, tap_to_click = true })
"""

# {n} numbers the repeats. The locals of a block live in its function: Lua
# keeps at most 32,767 local names in one function, and the file is one.
LUA_BODY = """\

-- Workspace {n}: terminal, editor and browser on the main screen
function workspace_{n}(mods)
    local gaps = {{ inner = 5, outer = 20 }} -- inner and outer gaps, in pixels
    local border = "rgba(33ccffee) rgba(00ff99ee) 45deg"
    config({{
        general = {{
            gaps_in = gaps.inner,
            gaps_out = gaps.outer,
            border_size = 0x2, -- in pixels
            active_border = border,
            inactive_border = 'rgba(595959aa)',
            layout = "dwindle", -- tiling scheme for new windows
        }},
    }})

    for i = 1, 3 do -- the three keys of this workspace
        if i == {d} then
            bind(mods, tostring(i), "workspace", {n})
        elseif i > 2 then -- the last key moves the window
            bind(mods .. " SHIFT", tostring(i), "movetoworkspace", {n})
        else
            bind(mods, "F" .. i, "exec", terminal .. " --title=\\"ws {n}\\" --working-directory=~")
        end
    end
end
workspace_{n}(mod) -- the same keys with the main modifier

device({{ name = "usb-mouse-{n}", sensitivity = -0.5, accel_profile = "flat" }})
window_rule({{ match = {{ title = "^(Volume Control {n})$" }}, float = true, size = {{ 800, 600 }} }})
env("CURSOR_SIZE", "24") -- also read by the toolkits
"""

# Now and then a block carries one of these after it.
LUA_LONG_COMMENT = """\
--[[ Scratchpad {n}, kept for later:
bind(mod, "S", "togglespecialworkspace", "magic")
bind(mod .. " SHIFT", "S", "movetoworkspace", "special:magic")
]]
"""
LUA_LONG_STRING = """\
bind(mod, "R", "exec", [==[sh -c 'notify-send "reloaded [{n}]"']==])
"""

# Whole one-line statements, to end a file at exactly LINES lines.
LUA_FILL = [
    "-- Further bindings.",
    'bind(mod, "Return", "exec", terminal)',
    'bind(mod, "D", "exec", launcher)',
    'env("XCURSOR_SIZE", "24")',
]


def lua_lines(wanted):
    lines = LUA_HEAD.splitlines()
    if wanted < len(lines):
        sys.exit(f"make_config.py: a Lua config has at least {len(lines)} lines")
    n = 1
    while True:
        block = LUA_BODY
        if n % 3 == 0:
            block += LUA_LONG_COMMENT
        if n % 5 == 0:
            block += LUA_LONG_STRING
        block_lines = block.format(n=n, d=n % 3 + 1).splitlines()
        if len(lines) + len(block_lines) > wanted:
            break
        lines.extend(block_lines)
        n += 1
    while len(lines) < wanted:
        lines.append(LUA_FILL[len(lines) % len(LUA_FILL)])
    return lines


def chain_lines(definitions):
    lines = [f"$v{i} = $v{i + 1}" for i in range(definitions - 1)]
    return lines + [f"$v{definitions - 1} = us", "kb_layout = $v0"]


def padding(size, marker):
    """Lines of exactly `size` bytes in all, each a comment or blank."""
    lines = []
    while size > 0:
        # Lines of 40 bytes, and the rest, at most 80, as the last.
        length = 40 if size > 80 else size
        if length > len(marker) + 1:
            lines.append(marker + " " + "." * (length - len(marker) - 2))
        else:
            lines.extend([""] * length)
        size -= length
    return lines


def main():
    args = sys.argv[1:]
    size = None
    if len(args) == 4 and args[2] == "--bytes":
        size = int(args[3])
        args = args[:2]
    if len(args) == 3 and args[0] == "--chain":
        lines = chain_lines(int(args[1]))
        path = args[2]
    elif len(args) == 2:
        wanted = int(args[0])
        path = args[1]
        if path.endswith(".lua"):
            lines = lua_lines(wanted)
        else:
            lines = HEAD.splitlines()
            n = 0
            while len(lines) < wanted:
                n += 1
                lines.extend(BODY.format(n=n, d=n % 10).splitlines())
            lines = lines[:wanted]
    else:
        sys.exit("usage: make_config.py LINES PATH [--bytes SIZE] | --chain DEFINITIONS PATH")
    text = "\n".join(lines) + "\n"
    if size is not None:
        grow = size - len(text.encode("utf-8"))
        if grow < 0:
            sys.exit(f"make_config.py: {len(text.encode('utf-8'))} bytes already, more than {size}")
        text += "".join(line + "\n" for line in padding(grow, "--" if path.endswith(".lua") else "#"))
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


if __name__ == "__main__":
    main()
