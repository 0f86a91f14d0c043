// Tests of the test host itself: virtual time and the key script, the call
// log, fault injection, the in-memory file system and the oracle.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>

#include "host/test_host.h"

namespace {

// The module's two waits, written out against the seam, to show what the
// pause constants give: the lone-ESC check (five clock changes) ...
int escape_wait()
{
    // Returns KEY_ESC when no other key came during the wait and 0 when one did. Keys read
    // meanwhile are consumed, so the caller cannot get them back.
    uint32_t c = HostClock();
    bool other = false;
    for (int n = ESCAPE_WAIT_TICKS; n > 0;) {
        if (HostClock() != c) {
            --n;
            // Every HostClock call moves time by a poll, so this second read costs another 5 ms
            // and may be later than the value just compared.
            c = HostClock();
        }
        int16_t k = HostReadKey();
        // A further ESC does not count as another key, so repeated ESCs still give KEY_ESC.
        if (k != 0 && k != KEY_ESC)
            other = true;
    }
    return other ? 0 : KEY_ESC;
}

int32_t time_value()
{
    HostTime t;
    HostTimeOfDay(&t);
    int32_t v;
    // The host writes the low byte first, so copying the bytes straight into an integer gives the
    // right value on a little-endian machine.
    std::memcpy(&v, t.bytes, 4);
    return v;
}

// ... and the key wait, reporting whether the idle refresh would have run.
int wait_key(bool& refreshed)
{
    int32_t t0 = time_value();
    refreshed = false;
    for (;;) {
        // One unit may tick over right after t0 was taken, so only growth by two shows that at
        // least a whole unit has passed.
        if (time_value() > t0 + 1)
            refreshed = true;
        // A pass that finds no key takes 10 ms of virtual time, 5 for the time of day and 5 for
        // the empty read.
        if (int16_t k = HostReadKey())
            return k;
    }
}

using TestHostTest = HostTest;

TEST_F(TestHostTest, PausesCountFromTheKeyBeforeThem)
{
    host.type("a").pause(100).type("bc").pause(50);
    EXPECT_EQ(HostReadKey(), 'a');
    // The keys left are b and c; the two pauses are not counted.
    EXPECT_EQ(host.keys_left(), 2);
    int empty = 0;
    while (HostReadKey() != 'b')
        ++empty;
    // Reads at 0, 5, up to 95 ms come back empty, which makes 20, and the read at 100 ms gets the
    // key.
    EXPECT_EQ(empty, 100 / POLL_STEP_MS);
    EXPECT_EQ(HostReadKey(), 'c');
    // The closing pause(50) is still queued here, yet the script counts as done.
    EXPECT_TRUE(host.script_done());
    // Only the 20 empty reads moved the clock; the three reads that gave a key took no time.
    EXPECT_EQ(host.now_ms(), 100);
    EXPECT_EQ(render(host.log), "key('a') key() x20 key('b') key('c')");
}

TEST_F(TestHostTest, ClocksMoveOnlyWhenPolled)
{
    // Starting one poll short of the boundary makes the first time-of-day call land exactly on
    // unit 0x12345, whose bytes are then checked low half first.
    host.set_now_ms(time_units(0x12345) - POLL_STEP_MS);
    HostTime t;
    HostTimeOfDay(&t);
    EXPECT_EQ(t.bytes[0], 0x45);
    EXPECT_EQ(t.bytes[1], 0x23);
    EXPECT_EQ(t.bytes[2], 0x01);
    EXPECT_EQ(t.bytes[3], 0x00);
    uint32_t ticks_now = HostClock();
    // The HostClock call polled once more, hence one step past the boundary.
    EXPECT_EQ(host.now_ms(), time_units(0x12345) + POLL_STEP_MS);
    EXPECT_EQ(ticks_now, static_cast<uint32_t>(host.now_ms() / HOST_TICK_MS));
}

TEST_F(TestHostTest, PauseConstantsSeparateTheModulesWaits)
{
    // With no pause or with 3 ticks (165 ms) the x arrives inside the wait, so the check returns 0
    // and x is swallowed. PAUSE_AFTER_ESCAPE_MS is 330 ms, longer than five ticks of 55 ms, so the
    // ESC stands alone and x is still to come.
    struct Case {
        int pause_ms;
        int escape;  // what the lone-ESC check returns
        bool key_survives;
    } cases[] = {
        {0, 0, false},
        {ticks(3), 0, false},
        {PAUSE_AFTER_ESCAPE_MS, KEY_ESC, true},
    };
    for (const auto& c : cases) {
        host.key(KEY_ESC).pause(c.pause_ms).type("x").key(KEY_ESC);
        ASSERT_EQ(HostReadKey(), KEY_ESC);
        EXPECT_EQ(escape_wait(), c.escape) << c.pause_ms;
        if (c.key_survives) {
            int16_t k;
            while ((k = HostReadKey()) == 0) {}
            EXPECT_EQ(k, 'x') << c.pause_ms;
        }
        // In the last case the closing ESC is still queued at this point. It must be taken before
        // the next script is added, or it would be read in place of that script's keys.
        while (!host.script_done())
            HostReadKey();
    }

    bool refreshed;
    // The first pause is 750 ms, enough for the time value to grow by 2. The second is 245 ms,
    // which can cross one unit boundary at most, so no refresh is seen.
    host.pause(PAUSE_FOR_REFRESH_MS).type("a").pause(time_units(1) - POLL_STEP_MS).type("b");
    EXPECT_EQ(wait_key(refreshed), 'a');
    EXPECT_TRUE(refreshed);
    EXPECT_EQ(wait_key(refreshed), 'b');
    EXPECT_FALSE(refreshed);
}

TEST_F(TestHostTest, PollingPastTheScriptFailsInsteadOfHanging)
{
    host.idle_poll_limit = 50;
    host.type("a");
    // The exception is caught inside the macro's statement so that the macro can go on to examine
    // the failure recorded before the throw.
    EXPECT_NONFATAL_FAILURE(
        {
            try {
                for (;;)
                    HostReadKey();
            } catch (const HostHang&) {
            }
        },
        "ran out");
    EXPECT_TRUE(host.hung());
    // One read gave the key and fifty came back empty. The read that threw is missing because poll
    // runs before the call is recorded.
    EXPECT_EQ(host.count(HostFn::read_key), 1 + 50);
}

TEST_F(TestHostTest, LogRendersEveryCallInOrder)
{
    host.work_path = "A:\\WORK\\";
    HostSetColor(0x1F);
    HostGotoXY(2, 4);
    // Three separate calls with nothing between them, which the log is expected to show as one
    // quoted run.
    for (int ch : {0x41, 0x42, 0xC9})
        HostPutChar(static_cast<int16_t>(ch));
    HostPutString("\f");
    EXPECT_STREQ(HostWorkPath(), "A:\\WORK\\");
    HostMenuFunction(MENU_DOWNLOAD, "/F=@A:\\WORK\\TAGLIST.TXT /A");
    HostClock();
    HostReadKey();
    HostReadKey();
    // In the raw string \xC9 is four characters, the escaped form of the byte. The clock reads 0
    // because its single poll reached only 5 ms of a 55 ms tick.
    EXPECT_EQ(render(host.log),
              R"(color(1F) goto(2,4) "AB\xC9" puts("\f") work_path menu(32,"/F=@A:\WORK\TAGLIST.TXT /A"))"
              " clock=0 key() x2");
    EXPECT_EQ(host.terminal_log(), R"(color(1F) goto(2,4) "AB\xC9" puts("\f"))");
    EXPECT_EQ(render(host.calls({HostFn::goto_xy, HostFn::menu_function})),
              R"(goto(2,4) menu(32,"/F=@A:\WORK\TAGLIST.TXT /A"))");
    EXPECT_EQ(host.count(HostFn::put_char), 3);
}

TEST_F(TestHostTest, AllocationFaults)
{
    struct Case {
        int nth;
        bool from_then_on;
        const char* given;  // one letter per allocation: y given, n refused
    } cases[] = {{1, false, "nyyy"}, {3, false, "yyny"}, {2, true, "ynnn"}};
    for (const auto& c : cases) {
        host.clear_faults();
        // A new fault starts with its own count at zero, so nth refers to the four allocations of
        // this case and not to those of earlier ones.
        host.fail_allocation(c.nth, c.from_then_on);
        std::string given;
        for (int i = 0; i < 4; ++i) {
            void* block = heap_allocate(16);
            given += block ? 'y' : 'n';
            heap_free(block);
        }
        EXPECT_EQ(given, c.given) << c.nth << c.from_then_on;
    }
    // Refused allocations are logged too: three cases of four calls each.
    EXPECT_EQ(host.count(HostFn::allocate), 12);
    EXPECT_EQ(host.live_blocks(), 0u);

    // The last case refuses everything from its second call on, so it would also refuse the block
    // below.
    host.clear_faults();
    void* kept = heap_allocate(316);
    EXPECT_EQ(host.live_blocks(), 1u);
    heap_free(kept);
    // The address is not in the host's block map, so release reports it and returns without
    // passing it to std::free.
    EXPECT_NONFATAL_FAILURE(heap_free(reinterpret_cast<void*>(0x10)), "never gave out");
}

TEST_F(TestHostTest, OpenFaultsByNameModeAndCount)
{
    host.fs.add_file("C:\\DOCS\\A.TXT", "abc");
    host.fail_open("VIEW.PTR", "wb");
    // Written in lower case to show that paths match regardless of case. The empty mode matches
    // any mode, and the count of 2 lets the first open through.
    host.fail_open("c:\\docs\\a.txt", "", 2);

    EXPECT_EQ(dos_open("VIEW.PTR", "wb"), nullptr);
    FILE* f = dos_open("A:\\VIEW.PTR", "wb");  // the fault was for the first only
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The second open reaches the fault's count and is refused; the third is past it and succeeds,
    // as from_then_on is off.
    for (bool expected : {true, false, true}) {
        f = dos_open("C:\\DOCS\\A.TXT", "rb");
        EXPECT_EQ(f != nullptr, expected);
        if (f)
            std::fclose(f);
    }
    EXPECT_EQ(render(host.calls({HostFn::open_file})),
              R"(open("VIEW.PTR",wb)=null open("A:\VIEW.PTR",wb) open("C:\DOCS\A.TXT",rb))"
              R"( open("C:\DOCS\A.TXT",rb)=null open("C:\DOCS\A.TXT",rb))");
}

TEST_F(TestHostTest, SearchKeepsOrderAndAppliesTheMask)
{
    // The entries are added out of alphabetical order on purpose, since a search must return them
    // in the order they were added.
    host.fs.add_dir("C:\\ZED");
    host.fs.add_file("C:\\B.TXT", "12345");
    host.fs.add_dir("C:\\ALPHA", 0x30);
    host.fs.add_dir("C:\\RO", 0x11);
    host.fs.add_dir("C:\\HID", 0x12);
    host.fs.add_file("C:\\A.TXT", "", 0x21);
    host.fs.add_file("C:\\SYS.BIN", "", 0x24);
    host.fs.add_file("C:\\HIDE.TXT", "", 0x22);
    host.fs.add_file("C:\\README", "");
    host.fs.add_dir("C:\\ZED\\SUB");

    auto list = [&](const char* pattern, uint8_t mask) {
        std::string out;
        DosFind find{};
        // A result of 0 means find holds an entry; any other value ends the loop, including a
        // first search that finds nothing.
        for (int16_t r = dos_find_first(pattern, mask, &find); r == 0; r = dos_find_next(&find))
            out += std::string(find.name) + "/" + std::to_string(find.attrib) + "/" +
                   std::to_string(find.size) + " ";
        dos_find_close(&find);
        return out;
    };
    // Attributes print in decimal, so 0x30 reads 48 and 0x11 reads 17. The hidden and system
    // entries are missing, while read-only and archive bits keep nothing out.
    EXPECT_EQ(list("C:\\*.*", 0x10), "ZED/16/0 B.TXT/32/5 ALPHA/48/0 RO/17/0 A.TXT/33/0 README/32/0 ");
    // Without the directory bit in the mask only plain files come back.
    EXPECT_EQ(list("C:\\*.*", 0), "B.TXT/32/5 A.TXT/33/0 README/32/0 ");
    EXPECT_EQ(list("c:\\*.txt", 0), "B.TXT/32/5 A.TXT/33/0 ");
    EXPECT_EQ(list("C:\\ZED\\*.*", 0x10), "SUB/16/0 ");
    host.fs.dot_entries = true;
    // The dot entries come first and carry the directory attribute, which is why the mask of 0 in
    // the next check leaves nothing.
    EXPECT_EQ(list("C:\\ZED\\*.*", 0x10), "./16/0 ../16/0 SUB/16/0 ");
    EXPECT_EQ(list("C:\\ZED\\*.*", 0), "");
    // The root gets no dot entries even with the switch on, so ZED is still the first name.
    EXPECT_EQ(list("C:\\*.*", 0x10).substr(0, 4), "ZED/");

    DosFind find{};
    EXPECT_EQ(dos_find_first("C:\\NONE\\*.*", 0x10, &find), DOS_PATH_NOT_FOUND);
    // The directory exists but has nothing to show under this mask, which is a different result
    // from a missing path. find.search stays null, so no search is left to close.
    EXPECT_EQ(dos_find_first("C:\\ZED\\SUB\\*.*", 0, &find), DOS_NO_MORE_FILES);
    EXPECT_EQ(find.search, nullptr);
    EXPECT_EQ(dos_find_first("D:\\*.*", 0x10, &find), DOS_PATH_NOT_FOUND);
    ASSERT_EQ(dos_find_first("C:\\*.*", 0x10, &find), 0);
    EXPECT_EQ(host.fs.open_searches(), 1);  // open until closed, as on Linux
    dos_find_close(&find);
    EXPECT_EQ(host.fs.open_searches(), 0);
}

TEST_F(TestHostTest, FilesRoundTripThroughRealStreams)
{
    std::string list_path = std::string(HostWorkPath()) + "TAGLIST.TXT";
    FILE* f = dos_open(list_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "C:\\DOCS\\A.TXT\r\n");
    // The path has 13 characters and the line end two more.
    EXPECT_EQ(std::ftell(f), 15);
    std::fseek(f, 0, SEEK_SET);
    // Overwrites the drive letter in place; the other 14 bytes must survive.
    std::fputc('D', f);
    std::fclose(f);
    EXPECT_EQ(host.fs.content("A:\\TAGLIST.TXT"), "D:\\DOCS\\A.TXT\r\n");

    f = dos_open("taglist.txt", "rb");  // relative, any case, in A:\ .
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 15);
    // Offset 3 skips "D:\". Only four of the five zeroed bytes in buf are filled, so the string
    // stays terminated.
    std::fseek(f, 3, SEEK_SET);
    char buf[5] = {};
    EXPECT_EQ(std::fread(buf, 1, 4, f), 4u);
    EXPECT_STREQ(buf, "DOCS");
    EXPECT_EQ(std::fputc('x', f), EOF);  // "rb" does not write
    std::fclose(f);

