// A text file as the browser's viewer reads a DOS text file.
//
// The viewer cuts lines at carriage returns, skips control bytes and bytes
// above 127, and never expands tabs, so a file with bare line feeds shows
// as one long line, a tab-indented file runs together and today's UTF-8
// text loses every letter that is not ASCII. The stream handed out here
// presents a text file the way its DOS twin would read: a line feed that
// does not follow a carriage return reads as CR LF, wherever in the file it
// comes; a tab as the spaces up to the next multiple of 8 columns (a column
// is a byte the viewer draws, 32 to 127; a carriage return or line feed
// starts column 0 again); and, in a UTF-8 file, each character that is not
// ASCII as its nearest ASCII (nearest_ascii.h), tabs counted after it. A
// file whose first byte above 127 does not start 4 KiB of valid UTF-8
// (CP437 art, Latin-1) keeps such bytes as they are. Every other byte reads
// as it is, so what a search finds is what the page shows, and a file with
// nothing to change reads byte for byte.
//
// Which files: a NUL byte in the first block means binary, handed back as
// it is; so is a file that ends within the block with nothing the view
// would change. Every other file gets the view, which reads straight
// through up to the first byte it changes.
//
// Seeking: past that byte the presented offsets are not the file's, so the
// view remembers where it was every CHECKPOINT_SPACING presented bytes as
// it reads (the viewer's index build reads the whole file once, front to
// back); a seek starts again from the last checkpoint before the target
// and decodes at most one spacing's worth. When the checkpoints reach
// MAX_CHECKPOINTS, every other one is dropped and the spacing doubles, so
// memory stays bounded whatever the file's size: 16 bytes a checkpoint,
// about 260 KiB for a 1 GB file and never more than 1 MiB, plus 196 KiB of
// buffers: about 460 KiB for a 1 GB file, at most 1.2 MiB for any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <sys/types.h>

// Presented bytes between two checkpoints, at first.
constexpr int64_t CHECKPOINT_SPACING = 64 * 1024;
// The most checkpoints kept before the spacing doubles.
constexpr size_t MAX_CHECKPOINTS = 65536;
// The first block, which decides whether a file gets the view.
constexpr size_t TEXT_PROBE_BYTES = 64 * 1024;

enum class TextKind {
    binary,     // a NUL byte in the first block
    unchanged,  // the whole file, with nothing the view would change
    text,       // anything else: presented in DOS form
};

// What the first size bytes of a file say about it; whole tells that they
// are the whole file.
TextKind classify_text(const unsigned char* block, size_t size, bool whole);

// Whether the browser's open of path with mode gets the view: reading ("rb")
// a file on one of the drives C: to Z:. The work folder's files (drive A:,
// or a bare name such as VIEW.PTR) and files opened for writing never do.
bool text_view_applies(const char* path, const char* mode);

// The view behind a stream text_view_open made, for a stream that wraps it
// with a buffer of its own: reading and seeking through these, instead of
// through the view's stream, saves stdio's copy of every byte. Valid while
// that stream is open; view is null when no view was made.
struct TextViewIo {
    void* view = nullptr;
    ssize_t (*read)(void* view, char* buf, size_t size) = nullptr;
    int (*seek)(void* view, int64_t* offset, int whence) = nullptr;
};

// The stream for the browser to read raw through, raw being a regular file
// just opened "rb" and not yet read: raw itself when the file is to be read
// byte for byte, else a new stream that presents it and closes raw when it
// is closed. The new stream can only be read and seeked.
FILE* text_view_open(FILE* raw, TextViewIo* io = nullptr);

// As text_view_open, with the checkpoint spacing and limit given (for tests
// that cannot build files large enough for the real ones).
FILE* text_view_open_spaced(FILE* raw, int64_t spacing, size_t max_checkpoints, TextViewIo* io = nullptr);
