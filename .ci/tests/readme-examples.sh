#!/usr/bin/env bash
# The README's command examples under "How to use" and "Check it", taken from
# the README and run as written, with a test home folder, by the installed
# release binary, from several working folders and with no more environment
# than a key daemon gives (HOME and PATH):
# - each key-binding line (`KEYS = COMMAND`) by running its command as a key
#   daemon would: through a shell, and also directly (split into words, as a
#   daemon without a shell does) unless it begins with `cd`, which the README
#   gives only for daemons with a shell; `/home/me` stands for the home folder;
# - each `sh` block of "How to use" as the script the key is bound to, by its
#   absolute path;
# - the `sh` block of "Check it" in a shell, which must print what the README
#   says it prints;
# - each Lua binding of "How to use", in the interpreter, on the README's Lua
#   config.
# Every run in the home folder must move the config's layout one step and
# leave every other line as it was. notify-send is a stand-in that records
# what it is asked to show: a fresh machine has no notification service.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/../lib.sh"
cmake --workflow --preset release >/dev/null
make_tmp
cmake --install build/release --prefix "$tmp/prefix" >/dev/null

home=$tmp/home
desk=$home/.config/desk
mkdir -p "$desk" "$tmp/stand-ins" "$tmp/elsewhere" "$tmp/blocks" "$tmp/scratch"
cat >"$tmp/stand-ins/notify-send" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >"$HOME/notified"
EOF
chmod +x "$tmp/stand-ins/notify-send"
echo "note: notify-send is a stand-in that records its arguments; a fresh machine has no notification service"
path=$tmp/prefix/bin:$tmp/stand-ins:/usr/bin:/bin
# As a key daemon starts a command: only HOME and PATH, in FOLDER.
as_daemon() { # folder command...
    (cd "$1" && shift && env -i HOME="$home" PATH="$path" TMPDIR="$tmp/scratch" "$@")
}

# The fenced blocks under the README heading given, up to the next heading of
# its level or above, each written to $tmp/blocks/PREFIX-N.LANG (LANG "text"
# for an untagged block).
extract_blocks() { # heading prefix
    awk -v heading="$1" -v prefix="$tmp/blocks/$2" '
        /^```/ {
            if (fence) { fence = 0; if (file) close(file); file = ""; next }
            fence = 1
            if (inside) {
                language = substr($0, 4)
                file = prefix "-" ++n "." (language == "" ? "text" : language)
                printf "" >file
            }
            next
        }
        fence { if (file) print >file; next }
        /^#+ / {
            level = index($0, " ") - 1
            if ($0 == heading) { inside = 1; depth = level }
            else if (inside && level <= depth) inside = 0
        }' README.md
}
extract_blocks "## How to use" use
extract_blocks "### Check it" check

mapfile -t bindings < <(cat "$tmp"/blocks/use-*.text |
    sed -n 's/^[A-Za-z0-9]\{1,\}\(+[A-Za-z0-9]\{1,\}\)\{1,\} = //p' | sed "s|/home/me|$home|g")
scripts=("$tmp"/blocks/use-*.sh)
checks=("$tmp"/blocks/check-*.sh)
((${#bindings[@]} > 0)) || fail "no key-binding line found under the README's How to use"
[[ -f ${scripts[0]} ]] || fail "no sh block found under the README's How to use"
[[ -f ${checks[0]} ]] || fail "no sh block found under the README's Check it"
# shellcheck disable=SC2016 # the backquotes are the README's
expected=$(sed -n 's/^It prints `\([^`]*\)`.*/\1/p' README.md)
[[ -n $expected ]] || fail "the README's Check it says nothing of what it prints"

# The copy beside its files that a binding may name.
cp "$tmp/prefix/bin/kbcycle" "$desk/"
cp examples/kb_layouts.txt "$desk/kb_layouts.txt"
expect_one_step() { # what status output
    [[ $2 == 0 && -z $3 ]] || fail "$1: status $2, output: $3"
    grep -qx '    kb_layout = de # switched by kbcycle' "$desk/desk.conf" ||
        fail "$1: the layout line did not move to de: $(grep kb_layout "$desk/desk.conf")"
    diff <(grep -v kb_layout examples/inputs.conf) <(grep -v kb_layout "$desk/desk.conf") >&2 ||
        fail "$1: a line other than the layout line changed"
}
run_in() { # folder command...: sets status and output
    status=0
    output=$(as_daemon "$@" 2>&1) || status=$?
}

for folder in / "$home" "$tmp/elsewhere"; do
    for command in "${bindings[@]}"; do
        cp examples/inputs.conf "$desk/desk.conf"
        run_in "$folder" sh -c "$command"
        expect_one_step "the binding '$command' through a shell from $folder" "$status" "$output"
        if [[ $command != "cd "* ]]; then
            cp examples/inputs.conf "$desk/desk.conf"
            run_in "$folder" xargs sh -c 'exec "$@"' _ <<<"$command"
            expect_one_step "the binding '$command' started directly from $folder" "$status" "$output"
        fi
    done
    for script in "${scripts[@]}"; do
        cp examples/inputs.conf "$desk/desk.conf"
        cp "$script" "$desk/next-layout"
        chmod +x "$desk/next-layout"
        rm -f "$home/notified"
        run_in "$folder" "$desk/next-layout"
        expect_one_step "the script $(head -c 60 "$script" | tr '\n' ' ')... from $folder" "$status" "$output"
        if grep -q notify-send "$script"; then
            [[ $(cat "$home/notified" 2>/dev/null) == "Keyboard layout"$'\n'"    kb_layout = de # switched by kbcycle" ]] ||
                fail "the script did not show the new layout from $folder: $(cat "$home/notified" 2>/dev/null)"
        fi
    done
    for check in "${checks[@]}"; do
        run_in "$folder" sh "$check"
        [[ $status == 0 && $output == "$expected" ]] ||
            fail "Check it from $folder: status $status, output '$output', the README says '$expected'"
    done
done
# Each Lua binding of "How to use", run by the interpreter with stand-ins for
# the desktop's two calls (the key is pressed at once; the command runs
# through a shell), on the README's own Lua config as desk.lua.
mapfile -t lua_bindings < <(grep -l '\.bind(' "$tmp"/blocks/use-*.lua 2>/dev/null)
lua_config=$(grep -l '^config({' "$tmp"/blocks/use-*.lua 2>/dev/null | head -n 1)
((${#lua_bindings[@]} > 0)) || fail "no Lua key binding found under the README's How to use"
[[ -n $lua_config ]] || fail "no Lua config found under the README's How to use"
command -v lua5.4 >/dev/null || fail "lua5.4 is needed to run the README's Lua binding"
stand_ins='desk = { bind = function(_, press) press() end,
    exec = function(command) assert(os.execute(command)) end }'
for folder in / "$home" "$tmp/elsewhere"; do
    for binding in "${lua_bindings[@]}"; do
        cp "$lua_config" "$desk/desk.lua"
        run_in "$folder" lua5.4 -e "$stand_ins" "$binding"
        [[ $status == 0 && -z $output ]] || fail "the Lua binding from $folder: status $status, output: $output"
        diff <(sed 's/"us"/"de"/' "$lua_config") "$desk/desk.lua" >&2 ||
            fail "the Lua binding from $folder did not move the Lua config one step"
    done
done
echo "README: ${#bindings[@]} key bindings, ${#scripts[@]} script, ${#checks[@]} check and ${#lua_bindings[@]} Lua binding run from 3 folders"
