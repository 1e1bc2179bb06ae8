# fish completion for kbcycle: the options the program accepts, and file
# names for the values of -c and -l. The program takes no other arguments.

# True while the program would still read options: it stops at the first word
# that is not an option, at a lone "-" and after "--", and ignores the rest.
function __kbcycle_reads_options
    set -l words (commandline -opc)
    set -l i 2
    while test $i -le (count $words)
        switch $words[$i]
            case -c --c -l --l
                set i (math $i + 2)
            case '--' '-' ''
                return 1
            case '-*'
                set i (math $i + 1)
            case '*'
                return 1
        end
    end
    return 0
end

complete -c kbcycle -f
complete -c kbcycle -n __kbcycle_reads_options -o c -r -F -d 'Path to the configuration file'
complete -c kbcycle -n __kbcycle_reads_options -o l -r -F -d 'Path to the keyboard layout file'
complete -c kbcycle -n __kbcycle_reads_options -o h -d 'Print the usage text'
