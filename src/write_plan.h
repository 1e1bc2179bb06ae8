// The write of a new content over the old one in place, worked out once
// before anything is written: what goes where, where the file is cut, and
// what a failed write puts back. The space check, the write, the restore and
// the replaced-file path all read this one value.
#ifndef KBCYCLE_WRITE_PLAN_H_
#define KBCYCLE_WRITE_PLAN_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// A new content as the edit leaves it: the text before its window, the
// window, and the text after it, which are views into the bytes read (or a
// copy the syntax prepared) and into the edit's window.
struct NewContent {
    std::string_view head;
    std::string_view window;
    std::string_view tail;
};

// The old content as it was read: its bytes, and the size of the file when
// it is a regular one (a character device such as /dev/null has none).
struct OldContent {
    std::string_view bytes;
    std::optional<std::size_t> fileSize;
};

struct WritePlan {
    // The bytes to write at `offset` as one request (bytesToWrite): the new
    // content from its first changed byte to its last, then the LFs that
    // fill a shorter content up to the old length. Where they lie in one
    // place, the window or the bytes read, `bytes` views them there; where
    // they span the window and what follows it, `joined` holds their copy,
    // since one request needs them in one place.
    std::size_t offset = 0;
    std::string_view bytes;
    std::string joined;
    // The length the file is cut to after the write, when it shrinks.
    std::optional<std::size_t> cutTo;
    // The old bytes from `putBackFrom` to the old end, which a failed write
    // puts back as far as it came, and a write undone after its cut all of:
    // they start where the write does, or where the cut does when the write
    // starts past it. And the size the file is cut back to when the write
    // went past its old end.
    std::size_t putBackFrom = 0;
    std::string_view putBack;
    std::optional<std::size_t> cutBackTo;
};

// Where the lengths match, only the changed bytes are written; past a change
// of length, every byte to the end. Where nothing differs, or the old bytes
// are not the whole file, all of the new content is written, so that the
// file is still rewritten.
WritePlan planWrite(const NewContent& content, const OldContent& old);

// The bytes that `plan` writes at its offset.
std::string_view bytesToWrite(const WritePlan& plan);

// How many old bytes the write covers: those a restore of it writes.
std::size_t coveredOldBytes(const WritePlan& plan);

// What is put back when `plan` fails after `written` of its bytes went in
// (the cut not yet made): the old bytes over them, and the cut back to the
// old size when they went past it. Only those bytes: on a full disk, writing
// more could need space the failed write did not have.
struct Restore {
    std::size_t offset = 0;
    std::string_view bytes;
    std::optional<std::size_t> cutTo;
};
Restore restoreAfter(const WritePlan& plan, std::size_t written);

// What is put back when the whole write, and its cut, are to be undone: the
// old bytes from the write's start, or the cut's, to the old end, since the
// cut took the old tail too.
Restore restoreAll(const WritePlan& plan);

#endif  // KBCYCLE_WRITE_PLAN_H_