    // Opening with "wb" must empty the file first: the 15 bytes from before are replaced by a
    // single one.
    f = dos_open("TAGLIST.TXT", "wb");
    std::fputs("E", f);
    std::fclose(f);
    EXPECT_EQ(host.fs.content("A:\\TAGLIST.TXT"), "E");

    host.fs.add_file("C:\\RO.TXT", "keep", 0x21);
    EXPECT_EQ(dos_open("C:\\RO.TXT", "wb"), nullptr);
    EXPECT_EQ(dos_open("C:\\NODIR\\X.TXT", "wb"), nullptr);
    EXPECT_EQ(dos_open("C:\\NONE.TXT", "rb"), nullptr);
    EXPECT_EQ(dos_open("C:\\", "rb"), nullptr);
    // A refused "wb" must not have truncated the read-only file.
    EXPECT_EQ(host.fs.content("C:\\RO.TXT"), "keep");
}

TEST_F(TestHostTest, StreamsLeftOpenAreClosedAndReported)
{
    check_leaks = false;
    FILE* f = dos_open("VIEW.PTR", "wb");
    std::fputs("12345678", f);
    EXPECT_EQ(host.fs.open_files(), 1);
    EXPECT_NONFATAL_FAILURE(host.expect_no_leaks(), "files the module did not close");
    host.fs.close_all();
    // The test never flushed or closed the stream itself, so finding all eight bytes shows that
    // close_all wrote them out.
    EXPECT_EQ(host.fs.content("VIEW.PTR"), "12345678");
}

