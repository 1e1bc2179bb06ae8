# fish completion for kbcycle: the options the program accepts, and file
# names for the values of -c and -l. The program takes no other arguments.
complete -c kbcycle -f
complete -c kbcycle -o c -r -F -d 'Path to the configuration file'
complete -c kbcycle -o l -r -F -d 'Path to the keyboard layout file'
complete -c kbcycle -o h -d 'Print the usage text'
