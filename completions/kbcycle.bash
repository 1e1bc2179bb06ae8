# bash completion for kbcycle                              -*- shell-script -*-
# Loaded by bash-completion, whose helpers it uses. Offers the options the
# program accepts, and file names for the values of -c and -l.

_kbcycle()
{
    # (prev is set by _init_completion; kept local so it does not leak)
    # shellcheck disable=SC2034
    local cur prev words cword
    # Keep "-c=path" as one word; the program splits it at the "=".
    _init_completion -n = || return

    # Walk the words before the cursor the way the program parses them: a
    # value follows -c or -l, and parsing ends at the first word that is not
    # an option, at a lone "-" and after "--", so nothing is offered then.
    local i=1
    while ((i < cword)); do
        case ${words[i]} in
            -c | --c | -l | --l) ((i += 2)) ;;
            -- | - | [!-]* | '') return ;;
            *) ((i++)) ;;
        esac
    done
    if ((i > cword)); then
        _filedir
        return
    fi

    case $cur in
        -c=* | --c=* | -l=* | --l=*)
            # "=" breaks words for readline, so only the part after it is
            # replaced.
            cur=${cur#*=}
            _filedir
            ;;
        -* | '')
            mapfile -t COMPREPLY < <(compgen -W '-c -l -h' -- "$cur")
            ;;
    esac
} &&
    complete -F _kbcycle kbcycle

# ex: filetype=sh
