// Archives for the tests, made fresh by Debian's tools and Python's
// zipfile and tarfile (a few ZIPs that no tool would make, by a small
// writer of ZIP records), so no binary fixture is kept in the tree.
//
//   diz.zip       FILE_ID.DIZ, a UTF-8 README.TXT, a name in code page 437,
//                 a folder, a name too long for one line
//   zip64.zip     members with Zip64 records
//   tools.7z      7-Zip, with a FILE_ID.DIZ
//   docs.tar.gz   tar in gzip; docs.tar.zst the same in zstd
//   half.zip      the first half of a ZIP of 60 members
//   secret.zip    a member encrypted with a password
//   bomb.zip      16 README.TXT members of 256 MiB of zeros each, 4 GiB in
//                 all, from 4 MiB
//   decoy.zip     20,000 members whose directory takes 20 MB, after whose
//                 end record comes a decoy one that claims an empty
//                 directory
//   bigdir.zip    the same without the decoy: its real directory is
//                 larger than the reader's bound
//   many.zip      20,000 members
//   nested.zip    a ZIP inside a ZIP
//   slow.tar.gz   a tar in gzip whose one member unpacks to 16 GiB of
//                 zeros: reading it through takes far longer than any
//                 deadline
//   dict.tar.xz   a tar in xz whose header claims a 1.5 GiB dictionary,
//                 with 48 MiB of zeros to fill it
//   old.arj       ARJ, which libarchive does not read
//   plain.txt     no archive
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "file_helpers.h"

inline const char* ARCHIVE_FIXTURES_PY = R"PY(
import io, os, struct, sys, tarfile, zipfile, zlib
out = sys.argv[1]
def path(name): return os.path.join(out, name)

class Cp437Info(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode('cp437'), self.flag_bits

with zipfile.ZipFile(path('diz.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('FILE_ID.DIZ', 'Best tool v2\r\nfor everyone\r\n')
    z.writestr('README.TXT', 'Caf\u00e9 menu\nline two\n')
    z.writestr(Cp437Info('CAF\u00c9.DOC', (2026, 12, 20, 14, 3, 0)), b'x' * 100)
    z.writestr('docs/', b'')
    z.writestr('docs/' + 'a very long member name ' * 4 + 'end.txt', b'long')

with zipfile.ZipFile(path('zip64.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    for name in ('ONE.BIN', 'TWO.BIN'):
        with z.open(name, 'w', force_zip64=True) as f:
            f.write(b'64' * 1000)

with zipfile.ZipFile(path('half-full.zip'), 'w', zipfile.ZIP_STORED) as z:
    for i in range(60):
        z.writestr('PART%02d.DAT' % i, os.urandom(1000))
data = open(path('half-full.zip'), 'rb').read()
open(path('half.zip'), 'wb').write(data[:len(data) // 2])
os.remove(path('half-full.zip'))

with zipfile.ZipFile(path('many.zip'), 'w', zipfile.ZIP_STORED) as z:
    for i in range(20000):
        z.writestr('F%05d.TXT' % i, b'')

with zipfile.ZipFile(path('nested.zip'), 'w') as z:
    z.write(path('diz.zip'), 'INNER.ZIP')
    z.writestr('NOTE.TXT', 'outer\r\n')

# ZIP records written by hand: members (name, method, crc, compressed
# size, size, data), then the directory and the end record.
def write_zip(name, members, tail=b''):
    with open(path(name), 'wb') as f:
        offsets = []
        for (n, method, crc, csize, size, payload) in members:
            offsets.append(f.tell())
            f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0x5a21,
                                crc, csize, size, len(n), 0) + n)
            f.write(payload)
        start = f.tell()
        for (n, method, crc, csize, size, payload), at in zip(members, offsets):
            f.write(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, method, 0, 0x5a21,
                                crc, csize, size, len(n), 0, 0, 0, 0, 0, at) + n)
        end = f.tell()
        count = min(len(members), 0xFFFF)
        f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, end - start, start, 0))
        f.write(tail(f.tell()) if callable(tail) else tail)

zeros = 256 << 20
squeeze = zlib.compressobj(9, zlib.DEFLATED, -15)
payload = b''.join(squeeze.compress(bytes(1 << 20)) for _ in range(zeros >> 20)) + squeeze.flush()
crc = 0
for _ in range(zeros >> 20):
    crc = zlib.crc32(bytes(1 << 20), crc)
write_zip('bomb.zip', [(b'README%02d.TXT' % i, 8, crc, len(payload), zeros, payload) for i in range(16)])

long = b'D' * 990
decoy = [(long + b'%06d.TXT' % i, 0, 0, 0, 0, b'') for i in range(20000)]
write_zip('bigdir.zip', decoy)
write_zip('decoy.zip', decoy,
          lambda at: struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0, 0, 0, at, 0))

# A tar header for one huge member, then gzip members of zeros, which gzip
# readers take as one stream.
info = tarfile.TarInfo('ZEROS.BIN')
info.size = 16 << 30
head = info.tobuf(format=tarfile.GNU_FORMAT)
chunk = zlib.compressobj(9, zlib.DEFLATED, 31)
block = chunk.compress(bytes(64 << 20)) + chunk.flush()
with open(path('slow.tar.gz'), 'wb') as f:
    starter = zlib.compressobj(9, zlib.DEFLATED, 31)
    f.write(starter.compress(head) + starter.flush())
    for _ in range(256):
        f.write(block)

# A tar in xz made with a 1 MiB dictionary whose header says 1.5 GiB:
# every byte it unpacks stays in the decoder's memory.
import lzma
info = tarfile.TarInfo('ZEROS.BIN')
info.size = 48 << 20
tar = info.tobuf(format=tarfile.GNU_FORMAT) + bytes(info.size) + bytes(1024)
xz = bytearray(lzma.compress(tar, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32,
                             filters=[{'id': lzma.FILTER_LZMA2, 'dict_size': 1 << 20}]))
size = (xz[12] + 1) * 4
at = xz.index(b'\x21\x01', 12, 12 + size) + 2
xz[at] = 40
xz[12 + size - 4:12 + size] = struct.pack('<I', zlib.crc32(bytes(xz[12:12 + size - 4])))
open(path('dict.tar.xz'), 'wb').write(xz)

open(path('plain.txt'), 'w').write('Just text.\r\n' * 100)
)PY";

