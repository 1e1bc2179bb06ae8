// Microbenchmarks of the hot path: toggling one line, the bounded line
// reader, toggling a whole config and the in-process cycle on a file.
// The sized ones fit a complexity curve, which shows whether they grow
// linearly with the config.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "cycle.h"
#include "layout_edit.h"
#include "line_reader.h"
#include "syntax/line_format.h"
#include "syntax/line_setting.h"
#include "whole_text_edit.h"

namespace {

// As the list reader gives them: each name followed by LF.
const std::string layouts = "us\nde\nfr\n";

// A config of `lines` lines: a short head with the one target line, then
// ordinary settings, comments and blank lines.
std::string makeConfig(std::int64_t lines) {
    static const char* const body[] = {
        "general {",
        "    gaps_in = 5 # inner gap between windows, in pixels",
        "    border_size = 2",
        "    active_border = rgba(33ccffee) rgba(00ff99ee) 45deg",
        "}",
        "",
        "# Workspace 3: terminal, editor and browser on the main screen",
        "bind = SUPER, 3, workspace, 3 # switch to workspace 3",
    };
    std::string text =
        "# Desktop configuration.\ninput {\n    kb_layout = us # switched by kbcycle\n}\n";
    for (std::int64_t i = 4; i < lines; ++i) {
        text += body[i % 8];
        text += '\n';
    }
    return text;
}

// A scratch file that is removed again at the end of the benchmark.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& content) {
        char name[] = "/tmp/kbcycle-micro.XXXXXX";
        const int fd = ::mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            (void)!::write(fd, content.data(), content.size());
            ::close(fd);
        }
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void toggleLineTypical(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(toggleLine("    kb_layout = us # switched by kbcycle", layouts));
    }
}
BENCHMARK(toggleLineTypical);

void toggleLineUnicodeSpace(benchmark::State& state) {
    // U+3000 and U+00A0 between the fields make the white-space decoder work.
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            toggleLine("\tkb_layout\xe3\x80\x80=\xc2\xa0"
                       "de\t#\tcomment",
                       layouts));
    }
}
BENCHMARK(toggleLineUnicodeSpace);

void readBoundedTextFile(benchmark::State& state) {
    const std::string config = makeConfig(state.range(0));
    const ScratchFile file(config);
    for (auto _ : state) {
        const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
        Result<std::string> text = readBoundedText(fd, file.path());
        ::close(fd);
        benchmark::DoNotOptimize(text.value.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(config.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(readBoundedTextFile)->RangeMultiplier(10)->Range(300, 1000000)->Complexity(benchmark::oN);

void toggleConfigLines(benchmark::State& state) {
    const std::string config = makeConfig(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            editLayouts(config, layouts, lineFormatSyntax(), "bench.conf").value.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(config.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(toggleConfigLines)->RangeMultiplier(10)->Range(300, 1000000)->Complexity(benchmark::oN);

// The whole cycle as one run does it, less the process start: each step
// moves the layout on, so the file keeps its size and shape.
void cycleKbLayoutFile(benchmark::State& state) {
    const std::string config = makeConfig(state.range(0));
    const ScratchFile file(config);
    const ScratchFile layoutFile("us\nde\nfr\n");
    for (auto _ : state) {
        benchmark::DoNotOptimize(cycleKbLayout(file.path(), layoutFile.path()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(config.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(cycleKbLayoutFile)->RangeMultiplier(10)->Range(300, 1000000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
