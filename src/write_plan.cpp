#include "write_plan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace {

// memcmp over blocks first: the configuration can be tens of megabytes
// (BENCHMARKS.md, "Changes made to the program for speed").
constexpr std::size_t block = 4096;

// How many bytes from the start of `piece`, which stands at `at` of the new
// content, equal the old bytes there.
std::size_t commonStart(std::string_view piece, std::string_view old, std::size_t at) {
    if (at >= old.size()) {
        return 0;
    }
    const std::size_t common = std::min(piece.size(), old.size() - at);
    // The very bytes that were read, in their place: the head, and a tail
    // behind a window of the same length.
    if (piece.data() == old.data() + at) {
        return common;
    }
    std::size_t same = 0;
    while (same + block <= common &&
           std::memcmp(piece.data() + same, old.data() + at + same, block) == 0) {
        same += block;
    }
    while (same < common && piece[same] == old[at + same]) {
        ++same;
    }
    return same;
}

// How many bytes from the end of `piece`, which ends at `end` of the new
// content, equal the old bytes that end there; `end` is within the old ones.
std::size_t commonEnd(std::string_view piece, std::string_view old, std::size_t end) {
    const std::size_t common = std::min(piece.size(), end);
    if (piece.data() + piece.size() == old.data() + end) {
        return common;
    }
    const char* const newEnd = piece.data() + piece.size();
    const char* const oldEnd = old.data() + end;
    std::size_t same = 0;
    while (same + block <= common &&
           std::memcmp(newEnd - same - block, oldEnd - same - block, block) == 0) {
        same += block;
    }
    while (same < common && newEnd[-1 - static_cast<std::ptrdiff_t>(same)] ==
                                oldEnd[-1 - static_cast<std::ptrdiff_t>(same)]) {
        ++same;
    }
    return same;
}

// The parts of a new content, in order: the head, the window, the tail and
// the fill.
using Parts = std::array<std::string_view, 4>;

struct Range {
    std::size_t first = 0;
    std::size_t end = 0;
};

// The changed range of `parts` against the old bytes, when those are the
// whole file. Past a change of length every byte moves, so only equal
// lengths (which the fill makes of every shorter content) share an end that
// need not be written. Where nothing differs, all of it is written.
Range changedRange(const Parts& parts, std::string_view old, std::size_t total) {
    Range range{total, total};
    std::size_t at = 0;
    for (const std::string_view part : parts) {
        const std::size_t same = commonStart(part, old, at);
        if (same < part.size()) {
            range.first = at + same;
            break;
        }
        at += part.size();
    }
    if (range.first == total) {
        return {0, total};
    }
    if (total == old.size()) {
        for (std::size_t index = parts.size(); index-- > 0;) {
            const std::size_t same = commonEnd(parts[index], old, range.end);
            range.end -= same;
            if (same < parts[index].size()) {
                break;
            }
        }
        range.end = std::max(range.first, range.end);
    }
    return range;
}

}  // namespace

WritePlan planWrite(const NewContent& content, const OldContent& old) {
    WritePlan plan;
    const std::size_t size = content.head.size() + content.window.size() + content.tail.size();
    const std::string fill(old.fileSize && *old.fileSize > size ? *old.fileSize - size : 0, '\n');
    if (!fill.empty()) {
        plan.cutTo = size;
    }
    const Parts parts = {content.head, content.window, content.tail, fill};
    const std::size_t total = size + fill.size();
    const Range range =
        old.fileSize == old.bytes.size() ? changedRange(parts, old.bytes, total) : Range{0, total};

    // The parts cut to the range: one of them is viewed, more are joined.
    plan.offset = range.first;
    Parts written{};
    std::size_t count = 0;
    std::size_t at = 0;
    bool fromFill = false;
    for (const std::string_view part : parts) {
        const std::size_t from = std::clamp(range.first, at, at + part.size());
        const std::size_t to = std::clamp(range.end, at, at + part.size());
        if (from < to) {
            written.at(count++) = part.substr(from - at, to - from);
            fromFill = part.data() == fill.data();
        }
        at += part.size();
    }
    // The fill is this function's own, so a piece of it is always copied.
    if (count == 1 && !fromFill) {
        plan.bytes = written[0];
    } else {
        plan.joined.reserve(range.end - range.first);
        for (const std::string_view part : std::span(written).first(count)) {
            plan.joined.append(part);
        }
    }
    plan.putBackFrom = std::min(range.first, plan.cutTo.value_or(range.first));
    if (plan.putBackFrom < old.bytes.size()) {
        plan.putBack = old.bytes.substr(plan.putBackFrom);
    }
    if (old.fileSize && range.end > *old.fileSize) {
        plan.cutBackTo = *old.fileSize;
    }
    return plan;
}

std::string_view bytesToWrite(const WritePlan& plan) {
    return plan.joined.empty() ? plan.bytes : std::string_view(plan.joined);
}

std::size_t coveredOldBytes(const WritePlan& plan) {
    return restoreAfter(plan, bytesToWrite(plan).size()).bytes.size();
}

Restore restoreAfter(const WritePlan& plan, std::size_t written) {
    const std::size_t skipped = std::min(plan.offset - plan.putBackFrom, plan.putBack.size());
    const std::string_view over = plan.putBack.substr(skipped);
    Restore restore{plan.offset, over.substr(0, std::min(written, over.size())), std::nullopt};
    if (plan.cutBackTo && plan.offset + written > *plan.cutBackTo) {
        restore.cutTo = plan.cutBackTo;
    }
    return restore;
}

Restore restoreAll(const WritePlan& plan) {
    const std::size_t end = plan.offset + bytesToWrite(plan).size();
    Restore restore{plan.putBackFrom, plan.putBack, std::nullopt};
    if (plan.cutBackTo && end > *plan.cutBackTo) {
        restore.cutTo = plan.cutBackTo;
    }
    return restore;
}
