#!/bin/sh
# What a user might write instead of kbcycle: the same cycle in sh and awk.
# Moves the layout on every kb_layout line of CONFIG to the next name of LIST,
# by the same rules (ASCII white space only), through a temporary file.
#   cycle.sh CONFIG LIST
set -eu
config=$1
list=$2
tmp="$config.tmp.$$"
awk -v list="$list" '
function trim(s) {
    sub(/^[ \t\r\v\f]+/, "", s)
    sub(/[ \t\r\v\f]+$/, "", s)
    return s
}
BEGIN {
    count = 0
    while ((getline name < list) > 0) {
        name = trim(name)
        if (name != "") names[++count] = name
    }
    if (count == 0) {
        print "no layout names in " list
        failed = 1
        exit 1
    }
}
{ sub(/\r$/, "") }
index($0, "kb_layout") {
    hash = index($0, "#")
    code = hash ? substr($0, 1, hash - 1) : $0
    fields = split(code, field, /[ \t\r\v\f]+/)
    # A leading separator makes an empty first field; a trailing one an empty last.
    first = (field[1] == "") ? 2 : 1
    last = (field[fields] == "") ? fields - 1 : fields
    current = field[last]
    if (index(code, "kb_layout") && last - first >= 1 && !index(current, "kb_layout") && substr(current, 1, 1) != "=") {
        next_name = names[1]
        for (i = 1; i <= count; i++) {
            if (names[i] == current) {
                next_name = names[i % count + 1]
                break
            }
        }
        match($0, /^[ \t]*/)
        out = sprintf("%" RLENGTH "s", "")
        for (i = first; i < last; i++) out = out field[i] " "
        out = out next_name
        if (hash) {
            comment = substr($0, hash + 1)
            c = substr(comment, 1, 1)
            out = out ((c == " " || c == "\t") ? " #" : " # ") comment
        }
        $0 = out
    }
}
{ print }
' "$config" >"$tmp" || { rm -f "$tmp"; exit 1; }
mv "$tmp" "$config"
