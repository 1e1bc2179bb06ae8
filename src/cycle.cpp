#include "cycle.h"

#include <errno.h>

#include <new>
#include <utility>

#include "config_file.h"
#include "layout_edit.h"
#include "layout_list.h"
#include "syntax/syntax.h"

namespace {

std::optional<Error> cycleOnce(const std::string& configFile, const std::string& layoutFile) {
    const Result<std::string> layouts = readLayouts(layoutFile);
    if (layouts.error) {
        return layouts.error;
    }
    const Syntax& syntax = syntaxOf(configFile);
    Result<ConfigFile> config = openConfigFile(configFile);
    if (config.error) {
        return config.error;
    }
    // An editor does not take the lock. Under a whole write lease it cannot
    // even open the file; without one, an editor that saves in place between
    // the read and the write changes the file's size or times, and the step
    // starts again from its content. An editor that saves by renaming a new
    // file over the config is seen after the write, which went to the old
    // file: the step starts again from the open, reading the new one.
    constexpr int maxReads = 4;
    for (int reads = 1;; ++reads) {
        Result<ConfigRead> current = readCurrentConfig(config.value, syntax.boundsLines);
        if (current.error) {
            return current.error;
        }
        const Result<LayoutEdit> edit =
            editLayoutWindow(current.value.content.view(), layouts.value, syntax, configFile,
                             current.value.content.mayHoldCarriageReturn());
        if (edit.error) {
            return edit.error;
        }
        const Result<bool> changed = isChangedSince(config.value, current.value);
        if (changed.error) {
            return changed.error;
        }
        if (!changed.value) {
            const Result<WriteOutcome> written =
                writeNewConfig(config.value, edit.value, current.value);
            if (written.error || written.value == WriteOutcome::written) {
                return written.error;
            }
            if (reads == maxReads) {
                return Error{"write " + configFile +
                             ": another program replaced the file during the run; it was left "
                             "as that program wrote it"};
            }
            config = openConfigFile(configFile);
            if (config.error) {
                return config.error;
            }
        } else if (reads == maxReads) {
            return Error{"write " + configFile +
                         ": another program kept changing the file during the run; it was "
                         "left as that program wrote it"};
        }
    }
}

}  // namespace

std::optional<Error> cycleKbLayout(const std::string& configFile, const std::string& layoutFile) {
    // The one place that running out of memory is caught: both files are
    // held whole in memory, and nothing is written until they are.
    try {
        return cycleOnce(configFile, layoutFile);
    } catch (const std::bad_alloc&) {
        return Error{systemReason(ENOMEM), ENOMEM};
    }
}