// What Debian's tools make, in the fixtures' folder.
inline const char* ARCHIVE_FIXTURE_TOOLS =
    "python3 fixtures.py . && (cd src && 7zz a -bd -y -bso0 ../tools.7z . && tar -czf ../docs.tar.gz . && "
    "tar -cf - . | zstd -q -o ../docs.tar.zst) && zip -q -P pass secret.zip secret.txt && "
    "arj a -y old.arj secret.txt > /dev/null";

// Makes the fixtures in dir; false when a tool failed.
inline bool make_archive_fixtures(const std::filesystem::path& dir);

// The folder of fixtures, made once for the build (each test runs in a
// process of its own) beside the test binary and kept there for later
// runs, under a name that changes with the script; empty when they could
// not be made.
inline const std::filesystem::path& archive_fixtures()
{
    namespace fs = std::filesystem;
    static const fs::path dir = [] {
        fs::path top = fs::path(VAROK_BUILD_DIR) / "test-fixtures";
        fs::path made = top / ("archives-" + std::to_string(std::hash<std::string>()(
                                                 std::string(ARCHIVE_FIXTURES_PY) + ARCHIVE_FIXTURE_TOOLS)));
        if (fs::exists(made / "done"))
            return made;
        std::error_code ignored;
        fs::create_directories(top, ignored);
        std::string pattern = (top / "making-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return fs::path();
        fs::path making = pattern;
        if (!make_archive_fixtures(making)) {
            fs::remove_all(making, ignored);
            return fs::path();
        }
        write_text(making / "done", "");
        // Another test may have made them meanwhile: its copy is as good.
        if (rename(making.c_str(), made.c_str()) != 0)
            fs::remove_all(making, ignored);
        return fs::exists(made / "done") ? made : fs::path();
    }();
    return dir;
}

inline bool make_archive_fixtures(const std::filesystem::path& dir)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir / "src/docs");
    write_text(dir / "src/FILE_ID.DIZ", "Seven tools\r\n");
    write_text(dir / "src/README.TXT", "Read me first.\n");
    write_text(dir / "src/docs/GUIDE.TXT", "The guide.\n");
    write_text(dir / "secret.txt", "hidden words\n");
    write_text(dir / "fixtures.py", ARCHIVE_FIXTURES_PY);
    std::string d = "'" + dir.string() + "'";
    std::string commands = "cd " + d + " && " + ARCHIVE_FIXTURE_TOOLS;
    return std::system(commands.c_str()) == 0;
}
