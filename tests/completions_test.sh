#!/usr/bin/env bash
# Checks the shell completions in completions/: the bash one is driven the way
# bash drives it (COMP_WORDS, COMP_CWORD, COMP_LINE, COMP_POINT) and its
# COMPREPLY compared; zsh's runs in an interactive zsh in a pseudo terminal;
# the fish one is asked with `complete -C`. Each is syntax-checked too. The options offered must be the ones the program's usage
# text lists, plus -h.
#
# usage: completions_test.sh SOURCE_DIR KBCYCLE_BINARY
# A shell that is not installed is skipped, unless KBCYCLE_REQUIRE_SHELLS=1;
# with none of them, the exit status is 77 (skipped).
set -uo pipefail

source_dir=$(cd "$1" && pwd)
binary=$2
completions=$source_dir/completions
failures=0
checked=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

missing() {
    if [[ ${KBCYCLE_REQUIRE_SHELLS:-0} == 1 ]]; then
        fail "$1 is not installed"
    else
        echo "skipped: $1 is not installed"
    fi
}

# The options of the program: those of its usage text, and the help request.
program_options=$("$binary" -h 2>&1 | sed -n 's/^  \(-[^ ]*\) .*/\1/p'; echo -h)
program_options=$(sort <<<"$program_options" | tr '\n' ' ')
if [[ $program_options != "-c -h -l " ]]; then
    fail "unexpected options in the usage text: $program_options"
fi

# What every completion offers for a lone dash, one a line.
options=$(printf '%s\n' -c -h -l)

