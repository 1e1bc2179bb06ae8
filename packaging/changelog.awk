# Turns CHANGELOG.md into the changelog a package format wants:
#
#   awk -v format=debian -v package=NAME -v version=V -v maintainer='N <a>' -f changelog.awk CHANGELOG.md
#   awk -v format=rpm    -v version=V -v release=R -v maintainer='N <a>' -f changelog.awk CHANGELOG.md
#   awk -v format=epoch  -v version=V -f changelog.awk CHANGELOG.md
#
# debian: the native package's changelog, newest entry first; rpm: the body
# of the %changelog section, each entry naming VERSION-RELEASE; epoch: the
# newest release's date in seconds since 1970 (UTC midnight), for time stamps
# that depend on the release only.
# The newest release must be `version`, so the packages and the changelog
# cannot drift apart. Only the system's awk is needed (POSIX, no extensions).

function fail(message) {
    printf "%s:%d: %s\n", FILENAME, FNR, message > "/dev/stderr"
    failed = 1
    exit 1
}

# Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
function days_from_civil(y, m, d,    era, yoe, doy, doe) {
    y -= (m <= 2)
    era = int(y / 400)
    yoe = y - era * 400
    doy = int((153 * (m > 2 ? m - 3 : m + 9) + 2) / 5) + d - 1
    doe = yoe * 365 + int(yoe / 4) - int(yoe / 100) + doy
    return era * 146097 + doe - 719468
}

function close_entry() {
    if (entries == 0)
        return
    if (!items)
        fail("release " current_version " lists no change")
    if (format == "debian")
        printf "\n -- %s  %s, %02d %s %d 00:00:00 +0000\n", maintainer, weekday, day, month_name, year
}

BEGIN {
    if (format != "debian" && format != "rpm" && format != "epoch")
        fail("format must be debian, rpm or epoch, not '" format "'")
    if (format == "rpm" && release == "")
        fail("the rpm format needs the package's release")
    split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", months, " ")
    split("Sun Mon Tue Wed Thu Fri Sat", weekdays, " ")
}

/^## / {
    if (!match($0, /^## [0-9][0-9A-Za-z.+~-]* \([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\)$/))
        fail("a release heading reads '## VERSION (YYYY-MM-DD)', not '" $0 "'")
    close_entry()
    current_version = $2
    date = substr($3, 2, 10)
    year = substr(date, 1, 4) + 0
    month = substr(date, 6, 2) + 0
    day = substr(date, 9, 2) + 0
    if (month < 1 || month > 12 || day < 1 || day > 31)
        fail("no such date: " date)
    days = days_from_civil(year, month, day)
    weekday = weekdays[(days + 4) % 7 + 1]
    month_name = months[month]
    if (entries == 0 && current_version != version)
        fail("the newest release is " current_version ", the project's version is " version)
    if (entries == 0 && format == "epoch") {
        printf "%d\n", days * 86400
        done = 1
        exit 0
    }
    if (format == "debian") {
        if (entries > 0)
            printf "\n"
        printf "%s (%s) unstable; urgency=medium\n\n", package, current_version
    } else if (format == "rpm") {
        if (entries > 0)
            printf "\n"
        printf "* %s %s %02d %d %s - %s-%s\n", weekday, month_name, day, year, maintainer, current_version, release
    }
    entries++
    items = 0
    next
}

entries == 0 || /^$/ { next }

/^- / {
    items++
    text = substr($0, 3)
    printf (format == "debian" ? "  * %s\n" : "- %s\n"), text
    next
}

/^  [^ ]/ && items {
    printf (format == "debian" ? "    %s\n" : "  %s\n"), substr($0, 3)
    next
}

{ fail("a change is a '- ' line, continued on lines indented by two spaces: '" $0 "'") }

END {
    if (failed)
        exit 1
    if (done)
        exit 0
    if (entries == 0)
        fail("no release heading")
    close_entry()
}