TEST_F(TestHostTest, MenuFunctionSeesFilesAndMayDrawOverTheScreen)
{
    host.fs.add_file("A:\\TAGLIST.TXT", "C:\\A.TXT\r\n");
    std::string seen;
    host.on_menu = [&](int16_t function, const char* parameter) -> int16_t {
        seen = std::to_string(function) + " " + parameter + " " + host.fs.content("A:\\TAGLIST.TXT");
        // Goes straight to the terminal, past the encoder, and leaves the cursor somewhere the
        // encoder does not know of.
        host.oracle.write_raw("\x1b[1;1HSENT");
        return 7;
    };
    HostGotoXY(5, 5);
    EXPECT_EQ(HostMenuFunction(MENU_DOWNLOAD, "/F=@A:\\TAGLIST.TXT /A"), 7);
    EXPECT_EQ(seen, "32 /F=@A:\\TAGLIST.TXT /A C:\\A.TXT\r\n");
    HostGotoXY(5, 5);  // sent again: the transfer moved the cursor
    const std::string& sent = host.oracle.bytes_sent();
    // ESC [ 5 ; 5 H is six bytes. Had the encoder still trusted its old position, it could have
    // left this second move out.
    EXPECT_EQ(sent.substr(sent.size() - 6), "\x1b[5;5H");
    EXPECT_EQ(host.oracle.row_text(1).substr(0, 4), "SENT");
    EXPECT_EQ(host.oracle.cursor_col(), 5);
}