# Runs each "LINE|EXPECTED" case through COMPLETE (a function that prints the
# matches for a typed line, one a line; it is also given the expected reply),
# then checks that a lone dash offers the program's options.
check_cases() {
    local shell=$1 complete=$2 case line expected actual offered
    shift 2
    for case in "$@"; do
        line=${case%%|*}
        expected=${case#*|}
        actual=$("$complete" "$line" "$expected")
        if [[ $actual != "$expected" ]]; then
            fail "$shell: '$line' offered [$(tr '\n' ' ' <<<"$actual")], expected [$(tr '\n' ' ' <<<"$expected")]"
        fi
    done
    offered=$("$complete" "kbcycle -" "$options" | tr '\n' ' ')
    [[ $offered == "$program_options" ]] || fail "$shell offers $offered, the program has $program_options"
}

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
mkdir "$workdir/files"
cd "$workdir/files" || exit 1
touch inputs.conf kb_layouts.txt 'with space.conf' ./-odd
mkdir conf.d

# --- bash ---------------------------------------------------------------
bash_completion_script=/usr/share/bash-completion/bash_completion
if [[ -r $bash_completion_script ]]; then
    checked=$((checked + 1))
    # shellcheck disable=SC1090
    source "$bash_completion_script"
    # shellcheck disable=SC1091
    source "$completions/kbcycle.bash"

    # Splits LINE into COMP_WORDS as readline does with the default word
    # breaks that matter here (blanks, and "=" as a word of its own), with the
    # cursor at the end, calls the function and prints COMPREPLY sorted, one
    # entry a line.
    complete_line() {
        local line=$1 word="" char i
        COMP_WORDS=()
        for ((i = 0; i < ${#line}; i++)); do
            char=${line:i:1}
            if [[ $char == ' ' ]]; then
                [[ -n $word ]] && COMP_WORDS+=("$word")
                word=""
            elif [[ $char == '=' ]]; then
                [[ -n $word ]] && COMP_WORDS+=("$word")
                COMP_WORDS+=("=")
                word=""
            else
                word+=$char
            fi
        done
        if [[ -n $word || $line == *' ' ]]; then
            COMP_WORDS+=("$word")
        fi
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$line
        COMP_POINT=${#line}
        COMPREPLY=()
        _kbcycle kbcycle "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        if ((${#COMPREPLY[@]} > 0)); then
            printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
        fi
    }

    all_files=$(printf '%s\n' -odd conf.d inputs.conf kb_layouts.txt 'with space.conf' | LC_ALL=C sort)
    # line typed before the tab | expected replies, "|" between them
    cases=(
        "kbcycle -|$options"
        "kbcycle |$options"
        "kbcycle -l|-l"
        "kbcycle -c |$all_files"
        "kbcycle -c in|inputs.conf"
        "kbcycle --c in|inputs.conf"
        "kbcycle -l kb|kb_layouts.txt"
        "kbcycle -c wi|with space.conf"
        "kbcycle -c co|conf.d"
        "kbcycle -c=in|inputs.conf"
        "kbcycle --l=kb|kb_layouts.txt"
        "kbcycle -c=|$all_files"
        "kbcycle -c -o|-odd"
        "kbcycle -c -l |$options"
        "kbcycle -c a -l |$all_files"
        "kbcycle -c=a -|$options"
        "kbcycle -c a |$options"
        "kbcycle -x |$options"
        "kbcycle --help|"
        "kbcycle in|"
        "kbcycle extra -|"
        "kbcycle -c a extra -|"
        "kbcycle -- -|"
        "kbcycle - -|"
    )
    check_cases bash complete_line "${cases[@]}"
    echo "bash: ${#cases[@]} lines checked"
else
    missing bash-completion
fi

# --- zsh ----------------------------------------------------------------
if command -v zsh >/dev/null; then
    checked=$((checked + 1))
    zsh -n "$completions/_kbcycle" || fail "zsh: syntax error in _kbcycle"
    [[ $(head -n 1 "$completions/_kbcycle") == "#compdef kbcycle" ]] || fail "zsh: _kbcycle does not begin with #compdef kbcycle"

    # An interactive zsh in a pseudo terminal, with the completion system
    # loaded from completions/ and compadd wrapped to print what it adds;
    # types LINE and a tab, and prints the matches, one a line.
    cat >"$workdir/drive.zsh" <<'ZSH'
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PROMPT=''; RPROMPT=''; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'compadd() { if (( ${@[(I)-[OAD]]} )); then builtin compadd "$@"; return; fi; local -a hits; builtin compadd -A hits "$@"; local r=$?; print -r -l -- "<MATCH>"${^hits} >/dev/tty; builtin compadd "$@"; return r }'
zpty -w z "zstyle ':completion:*' menu no; cd ${(q)2}; echo READY"
while zpty -r z line; do [[ $line == READY* ]] && break; done
zpty -w -n z "$3"$'\t'
zpty -w z $'\C-u''echo DONE'
while zpty -r z line; do
    [[ $line == *DONE* ]] && break
    [[ $line == *'<MATCH>'* ]] && print -r -- ${${line#*<MATCH>}%%$'\r'*}
done
zpty -d z
ZSH
    zsh_complete() {
        timeout 30 zsh -f "$workdir/drive.zsh" "$completions" "$workdir/files" "$1" | LC_ALL=C sort
    }
    # On a loaded machine the line after the tab can arrive while the
    # completion still runs, and zsh then drops the completion as typeahead;
    # so a line is tried up to three times. A real fault gives the same wrong
    # answer every time.
    zsh_complete_expecting() {
        local actual
        for _ in 1 2 3; do
            actual=$(zsh_complete "$1")
            [[ $actual == "$2" ]] && break
        done
        printf '%s\n' "$actual"
    }
    # zsh quotes what it inserts.
    zsh_files=$(printf '%s\n' -odd conf.d inputs.conf kb_layouts.txt 'with\ space.conf' | LC_ALL=C sort)
    zsh_cases=(
        "kbcycle -|$options"
        "kbcycle -c |$zsh_files"
        "kbcycle -c in|inputs.conf"
        "kbcycle -l kb|kb_layouts.txt"
        "kbcycle -c=in|inputs.conf"
        "kbcycle -c -o|-odd"
        "kbcycle -c a -|$(printf '%s\n' -h -l)"
        "kbcycle in|"
        "kbcycle extra -|"
        "kbcycle -- -|"
        "kbcycle -h |"
    )
    check_cases zsh zsh_complete_expecting "${zsh_cases[@]}"
    echo "zsh: syntax and ${#zsh_cases[@]} lines checked"
else
    missing zsh
fi

# --- fish ---------------------------------------------------------------
if command -v fish >/dev/null; then
    checked=$((checked + 1))
    fish --no-execute "$completions/kbcycle.fish" || fail "fish: syntax error in kbcycle.fish"
    fish_complete() {
        fish --no-config -c "source '$completions/kbcycle.fish'; complete -C '$1'" | cut -f1 | LC_ALL=C sort
    }
    # fish lists directories with their slash and quotes nothing.
    fish_files=$(printf '%s\n' -odd conf.d/ inputs.conf kb_layouts.txt 'with space.conf' | LC_ALL=C sort)
    fish_cases=(
        "kbcycle -|$options"
        "kbcycle -c |$fish_files"
        "kbcycle -c in|inputs.conf"
        "kbcycle -l kb|kb_layouts.txt"
        "kbcycle -c=in|-c=inputs.conf"
        "kbcycle -c a -|$options"
        "kbcycle in|"
        "kbcycle extra -|"
        "kbcycle -c a extra -|"
        "kbcycle -- -|"
        "kbcycle - -|"
    )
    check_cases fish fish_complete "${fish_cases[@]}"
    echo "fish: syntax and ${#fish_cases[@]} lines checked"
else
    missing fish
fi

if ((failures > 0)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
if ((checked == 0)); then
    exit 77
fi
echo "completions: all checks passed"
