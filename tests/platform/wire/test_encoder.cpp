// The encoder: what it sends for the browser's drawing, checked byte for
// byte where the choice matters and by a real terminal (libvterm, fed only
// the encoder's bytes) everywhere else: after every flush the terminal shows
// the picture drawn, in every terminal profile.
#include <gtest/gtest.h>

#include <random>

#include "browse_helpers.h"
#include "host/oracle.h"
#include "platform/wire/encoder.h"

namespace {

std::string flushed(Encoder& e)
{
    encoder_flush(e);
    std::string bytes = e.out;
    e.out.clear();
    return bytes;
}

void put_text(Encoder& e, const char* text)
{
    for (; *text; ++text)
        encoder_put_char(e, static_cast<uint8_t>(*text));
}

// A cleared screen with the cursor and colour in force known.
Encoder cleared_encoder(bool editing = true)
{
    Encoder e;
    e.editing = editing;
    encoder_set_color(e, 0x0F);
    encoder_put_string(e, "\f");
    flushed(e);
    return e;
}

TEST(Encoder, ColoursSendOnlyWhatChanged)
{
    struct Case {
        bool known;
        uint8_t from;
        uint8_t to;
        const char* sgr;
    } cases[] = {
        {false, 0x00, 0x0F, "\x1b[0;1;37;40m"}, {false, 0x00, 0x70, "\x1b[0;30;47m"},
        {false, 0x00, 0x14, "\x1b[0;31;44m"},   {false, 0x00, 0x36, "\x1b[0;33;46m"},
        {false, 0x00, 0x83, "\x1b[0;36;40;5m"}, {true, 0x1E, 0x1E, ""},
        {true, 0x1E, 0x1F, "\x1b[37m"},         {true, 0x17, 0x1F, "\x1b[1m"},
        {true, 0x1E, 0x5F, "\x1b[37;45m"},      {true, 0x5F, 0x70, "\x1b[0;30;47m"},  // bold off: a reset
        {true, 0x03, 0x83, "\x1b[5m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sgr_change(c.known, c.from, c.to), c.sgr) << int(c.from) << " to " << int(c.to);
}

TEST(Encoder, NothingIsSentUntilAFlushAndNothingForCellsAlreadyShown)
{
    Encoder e = cleared_encoder();
    encoder_goto(e, 5, 3);
    put_text(e, "abc");
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(flushed(e), "\x1b[3;5Habc");
    encoder_goto(e, 5, 3);
    put_text(e, "abc");
    EXPECT_EQ(flushed(e), "");
    encoder_set_color(e, 0x1E);
    encoder_goto(e, 5, 3);
    put_text(e, "axc");
    encoder_goto(e, 5, 3);
    encoder_set_color(e, 0x0F);
    put_text(e, "abc");  // drawn over again before the flush: nothing changed
    EXPECT_EQ(flushed(e), "");
}

// The cursor moves by the cheapest way: relative, carriage return, the cells
// in between sent again, or absolute.
TEST(Encoder, MovesTakeTheCheapestForm)
{
    struct Case {
        int from_col, from_row, to_col, to_row;
        const char* move;
    } cases[] = {
        {10, 5, 12, 5, "ba"},  // the two cells again, in the colour in force
        {10, 5, 30, 5, "\x1b[20C"}, {40, 5, 1, 5, "\r"},      {40, 5, 3, 5, "\rab"},
        {10, 5, 8, 5, "\x1b[2D"},   {10, 5, 10, 6, "\x1b[B"}, {10, 5, 60, 20, "\x1b[20;60H"},
        {10, 9, 1, 1, "\x1b[H"},
    };
    for (const auto& c : cases) {
        Encoder e = cleared_encoder();
        for (int row = 1; row <= 25; ++row) {
            encoder_goto(e, 1, row);
            put_text(e, "abababababababababababababababababababababababababababababababababababababab");
        }
        encoder_goto(e, c.from_col, c.from_row);
        flushed(e);
        encoder_goto(e, c.to_col, c.to_row);
        EXPECT_EQ(flushed(e), c.move)
            << c.from_col << "," << c.from_row << " to " << c.to_col << "," << c.to_row;
    }
}

// Trailing blanks are erased where that is cheaper and the colour allows it:
// to the line's end with EL, a run inside it with ECH when the terminal has
// it, never over a cell nobody drew.
TEST(Encoder, BlankRunsAreErased)
{
    Encoder e = cleared_encoder();
    encoder_goto(e, 1, 4);
    put_text(e, "abcdefghij");
    flushed(e);
    encoder_set_color(e, 0x1E);
    encoder_goto(e, 1, 4);
    put_text(e, "ab");
    for (int i = 0; i < 77; ++i)
        encoder_put_char(e, ' ');
    encoder_goto(e, 1, 5);
    flushed(e);
    encoder_goto(e, 1, 4);
    encoder_set_color(e, 0x70);
    for (int i = 0; i < 80; ++i)
        encoder_put_char(e, ' ');
    std::string el = flushed(e);
    EXPECT_NE(el.find("\x1b[K"), std::string::npos) << el;
    EXPECT_LT(el.size(), 20u) << el;

    Encoder basic = cleared_encoder(false);
    Encoder full = cleared_encoder(true);
    for (Encoder* x : {&basic, &full}) {
        encoder_set_color(*x, 0x1E);
        encoder_goto(*x, 1, 4);
        put_text(*x, "ab");
        for (int i = 0; i < 77; ++i)
            encoder_put_char(*x, ' ');
    }
    std::string with_ech = flushed(full);
    std::string spaces = flushed(basic);
    EXPECT_NE(with_ech.find("\x1b[77X"), std::string::npos) << with_ech;
    EXPECT_EQ(spaces.find('X'), std::string::npos) << spaces;
    EXPECT_GT(spaces.size(), 77u);
}

// The encoder drawing a picture and a model of it that the test keeps, cell
// by cell, as the module's mirror is kept.
class Drawing {
public:
    Drawing(Charset charset, bool editing) : oracle_(charset)
    {
        oracle_.set_editing(editing);
        editing_ = editing;
    }

    void goto_xy(int col, int row)
    {
        oracle_.goto_xy(col, row);
        known_ = col >= 1 && col <= 80 && row >= 1 && row <= 25;
        col_ = col;
        row_ = row;
    }
    void set_color(uint8_t attr)
    {
        oracle_.set_color(attr);
        color_ = attr;
    }
    void put_char(uint8_t ch)
    {
        // Without character insert the last cell of the screen cannot be
        // written; the browser never draws there.
        if (!editing_ && known_ && col_ == 80 && row_ == 25)
            return goto_xy(1, 1);
        oracle_.put_char(ch);
        if (known_ && col_ <= 80)
            mirror_.cells[col_ - 1][row_ - 1] = ScreenCell{ch, color_};
        ++col_;
    }
    // Without editing a clear in a blinking colour could not reach the
    // last cell; the browser clears in 15 on 0.
    void clear()
    {
        if (!editing_ && (color_ & 0x80))
            set_color(color_ & 0x7F);
        oracle_.put_string("\f");
        for (auto& column : mirror_.cells)
            for (auto& cell : column)
                cell = ScreenCell{' ', color_};
        goto_xy(1, 1);
    }
    const ScreenCell& cell(int col, int row) const { return mirror_.cells[col - 1][row - 1]; }
    Oracle& oracle() { return oracle_; }

    // "" when the terminal shows the picture and has its cursor where the
    // picture's is.
    std::string check()
    {
        oracle_.flush();
        std::string diff = oracle_.compare(mirror_);
        if (diff.empty() && known_ && col_ <= 80 &&
            (oracle_.cursor_col() != col_ || oracle_.cursor_row() != row_))
            diff = "cursor at " + std::to_string(oracle_.cursor_col()) + "," +
                   std::to_string(oracle_.cursor_row()) + ", picture's at " + std::to_string(col_) + "," +
                   std::to_string(row_);
        return diff;
    }

private:
    Oracle oracle_;
    ScreenMirror mirror_{};
    bool editing_ = true;
    bool known_ = false;
    int col_ = 0;
    int row_ = 0;
    uint8_t color_ = 0x07;
};

// Random drawing: characters (controls and code page 437 among them), moves
// (to the last column and row, and off the screen), colours, clears, text,
// bands of rows moved by one as a window scrolls, each cell drawn again in
// its own colour, cells never drawn painted back; random flushes, and now
// and then a dropped belief.
void draw_at_random(Drawing& d, std::mt19937& rng, int steps)
{
    const uint8_t colors[] = {0x0F, 0x1E, 0x1F, 0x5F, 0x70, 0x07, 0x17, 0x4E, 0xCE, 0x8F, 0x00};
    const uint8_t glyphs[] = {' ', ' ', ' ', 'a', 'b', 'Z', '7', 0xB3, 0xC9, 0xDB, 0x18, 0x1B, 9};
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    if (pick(2) == 0) {
        d.set_color(colors[pick(5)]);
        d.clear();
    }
    for (int step = 0; step < steps; ++step) {
        switch (pick(13)) {
        case 0:
        case 1: d.goto_xy(1 + pick(80), 1 + pick(25)); break;
        case 2: d.goto_xy(pick(3) == 0 ? 80 : 70 + pick(11), pick(2) == 0 ? 25 : 1 + pick(25)); break;
        case 3: d.goto_xy(pick(2) == 0 ? 0 : 81, 1 + pick(25)); break;
        case 4: d.set_color(colors[pick(11)]); break;
        case 5:
        case 6:
            for (int n = pick(30); n > 0; --n)
                d.put_char(glyphs[pick(13)]);
            break;
        case 7:
            if (pick(8) == 0)
                d.clear();
            break;
        case 8:
        case 9: {
            // A window from left to right, top to bottom moves by one row.
            int left = pick(3) == 0 ? 1 + pick(40) : 1;
            int right = pick(3) == 0 ? left + pick(81 - left) : pick(2) == 0 ? 79 : 80;
            int top = 1 + pick(24);
            int bottom = top + 1 + pick(25 - top);
            bool up = pick(2) == 0;
            std::vector<ScreenCell> moved;
            for (int r = top; r <= bottom; ++r)
                for (int c = left; c <= right; ++c)
                    moved.push_back(d.cell(c, r));
            int width = right - left + 1;
            uint8_t blank_color = colors[pick(4)];
            for (int r = top; r <= bottom; ++r) {
                int from = up ? r + 1 : r - 1;
                d.goto_xy(left, r);
                for (int c = left; c <= right; ++c) {
                    bool opened = from < top || from > bottom;
                    ScreenCell cell = opened ? ScreenCell{' ', blank_color}
                                             : moved[static_cast<size_t>((from - top) * width + (c - left))];
                    if (cell.ch == 0 && cell.attr == 0)
                        cell = ScreenCell{' ', 0x07};
                    d.set_color(cell.attr);
                    d.put_char(cell.ch);
                }
            }
            break;
        }
        case 10: {
            std::string diff = d.check();
            ASSERT_EQ(diff, "") << "after step " << step;
            break;
        }
        case 11:
            if (pick(10) == 0)
                d.oracle().invalidate();
            break;
        case 12:
            // Cells never drawn, painted back from a mirror as 0 on 0.
            d.set_color(0x00);
            for (int n = pick(10); n > 0; --n)
                d.put_char(0);
            break;
        }
    }
    ASSERT_EQ(d.check(), "");
}

struct Profile {
    const char* name;
    Charset charset;
    bool editing;
};

// Test names carry the profile's name, not its bytes (which hold a pointer
// and change from build to build).
void PrintTo(const Profile& profile, std::ostream* out) { *out << profile.name; }

class EncoderProperty : public ::testing::TestWithParam<Profile> {};

TEST_P(EncoderProperty, AfterEveryFlushTheTerminalShowsThePictureDrawn)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        Drawing d(GetParam().charset, GetParam().editing);
        draw_at_random(d, rng, 300);
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, EncoderProperty,
                         ::testing::Values(Profile{"CTermCp437", Charset::cp437, true},
                                           Profile{"CTermUtf8", Charset::utf8, true},
                                           Profile{"NoEditingCp437", Charset::cp437, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pager's page of text lines, first from line first.
void draw_page(Drawing& d, int first)
{
    for (int r = 3; r <= 23; ++r) {
        d.goto_xy(1, r);
        d.set_color(0x1E);
        // Lines that have little in common, as a text's lines have.
        std::mt19937 rng(static_cast<unsigned>(first + r));
        std::string line;
        for (int i = 0; i < 50 + static_cast<int>(rng() % 20); ++i)
            line += static_cast<char>(rng() % 5 == 0 ? ' ' : 'a' + rng() % 26);
        line.resize(79, ' ');
        for (char ch : line)
            d.put_char(static_cast<uint8_t>(ch));
    }
}

// The text moved up one row is a line delete and insert plus the new line
// where the terminal has them, each line again where it has not.
TEST(Encoder, RowsMovedByOneMoveOnTheTerminal)
{
    size_t sizes[2];
    for (bool editing : {true, false}) {
        Drawing d(Charset::cp437, editing);
        d.set_color(0x0F);
        d.clear();
        draw_page(d, 0);
        ASSERT_EQ(d.check(), "");
        size_t before = d.oracle().bytes_sent().size();
        draw_page(d, 1);
        ASSERT_EQ(d.check(), "");
        std::string step = d.oracle().bytes_sent().substr(before);
        EXPECT_EQ(step.find("\x1b[1M") != std::string::npos, editing) << step;
        EXPECT_EQ(step.find("\x1b[L") != std::string::npos, editing) << step;
        sizes[editing ? 0 : 1] = step.size();
    }
    EXPECT_LT(sizes[0] * 8, sizes[1]);
    EXPECT_LT(sizes[0], 100u);
}

// The last cell of the screen is written through an insert, so the
// terminal never scrolls: row 1 stays where it was.
TEST(Encoder, TheLastCellNeverScrollsTheScreen)
{
    Drawing d(Charset::cp437, true);
    d.set_color(0x1F);
    d.clear();
    d.goto_xy(1, 1);
    d.put_char('T');
    d.goto_xy(1, 25);
    for (int i = 0; i < 80; ++i)
        d.put_char(static_cast<uint8_t>('a' + i % 26));
    ASSERT_EQ(d.check(), "");
    EXPECT_EQ(d.oracle().cell_char(1, 1), 'T');
    EXPECT_EQ(d.oracle().cell_char(80, 25), 'a' + 79 % 26);
}

// After another program wrote over the screen, a flush with nothing new
// drawn sends the whole picture again.
TEST(Encoder, AfterInvalidationTheNextFlushRepaintsEverythingDrawn)
{
    Drawing d(Charset::cp437, true);
    d.set_color(0x0F);
    d.clear();
    draw_page(d, 0);
    d.goto_xy(1, 24);
    d.set_color(0x70);
    for (char ch : std::string("[8]UpArr [2]DnArr"))
        d.put_char(static_cast<uint8_t>(ch));
    ASSERT_EQ(d.check(), "");
    d.oracle().write_raw("\x1b[0;1;41m\x1b[2J\x1b[12;30H**B0100000023be50 sz 100%\r\n\x1b[25;1Hrz ");
    d.oracle().invalidate();
    EXPECT_EQ(d.check(), "");
}

TEST(Encoder, CharsetsAndControls)
{
    Encoder cp = cleared_encoder();
    encoder_goto(cp, 2, 1);
    encoder_put_char(cp, 0xC9);
    encoder_put_char(cp, 0x18);  // CAN never goes out raw
    encoder_put_char(cp, 0x1B);
    encoder_put_char(cp, 'x');
    EXPECT_EQ(flushed(cp), " \xC9  x");  // past column 1 by sending its blank again

    Encoder u = cleared_encoder();
    u.charset = Charset::utf8;
    encoder_goto(u, 2, 1);
    encoder_put_char(u, 0xC9);
    encoder_put_char(u, 0xB3);
    encoder_put_char(u, 'x');
    EXPECT_EQ(flushed(u), " \u2554\u2502x");
}

// A hyperlink is written over cells that already show its text: the cells
// stay, and the next move is absolute, the cursor being past the text.
TEST(Encoder, AHyperlinkRewritesItsCellsAndForgetsTheCursor)
{
    Encoder e = cleared_encoder();
    e.charset = Charset::utf8;
    encoder_goto(e, 1, 2);
    put_text(e, "https://h/t/x");
    flushed(e);
    encoder_hyperlink(e, 1, 2, "https://h/t/x", "https://h/t/x");
    EXPECT_EQ(e.out, "\x1b[2;1H\x1b]8;;https://h/t/x\x1b\\https://h/t/x\x1b]8;;\x1b\\");
    e.out.clear();
    EXPECT_EQ(flushed(e), "");
    encoder_goto(e, 14, 2);
    put_text(e, "!");
    EXPECT_EQ(flushed(e), "\x1b[2;14H!");
}

TEST(Encoder, PositionsOffTheScreenPlaceNothing)
{
    Encoder e = cleared_encoder();
    for (auto [col, row] : {std::pair{0, 0}, {-1, -1}, {81, 1}, {1, 26}}) {
        encoder_goto(e, col, row);
        put_text(e, "x");
    }
    EXPECT_EQ(flushed(e), "");
    encoder_goto(e, 80, 1);
    put_text(e, "yz");  // the z falls off the screen
    EXPECT_EQ(flushed(e), "\x1b[79Cy");
}

struct Session {
    std::string screen;  // rows and colours the caller is left with
    size_t bytes;        // sent to the caller in all
};

// The browser on 30 files: into the file pane, steps keys of 2, out again;
// held, the keys arrive faster than they are drawn, and the screen is
// checked only at the end; one by one, after a pause and at every key.
Session file_pane_steps(int steps, bool held)
{
    reset_module_state();
    TestHost host;
    host.install();
    for (int n = 30; n >= 1; --n) {
        char name[24];
        std::snprintf(name, sizeof name, "C:\\F%02d.TXT", n);
        host.fs.add_file(name, "x");
    }
    host.verify_screen_at_each_key = !held;
    host.pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB);
    for (int i = 0; i < steps; ++i) {
        if (!held)
            host.pause(20);
        host.key('2');
    }
    host.pause(20).key(KEY_TAB);
    lone_escape(host);
    run_module(host);
    Session s{"", host.oracle.bytes_sent().size()};
    for (int row = 1; row <= 25; ++row) {
        s.screen += host.oracle.row_cp437(row) + "\n";
        for (int col = 1; col <= 80; ++col)
            s.screen += static_cast<char>(host.oracle.cell_attr(col, row));
    }
    host.uninstall();
    reset_module_state();
    return s;
}

// A held-down key: the pictures between the keys waiting are never sent;
// the caller gets a fraction of the bytes and the same end.
TEST(Typeahead, HeldDownKeySendsOnlyWhereTheHighlightEnds)
{
    Session none = file_pane_steps(0, false);
    Session one_by_one = file_pane_steps(25, false);
    Session held = file_pane_steps(25, true);
    EXPECT_EQ(held.screen, one_by_one.screen);
    size_t steps_one_by_one = one_by_one.bytes - none.bytes;
    size_t steps_held = held.bytes - none.bytes;
    EXPECT_LT(steps_held * 5, steps_one_by_one)
        << steps_held << " held, " << steps_one_by_one << " one by one";
}

}  // namespace
