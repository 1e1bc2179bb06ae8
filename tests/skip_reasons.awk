# Prints one line per skipped test, with its reason, from CTest's log of the
# run: `awk -v logfile=.../LastTest.log -f skip_reasons.awk`. CTest writes the
# log under a .tmp name and renames it only after its post-test command, so
# that name is read first. A gtest skip puts its reason on the line after
# "FILE:LINE: Skipped", the completions test its own "skipped: ..." lines.
function scan(file,    line, name, reason, status) {
    while ((status = getline line < file) > 0) {
        if (line ~ /^[0-9]+\/[0-9]+ Test: /) {
            name = line
            sub(/^[0-9]+\/[0-9]+ Test: /, "", name)
        } else if (reason) {
            reason = 0
            if (line ~ /^\[  SKIPPED \]/) print name ": skipped"
            else print name ": skipped: " line
        } else if (line ~ /: Skipped$/) {
            reason = 1
        } else if (line ~ /^skipped: /) {
            print name ": " line
        }
    }
    close(file)
    return status == 0
}
BEGIN { if (!scan(logfile ".tmp")) scan(logfile) }