// The cells of a small hand-drawn frame, as the mirror would hold them.
void fill(ScreenMirror& m, int col, int row, std::initializer_list<uint8_t> chars, uint8_t attr)
{
    // col and row count from 1, while cells is indexed from 0 with the column first.
    for (uint8_t ch : chars)
        m.cells[col++ - 1][row - 1] = {ch, attr};
}

TEST(Oracle, AgreesWithAHandFilledMirrorInBothCharsets)
{
    for (Charset charset : {Charset::cp437, Charset::utf8}) {
        Oracle o(charset);
        ScreenMirror m{};
        o.set_color(0x0F);
        o.put_string("\f");
        o.set_color(0x1F);
        o.goto_xy(2, 4);
        for (int ch : {0xC9, 0xCD, 0xBB, 0x41, 0x09})
            o.put_char(static_cast<uint8_t>(ch));
        fill(m, 2, 4, {0xC9, 0xCD, 0xBB, 'A', 0x09}, 0x1F);
        o.set_color(0x70);
        o.goto_xy(1, 1);
        o.put_char(0xB3);
        o.set_color(0xCE);
        // No goto comes before it: drawing the bar at column 1 moved the cursor to column 2.
        o.put_char('z');
        fill(m, 1, 1, {0xB3}, 0x70);
        fill(m, 2, 1, {'z'}, 0xCE);

        EXPECT_EQ(o.compare(m), "") << int(charset);
        // The length is in bytes: a blank, three box characters of three bytes each in UTF-8, the
        // A, and the cell of character 0x09, which reads as a space. In cp437 below, the same six
        // cells take six bytes.
        EXPECT_EQ(o.row_text(4).substr(0, 12), " \u2554\u2550\u2557A ");
        EXPECT_EQ(o.row_cp437(4).substr(0, 6), " \xC9\xCD\xBB"
                                               "A ");
        EXPECT_EQ(o.cell_attr(2, 4), 0x1F);
        EXPECT_EQ(o.cell_attr(2, 1), 0xCE);
        EXPECT_EQ(o.cell_attr(80, 25) & 0xF0, 0x00);  // cleared in 15 on 0

        // The first change alters only the attribute of column 3, row 4; the second gives a blank
        // in the far corner another background. Both must count as differences.
        m.cells[2][3] = {0xCD, 0x1E};
        m.cells[79][24] = {' ', 0x1F};
        std::string diff = o.compare(m);
        EXPECT_NE(diff.find("2 cells differ"), std::string::npos) << diff;
        EXPECT_NE(diff.find("col 3 row 4: mirror '\u2550' CD attr 1E, terminal '\u2550' attr 1F"),
                  std::string::npos)
            << diff;
        EXPECT_NE(diff.find("row 4 mirror   | \u2554\u2550\u2557A "), std::string::npos) << diff;
    }
}

TEST(Oracle, NeverDrawnCellsMustLookBlank)
{
    Oracle o;
    ScreenMirror m{};
    // A zeroed mirror cell has character 0 and attribute 0, and has to match a terminal cell
    // nobody has drawn on.
    EXPECT_EQ(o.compare(m), "");
    o.set_color(0x1F);
    o.put_string("\f");  // a blue screen the mirror knows nothing of
    // All 80 x 25 cells differ, by their background alone.
    EXPECT_NE(o.compare(m).find("2000 cells differ"), std::string::npos);
}

TEST_F(TestHostTest, ScreenIsCheckedAgainstTheMirrorAtEachKey)
{
    host.type("ab");
    HostGotoXY(1, 1);
    HostPutChar('A');
    // The character agrees with the terminal but attribute 0 does not, so the mirror is wrong in
    // just this cell.
    screen_mirror.cells[0][0] = {'A', 0};
    // The failed check does not hold the key back: this read still takes the a, which is why the
    // next one gets b.
    EXPECT_NONFATAL_FAILURE(HostReadKey(), "before key 1 the screen is not the mirror");
    EXPECT_EQ(HostReadKey(), 'b');  // one report, not one per key
}

}  // namespace
