// Tests of the pager: what it draws, its search and repeat, the failure
// prompts, and the screen it leaves behind.
//
// Most tests run the whole module (into the file pane, V, the pager's keys,
// then out again) and look at what the caller saw just before each key was
// handed out: the log's terminal calls are replayed into a fresh terminal,
// which shows exactly what the host's own terminal showed at that moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/test_host.h"
#include "screen/keys.h"
#include "screen/window.h"
#include "viewer/pager.h"
#include "viewer/view_index.h"

namespace {

constexpr uint8_t TEXT_COLOR = 0x1E;       // 14 on 1
constexpr uint8_t HIGHLIGHT_COLOR = 0x5F;  // 15 on 5
constexpr uint8_t BAR_COLOR = 0x70;        // 0 on 7
constexpr int TEXT_TOP = 3;                // screen row of the text window's row 1

const char* const VIEWER_HELP = "[8]UpArr [2]DnArr [9]PgUp [3]PgDn [7]Home [1]End [F]ind [R]epeat [ESC]Exit";
const char* const NOT_FOUND = "String not found, press any key.";
const char* const RESTART = "String not found, restart at top (Y/N)";
const char* const SEARCH_PROMPT = "Enter search string :";

// What the caller's terminal showed at one moment.
struct Screen {
    std::string rows[SCREEN_ROWS + 1];  // 1-based; 80 CP437 bytes each
    int attrs[SCREEN_ROWS + 1][SCREEN_COLUMNS + 1] = {};
    int cursor_col = 0;
    int cursor_row = 0;
    int color = -1;  // the attribute sent last

    // The row without its trailing blanks.
    std::string text(int row) const
    {
        std::string t = rows[row];
        t.erase(t.find_last_not_of(' ') + 1);
        return t;
    }
    // The text window's row (1-21) that starts in the highlight colours; 0
    // when none does.
    int highlight_row() const
    {
        for (int r = 1; r <= VIEWER_ROWS; ++r)
            if (attrs[TEXT_TOP + r - 1][1] == HIGHLIGHT_COLOR)
                return r;
        return 0;
    }
    std::string highlighted() const
    {
        int r = highlight_row();
        return r == 0 ? "" : text(TEXT_TOP + r - 1);
    }
    // Rows first to last agree cell by cell in columns 1 to 79, and column 80
    // looks the same: blank on the same background. The module never draws
    // column 80, but putting back a saved area of columns 1 to 80 sends its
    // never-drawn cells as blanks in attribute 0, where the screen clear
    // left 15 on 0.
    // The attribute of columns first to last of the row; -1 when they differ.
    int color_of(int row, int first, int last) const
    {
        for (int c = first + 1; c <= last; ++c)
            if (attrs[row][c] != attrs[row][first])
                return -1;
        return attrs[row][first];
    }
    bool same_rows(const Screen& other, int first, int last) const
    {
        for (int r = first; r <= last; ++r) {
            if (rows[r] != other.rows[r])
                return false;
            for (int c = 1; c < SCREEN_COLUMNS; ++c)
                if (attrs[r][c] != other.attrs[r][c])
                    return false;
            if ((attrs[r][SCREEN_COLUMNS] & 0xF0) != (other.attrs[r][SCREEN_COLUMNS] & 0xF0))
                return false;
        }
        return true;
    }
};

Screen snapshot(Oracle& o, int color)
{
    Screen s;
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        s.rows[r] = o.row_cp437(r);
        for (int c = 1; c <= SCREEN_COLUMNS; ++c)
            s.attrs[r][c] = o.cell_attr(c, r);
    }
    s.cursor_col = o.cursor_col();
    s.cursor_row = o.cursor_row();
    s.color = color;
    return s;
}

// The screen just before each key the host handed out, in order.
std::vector<Screen> screens_before_keys(const std::vector<HostCall>& log)
{
    Oracle o;
    int color = -1;
    std::vector<Screen> out;
    for (const HostCall& c : log) {
        switch (c.fn) {
        case HostFn::put_char: o.put_char(static_cast<uint8_t>(c.a)); break;
        case HostFn::put_string: o.put_string(c.text.c_str()); break;
        case HostFn::goto_xy: o.goto_xy(static_cast<int>(c.a), static_cast<int>(c.b)); break;
        case HostFn::set_color:
            color = static_cast<int>(c.a);
            o.set_color(static_cast<uint8_t>(c.a));
            break;
        case HostFn::menu_function: o.invalidate(); break;
        case HostFn::read_key:
            if (c.a != 0)
                out.push_back(snapshot(o, color));
            break;
        default: break;
        }
    }
    return out;
}

// Lines "L00", "L01", ... joined by CR LF, with the text of some lines
// replaced; no CR LF after the last line.
std::string numbered(int count, std::vector<std::pair<int, std::string>> replaced = {})
{
    std::vector<std::string> lines;
    for (int k = 0; k < count; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "L%02d", k);
        lines.emplace_back(name);
    }
    for (auto& [k, text] : replaced)
        lines.at(static_cast<size_t>(k)) = text;
    std::string out;
    for (size_t k = 0; k < lines.size(); ++k)
        out += (k == 0 ? "" : "\r\n") + lines[k];
    return out;
}

// The line number a highlighted "Lnn ..." row shows; -1 for any other row.
int line_number(const std::string& text)
{
    if (text.size() < 3 || text[0] != 'L' || !isdigit(static_cast<unsigned char>(text[1])))
        return -1;
    return std::stoi(text.substr(1));
}

class PagerTest : public HostTest {
protected:
    void add(const std::string& name, const std::string& content)
    {
        host.fs.add_file("C:\\" + name, content);
    }

    // Runs the module: TAB into the file pane after its first refresh, V,
    // the pager's keys, then a lone ESC for each of the pager, the file
    // pane and the tree pane.
    void run(std::string_view pager_keys)
    {
        pager_keys_ = pager_keys.size();
        host.pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB).type("V").type(pager_keys);
        for (int k = 0; k < 3; ++k)
            host.key(KEY_ESC).pause(PAUSE_AFTER_ESCAPE_MS);
        EXPECT_EQ(module_entry(0, 0, 0), 0);
        EXPECT_TRUE(host.script_done()) << host.keys_left() << " keys left";
        screens = screens_before_keys(host.log);
    }

    const Screen& at(size_t index) const
    {
        static const Screen none;
        EXPECT_LT(index, screens.size());
        return index < screens.size() ? screens[index] : none;
    }
    const Screen& before_view() const { return at(1); }
    // Before the pager's key k; k = the number of pager keys is the ESC
    // that ends the pager.
    const Screen& pager(size_t k) const { return at(2 + k); }
    const Screen& pager_end() const { return pager(pager_keys_); }

    // The status prompts shown while the pager read a key (the search
    // prompt itself aside), and how often the search prompt read a key.
    std::vector<std::string> prompts() const
    {
        std::vector<std::string> out;
        for (size_t k = 0; k < pager_keys_; ++k) {
            std::string row = pager(k).text(23);
            if (row.rfind("String not found", 0) == 0)
                out.push_back(row);
        }
        return out;
    }
    int search_prompt_reads() const
    {
        int n = 0;
        for (size_t k = 0; k < pager_keys_; ++k)
            n += pager(k).text(23).rfind(SEARCH_PROMPT, 0) == 0;
        return n;
    }

    std::vector<Screen> screens;

private:
    size_t pager_keys_ = 0;
};

TEST_F(PagerTest, DrawsTheFilesDisplayableCharactersOnly)
{
    std::string letters;
    for (int k = 0; k < 100; ++k)
        letters += static_cast<char>('A' + k % 26);
    std::string after_controls = std::string(60, '\x01') + std::string(100, 'z');
    add("A.TXT", numbered(20, {
                                  {0, letters},
                                  {1, "tab\there\tnot expanded"},
                                  {2, "esc\x1b[2J\x18"
                                      "can\x07"},
                                  {3, "high\xB3\xE9\x80\xFF"
                                      "bytes"},
                                  {4, "del\x7F"
                                      "end"},
                                  {5, after_controls},
                                  {6, std::string("nul\0after", 9)},
                              }));
    run("");
    const Screen& s = pager_end();
    const Screen& before = before_view();

    EXPECT_TRUE(s.same_rows(before, 1, 1)) << "row 1 is not drawn on";
    EXPECT_EQ(s.text(2), "Varok Viewer: A.TXT");
    EXPECT_EQ(s.text(24), VIEWER_HELP);
    EXPECT_EQ(s.color_of(2, 1, 79), BAR_COLOR);
    EXPECT_EQ(s.color_of(24, 1, 79), BAR_COLOR);
    std::vector<std::string> expected = {
        letters.substr(0, 78),
        "tabherenot expanded",
        "esc[2Jcan",
        "highbytes",
        "del end",                       // 127 takes its column; the terminal shows it blank
        std::string(132 - 1 - 60, 'z'),  // the fetch takes 132 bytes: LF, 60 controls, 71 letters
        "nul",
    };
    for (int k = 7; k < 20; ++k)
        expected.push_back("L" + std::to_string(k / 10) + std::to_string(k % 10));
    expected.push_back("");  // the 21st row: the file has 20 lines
    for (int r = 1; r <= VIEWER_ROWS; ++r) {
        int row = TEXT_TOP + r - 1;
        EXPECT_EQ(s.text(row), expected[static_cast<size_t>(r - 1)]) << "text row " << r;
        EXPECT_EQ(s.rows[row][78], ' ') << "column 79 of text row " << r;
        int color = r == 1 ? HIGHLIGHT_COLOR : TEXT_COLOR;
        EXPECT_EQ(s.color_of(row, 1, 79), color) << "text row " << r;
    }
    for (int row = 1; row <= 24; ++row) {
        EXPECT_EQ(s.rows[row][79], before.rows[row][79]) << "column 80 of row " << row;
        EXPECT_EQ(s.attrs[row][80], before.attrs[row][80]) << "column 80 of row " << row;
    }
    EXPECT_EQ(render(host.calls({HostFn::open_file})),
              R"(open("C:\A.TXT",rb) open("VIEW.PTR",wb) open("VIEW.PTR",rb))");
}

struct SearchCase {
    const char* id;
    std::string content;
    std::string keys;
    int line;  // the current line at the end
    int row;   // its row in the text window
    int search_prompt_reads;
    std::vector<std::string> prompts;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.id << " keys \"" << c.keys << "\""; }

std::vector<SearchCase> search_cases()
{
    const std::string standard =
        numbered(40, {{3, "L03 aBc xyz"}, {12, "L12 ABC"}, {20, "L20 abc"}, {30, "L30 target"}});
    const std::string fifty = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx";
    auto at_byte_250 = [](int shift) {  // line 5 ends in "needle" at byte 250 + shift
        std::string filler(static_cast<size_t>(239 + shift), 'x');
        return numbered(40, {{5, "L05 " + filler + "needle"}});
    };
    const std::string ten_down = "2222222222";  // line 10, on row 11
    return {
        {"FindsTheNextLineHoldingTheStringInAnyCase", standard, "Fabc\r", 3, 1, 4, {}},
        {"TheCurrentLineCounts", standard, "222Fabc\r", 3, 4, 4, {}},
        {"RepeatSearchesBelowWithoutWaitingAtThePrompt", standard, "Fabc\rRR", 20, 1, 4, {}},
        {"RepeatBeforeAnyFindPromptsLikeFind", standard, "Rabc\r", 3, 1, 4, {}},
        {"RestartAnsweredYesFindsTheLineAbove", standard, ten_down + "Fxyz\ry", 3, 4, 4, {RESTART}},
        {"RestartAnsweredNoLeavesTheLine", standard, ten_down + "Fxyz\rNq", 10, 11, 4, {RESTART, NOT_FOUND}},
        {"ARestartedSearchWithoutAHitSaysNothingMore", standard, ten_down + "Fnone\rY", 10, 11, 5, {RESTART}},
        {"RepeatOnTheLastLineAsksNoRestartQuestion", standard, "Fabc\r1Rq", 39, 21, 4, {NOT_FOUND}},
        {"EnterAtAnEmptyPromptMatchesTheCurrentLine", standard, "22222F\r", 5, 6, 1, {}},
        {"TheHitTakesTheHighlightsRowWhenEnoughLinesPrecedeIt", standard, "22222Ftarget\r", 30, 6, 7, {}},
        {"AFiftyFirstCharacterIsDropped",
         numbered(40, {{7, "L07 " + fifty + "!"}}),
         "F" + fifty + "q\r",
         7,
         1,
         52,
         {}},
        {"BackspaceAtAnEmptyPromptDoesNothing", standard, "F\bxy\b\babc\r", 3, 1, 9, {}},
        {"AMatchBeyondColumn78Within250Bytes", at_byte_250(0), "Fneedle\r", 5, 1, 7, {}},
        {"NothingBeyondByte250", at_byte_250(1), "Fneedle\rq", 0, 1, 7, {NOT_FOUND}},
        {"ASingleLineFileShowsNoPrompt", "L00 only line", "FR", 0, 1, 0, {}},
        {"EscapeAtThePromptCancelsAndTheRestOfAKeySequenceIsKeys",
         standard,
         "22Fab\x1b[A",
         2,
         3,
         3,
         {NOT_FOUND}},
        {"RepeatAfterACancelledPromptHasNoStringToRepeat", standard, "Fab\x1bqRabc\r", 3, 1, 7, {NOT_FOUND}},
    };
}

class PagerSearch : public PagerTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(PagerSearch, EndsOnTheExpectedLine)
{
    const SearchCase& c = GetParam();
    add("A.TXT", c.content);
    run(c.keys);
    const Screen& end = pager_end();
    EXPECT_EQ(line_number(end.highlighted()), c.line) << end.highlighted();
    EXPECT_EQ(end.highlight_row(), c.row);
    EXPECT_EQ(search_prompt_reads(), c.search_prompt_reads);
    EXPECT_EQ(prompts(), c.prompts);
    EXPECT_EQ(end.text(24), VIEWER_HELP) << "rows 23 and 24 are put back";
    EXPECT_NE(end.attrs[23][1], BAR_COLOR) << "rows 23 and 24 are put back";
}

INSTANTIATE_TEST_SUITE_P(Cases, PagerSearch, ::testing::ValuesIn(search_cases()),
                         [](const auto& info) { return std::string(info.param.id); });

TEST_F(PagerTest, PromptEditing)
{
    add("A.TXT", numbered(40, {{3, "L03 abc"}}));
    run("F\bxy\bz\rq");
    const Screen& empty = pager(1);  // before the first backspace
    const Screen& after_backspace = pager(2);
    EXPECT_EQ(empty.text(23), SEARCH_PROMPT);
    EXPECT_EQ(after_backspace.text(23), SEARCH_PROMPT);
    EXPECT_EQ(after_backspace.cursor_col, 23);
    EXPECT_EQ(pager(4).text(23), std::string(SEARCH_PROMPT) + " xy");
    EXPECT_EQ(pager(5).text(23), std::string(SEARCH_PROMPT) + " x");
    EXPECT_EQ(pager(5).cursor_col, 24);
    EXPECT_EQ(pager(6).text(23), std::string(SEARCH_PROMPT) + " xz");
    EXPECT_EQ(empty.color_of(23, 1, 79), BAR_COLOR);
    // "XZ" is nowhere in the file.
    EXPECT_EQ(pager(7).text(23), NOT_FOUND);
}

TEST_F(PagerTest, EnterAtAnEmptyPromptRepaintsAndACancelledPromptSeeksNothing)
{
    add("A.TXT", numbered(40, {{3, "L03 abc"}}));
    run("22222F\rFab\x1bq");
    // Enter at an empty prompt: the page is painted again from line 0.
    std::string log = host.terminal_log();
    size_t enter = log.find("Searching for: ");
    ASSERT_NE(enter, std::string::npos);
    EXPECT_NE(log.find("goto(1,3) \"L00 ", enter), std::string::npos) << log.substr(enter, 400);
    // The cancelled prompt searched for nothing.
    EXPECT_NE(log.find("\"Searching for:  ", enter + 1), std::string::npos);
    EXPECT_EQ(log.find("Searching for: AB"), std::string::npos);
}

TEST_F(PagerTest, LongFilesReachTheirLastLine)
{
    constexpr int LINES = 70000;
    std::string content;
    for (int k = 0; k < LINES - 1; ++k) {
        char line[16];
        std::snprintf(line, sizeof line, "line %05d\r\n", k);
        content += line;
    }
    content += "LAST needle";
    add("A.TXT", content);
    run("17Fneedle\r");
    const Screen& at_end = pager(1);
    EXPECT_EQ(at_end.highlight_row(), VIEWER_ROWS);
    EXPECT_EQ(at_end.highlighted(), "LAST needle");
    EXPECT_EQ(at_end.text(TEXT_TOP), "line 69979");
    EXPECT_EQ(pager(2).highlighted(), "line 00000");
    const Screen& found = pager_end();
    EXPECT_EQ(found.highlight_row(), 1);
    EXPECT_EQ(found.highlighted(), "LAST needle");
    EXPECT_EQ(found.text(TEXT_TOP + 1), "");
}

struct FailureCase {
    const char* id;
    std::function<void(TestHost&)> set_up;
    const char* tree_keys;  // to reach the directory of the file
    const char* text;
    const char* opens;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.id; }

// A chain of directories whose listing pattern just fits 80 bytes; the
// path of a file with an 8.3 name in the last one does not.
std::string deep_directory()
{
    std::string deep = "C:";
    for (char c = 'A'; c < 'A' + 8; ++c)
        deep += "\\" + std::string(8, c);
    return deep;
}

std::vector<FailureCase> failure_cases()
{
    return {
        {"TheFileCannotBeOpened", [](TestHost& h) { h.fail_open("C:\\A.TXT", "rb"); }, "",
         "Unable to open selected file, press any key. . .", R"(open("C:\A.TXT",rb)=null)"},
        {"ItsPathDoesNotFit", [](TestHost& h) { h.fs.add_file(deep_directory() + "\\ABCDEFGH.TXT", "text"); },
         "1", "Unable to open selected file, press any key. . .", ""},
        {"ViewPtrCannotBeCreated", [](TestHost& h) { h.fail_open("VIEW.PTR", "wb"); }, "",
         "Unable to create viewer index file, press any key. . .",
         R"(open("C:\A.TXT",rb) open("VIEW.PTR",wb)=null)"},
        {"ViewPtrCannotBeReopened", [](TestHost& h) { h.fail_open("VIEW.PTR", "rb"); }, "",
         "Unable to open viewer index file, press any key. . .",
         R"(open("C:\A.TXT",rb) open("VIEW.PTR",wb) open("VIEW.PTR",rb)=null)"},
    };
}

class PagerFailure : public PagerTest, public ::testing::WithParamInterface<FailureCase> {};

// Each failure shows its prompt, then the file pane is back as it was, with
// the viewed file closed.
TEST_P(PagerFailure, PromptsAndReturnsToTheFilePane)
{
    const FailureCase& c = GetParam();
    add("A.TXT", "L00\r\nL01");
    c.set_up(host);
    host.pause(PAUSE_FOR_REFRESH_MS).type(c.tree_keys).pause(PAUSE_FOR_REFRESH_MS);
    host.key(KEY_TAB).type("V").type("x");
    host.key(KEY_ESC).pause(PAUSE_AFTER_ESCAPE_MS).key(KEY_ESC).pause(PAUSE_AFTER_ESCAPE_MS);
    EXPECT_EQ(module_entry(0, 0, 0), 0);
    EXPECT_TRUE(host.script_done());
    screens = screens_before_keys(host.log);
    size_t v = std::strlen(c.tree_keys) + 1;  // the V key
    EXPECT_EQ(at(v + 1).text(23), c.text);
    EXPECT_TRUE(at(v + 2).same_rows(at(v), 1, 24)) << "the file pane's screen is back";
    EXPECT_EQ(at(v + 2).cursor_col, at(v).cursor_col);
    EXPECT_EQ(at(v + 2).cursor_row, at(v).cursor_row);
    EXPECT_EQ(render(host.calls({HostFn::open_file})), c.opens);
    EXPECT_EQ(host.fs.open_files(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PagerFailure, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return std::string(info.param.id); });

TEST_F(PagerTest, EscapePutsTheFilePaneBackAndTheNextFileStartsAfresh)
{
    add("A.TXT", numbered(40, {{30, "L30 abc"}}));
    add("B.TXT", "B0\r\nB1 abc");
    host.pause(PAUSE_FOR_REFRESH_MS).key(KEY_TAB).type("V3Fabc\r");  // keys 0-7
    host.key(KEY_ESC).pause(PAUSE_AFTER_ESCAPE_MS);                  // 8: the pager ends
    host.type("2VR").key(KEY_ESC).type("q");                         // 9-13
    host.key(KEY_ESC).pause(PAUSE_AFTER_ESCAPE_MS);                  // 14: the pager ends
    host.key(KEY_ESC).pause(PAUSE_AFTER_ESCAPE_MS).key(KEY_ESC).pause(PAUSE_AFTER_ESCAPE_MS);
    EXPECT_EQ(module_entry(0, 0, 0), 0);
    EXPECT_TRUE(host.script_done());
    screens = screens_before_keys(host.log);
    const Screen& before = at(1);

    EXPECT_EQ(at(8).highlighted(), "L30 abc");
    const Screen& back = at(9);
    EXPECT_TRUE(back.same_rows(before, 1, 24)) << "rows 1 to 24 as before V";
    EXPECT_EQ(back.cursor_col, before.cursor_col);
    EXPECT_EQ(back.cursor_row, before.cursor_row);
    EXPECT_EQ(back.color, before.color);
    // The file pane's window is current again: 2 moves its highlight.
    const Screen& moved = at(10);
    EXPECT_EQ(moved.attrs[4][41], TEXT_COLOR);
    EXPECT_EQ(moved.attrs[5][41], HIGHLIGHT_COLOR);
    EXPECT_NE(moved.text(5).find("B.TXT"), std::string::npos);

    EXPECT_EQ(at(12).text(2), "Varok Viewer: B.TXT");
    EXPECT_EQ(at(12).text(23), SEARCH_PROMPT) << "R waits with an empty string";
    EXPECT_EQ(at(12).cursor_col, 23);
    EXPECT_EQ(at(13).text(23), NOT_FOUND);
    EXPECT_TRUE(at(15).same_rows(moved, 1, 24));
    EXPECT_EQ(host.fs.content("A:\\VIEW.PTR").size(), 16u) << "rewritten for B.TXT";
    EXPECT_EQ(host.fs.open_files(), 0);
}

// The search reads the index and the file through block readers; it must
// find what a plain search of the file's lines finds, line by line.
class SearchTest : public HostTest {
protected:
    struct Outcome {
        ListIndex line;
        uint8_t key;
        bool asked_restart;
        bool said_not_found;
    };

    // Each line of content as the search sees it: cut at the carriage
    // returns, its first 250 bytes up to a NUL, upper-cased.
    void take_lines(const std::string& content)
    {
        searched.clear();
        for (size_t start = 0; start <= content.size();) {
            size_t end = std::min(content.find('\r', start), content.size());
            std::string line = content.substr(start, std::min<size_t>(end - start, LINE_SEARCH_MAX));
            line = line.substr(0, line.find('\0'));
            for (char& ch : line)
                if (ch >= 'a' && ch <= 'z')
                    ch = static_cast<char>(ch - 32);
            searched.push_back(line);
            start = end + 1;
        }
    }

    bool line_holds(ListIndex i, const std::string& upper_needle)
    {
        return searched[static_cast<size_t>(i)].find(upper_needle) != std::string::npos;
    }

    std::vector<std::string> searched;

    Outcome per_line_search(ListIndex start, ListIndex last, const std::string& needle, bool restart)
    {
        if (last <= 0)
            return {start, KEY_ESC, false, false};
        std::string upper = needle;
        for (char& ch : upper)
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 32);
        for (ListIndex i = start; i <= last; ++i)
            if (line_holds(i, upper))
                return {i, KEY_ENTER, false, false};
        if (start == 0 || start > last)
            return {start, KEY_ESC, false, true};
        if (!restart)
            return {start, KEY_ESC, true, true};
        for (ListIndex i = 0; i < start; ++i)
            if (line_holds(i, upper))
                return {i, KEY_ENTER, true, false};
        return {start, KEY_ESC, true, false};
    }
};

std::string random_file(std::mt19937& rng)
{
    auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char alphabet[] = "abcdeABCDE  ";
    int profile = below(10);  // 0-5 mixed lines, 6-7 many short ones, 8 long ones, 9 one or two
    profile = profile < 6 ? 0 : profile < 8 ? 1 : profile == 8 ? 2 : 3;
    int lines = profile == 0   ? 30 + below(50)
                : profile == 1 ? 9000 + below(500)
                : profile == 2 ? 120 + below(60)
                               : 1 + below(2);
    std::string out;
    for (int k = 0; k < lines; ++k) {
        int length;
        if (profile == 1)
            length = below(7);  // many short lines: VIEW.PTR spans blocks
        else if (profile == 2)
            length = 300 + below(600);  // long lines: the file spans blocks
        else if (int kind = below(3); kind == 0)
            length = below(20);
        else
            length = kind == 1 ? 240 + below(20) : 300 + below(400);  // about the 250-byte cut
        for (int i = 0; i < length; ++i) {
            const char rare[] = {'\n', '\0', '\x1A', '\xE9'};
            int pick = below(200);
            out += pick < 4 ? rare[pick] : alphabet[below(sizeof alphabet - 1)];
        }
        if (k + 1 < lines) {
            int sep = below(10);
            out += sep < 6 ? "\r" : sep < 9 ? "\r\n" : "\r\r";
        }
    }
    return out;
}

// A string to type at the prompt: empty, made up, taken from anywhere in
// the file, or ending right at or right after the 250th byte of a long
// line; letters in either case.
std::string random_needle(std::mt19937& rng, const std::string& content)
{
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<std::string_view> long_lines;
    for (size_t start = 0; start <= content.size();) {
        size_t end = std::min(content.find('\r', start), content.size());
        if (end - start > 256)
            long_lines.push_back(std::string_view(content).substr(start, end - start));
        start = end + 1;
    }
    for (;;) {
        std::string needle;
        size_t kind = below(10);
        if (kind == 0)
            return "";
        if (kind == 1) {
            needle = "eDcBa";
        } else if (kind < 4 && !long_lines.empty()) {
            std::string_view line = long_lines[below(long_lines.size())];
            size_t length = 2 + below(5);
            needle = line.substr(LINE_SEARCH_MAX + below(2) - length, length);
        } else if (!content.empty()) {
            needle = content.substr(below(content.size()), 1 + below(8));
        }
        bool typable = !needle.empty();
        for (char& ch : needle) {
            uint8_t b = static_cast<uint8_t>(ch);
            if (b == 0 || b == '\r' || b == KEY_BACKSPACE || b == KEY_ESC)
                typable = false;
            if (below(2) == 0 && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')))
                ch = static_cast<char>(ch ^ 0x20);
        }
        if (typable)
            return needle;
    }
}

// A file built line by line, each line ended by a bare carriage return, so
// that a line can be placed at an exact offset; the line the search starts
// at and the line it is to find (-1: none) are marked as it is built.
struct Lines {
    std::string text;
    int count = 0;  // lines ended so far: the next line's index
    int start = 0;
    int hit = -1;

    // Adds a line and returns its index.
    int line(const std::string& bytes)
    {
        text += bytes + "\r";
        return count++;
    }
    // Filler lines (of dashes, which no needle holds) up to offset, where
    // the next line then starts.
    void pad_to(size_t offset)
    {
        while (text.size() < offset)
            line(std::string(std::min<size_t>(offset - text.size() - 1, 70), '-'));
    }
};

// The search across the places a scan of the file's bytes could go wrong:
// a block's edge, the last byte of a line's 250-byte window and the byte
// past it, a NUL, the case rule, the restart.
struct EdgeCase {
    const char* id;
    std::function<void(Lines&)> build;
    std::string needle;   // as typed
    char restart_answer;  // 0: the restart question is not asked
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.id; }

// An edge of the blocks that the search reads, and of those that lines are
// fetched in.
constexpr size_t EDGE = VIEWER_SCAN_BLOCK;
static_assert(VIEWER_SCAN_BLOCK % VIEWER_READ_BLOCK == 0);

std::vector<EdgeCase> edge_cases()
{
    const std::string window_end = std::string(244, '.') + "needle";  // its last byte is the 250th
    const std::string past_window = "." + window_end;
    // A line at offset whose text is bytes; it is the hit when found.
    auto one_line = [](size_t offset, std::string bytes, bool found) {
        return [=](Lines& f) {
            f.line("first line");
            f.pad_to(offset);
            int at = f.line(bytes);
            f.line("after");
            if (found)
                f.hit = at;
        };
    };
    const size_t e = EDGE;
    return {
        {"AcrossABlockEdge", one_line(e - 3, "needle", true), "needle", 0},
        {"EndingAtABlockEdge", one_line(e - 6, "needle", true), "NEEDLE", 0},
        {"ALineStartingAtABlockEdge", one_line(e, "needle", true), "needle", 0},
        {"InTheWindowsLastByteAcrossAnEdge", one_line(e - 100, window_end, true), "needle", 0},
        {"JustPastTheWindowAcrossAnEdge", one_line(e - 100, past_window, false), "needle", 0},
        {"PastTheWindowAtAnEdgeThenOnTheNextLine",
         [=](Lines& f) {
             f.pad_to(e - 250);
             f.line(std::string(250, '.') + "needle needle");  // the window ends at the edge
             f.hit = f.line("needle");
         },
         "needle", 0},
        {"ANulBeforeTheHitHidesIt", one_line(e - 2, std::string("..\0..needle", 11), false), "needle", 0},
        {"ANulAfterTheHitDoesNot", one_line(e - 2, std::string("..needle\0", 9), true), "needle", 0},
        {"LettersMatchInEitherCase", one_line(100, "...nEeDlE", true), "NeEdLe", 0},
        {"OnlyLettersFoldCase", one_line(100, "{x}`e\xE9", false), "[X]@e\xC9", 0},
        {"AHitOverlappingAFalseStart", one_line(e - 2, "aaab", true), "aab", 0},
        {"ALineFeedInTheNeedle", one_line(e - 1, "\nneedle", true), "\nNEEDLE", 0},
        {"TheLastBytesOfTheFile",
         [=](Lines& f) {
             f.pad_to(e + 10);
             f.text += "the needle";  // the last line, with no carriage return
             f.hit = f.count;
         },
         "needle", 0},
        {"TheStartLinesWindowCounts",
         [=](Lines& f) {
             f.pad_to(e - 200);
             f.start = f.hit = f.line(window_end);
         },
         "needle", 0},
        {"TheStartLinesBytesPastItsWindowDoNot",
         [=](Lines& f) {
             f.pad_to(e - 200);
             f.start = f.line(past_window);
             f.hit = f.line(window_end);
         },
         "needle", 0},
        {"RestartFindsAHitAcrossAnEdgeAboveTheStart",
         [=](Lines& f) {
             f.pad_to(e - 3);
             f.hit = f.line("needle");
             f.pad_to(2 * e + 5);
             f.start = f.line("start here");
             f.line("end");
         },
         "needle", 'Y'},
        {"RestartFindsTheLineJustAboveTheStart",
         [=](Lines& f) {
             f.pad_to(e);
             f.hit = f.line(window_end);
             f.start = f.line("start here");
             f.line("end");
         },
         "needle", 'y'},
        {"RestartAnsweredNoFindsNothing",
         [=](Lines& f) {
             f.pad_to(e - 3);
             f.line("needle");
             f.start = f.line("start here");
         },
         "needle", 'N'},
        {"ARestartedSearchEndsAtTheStart",
         [=](Lines& f) {
             f.pad_to(e + 3);
             f.start = f.line("start here");
             f.line(past_window);
         },
         "needle", 'Y'},
    };
}

class SearchEdges : public HostTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(SearchEdges, FindTheLineWhoseWindowHoldsTheString)
{
    const EdgeCase& c = GetParam();
    Lines f;
    c.build(f);
    host.fs.add_file("C:\\E.TXT", f.text);
    set_window(1, 1, 80, 25);
    FILE* viewed = dos_open("C:\\E.TXT", "rb");
    ASSERT_EQ(build_viewer_index(viewed), 0);
    attach_viewer_streams(dos_open("VIEW.PTR", "rb"), viewed);
    ListIndex last = viewer_line_count(viewer_index_file) - 1;
    ASSERT_EQ(last, f.count);
    set_window(1, 3, 79, 23);
    host.type(c.needle).key(KEY_ENTER);
    if (c.restart_answer != 0)
        host.key(static_cast<uint8_t>(c.restart_answer));
    // Only a search that ends without a hit and was not restarted says so.
    bool says_not_found = f.hit < 0 && upper_key(static_cast<uint8_t>(c.restart_answer)) != 'Y';
    if (says_not_found)
        host.type("x");
    search_string[0] = '\0';
    uint8_t key = 0;
    EXPECT_EQ(find_in_file(f.start, last, key), f.hit >= 0 ? f.hit : f.start);
    EXPECT_EQ(key, f.hit >= 0 ? KEY_ENTER : KEY_ESC);
    EXPECT_TRUE(host.script_done()) << host.keys_left() << " keys left";
    std::string log = host.terminal_log();
    EXPECT_EQ(log.find("restart at top") != std::string::npos, c.restart_answer != 0);
    EXPECT_EQ(log.find("String not found, press any key.") != std::string::npos, says_not_found);
    std::fclose(viewer_index_file);
    std::fclose(viewed_file);
    attach_viewer_streams(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchEdges, ::testing::ValuesIn(edge_cases()),
                         [](const auto& info) { return std::string(info.param.id); });

// A read that fails during a search (of the viewed file or of VIEW.PTR)
// ends it with the reason, not as a search without a hit; the next search
// starts afresh and reads through an empty line (which gives no bytes) to
// its hit beyond the first block.
TEST_F(SearchTest, AReadErrorEndsTheSearchWithItsReasonAndTheNextSearchRuns)
{
    std::string content = "first\r";  // line 1 is empty
    for (int k = 2; k < 4000; ++k)
        content += "\rline " + std::to_string(k) + " of some filler text";
    content += "\rthe needle";  // line 4000, past 64 KiB
    ASSERT_GT(content.size(), size_t{VIEWER_READ_BLOCK});
    for (const char* failing : {"C:\\R.TXT", "A:\\VIEW.PTR"}) {
        SCOPED_TRACE(failing);
        host.fs.add_file("C:\\R.TXT", content);
        set_window(1, 1, 80, 25);
        FILE* viewed = dos_open("C:\\R.TXT", "rb");
        ASSERT_EQ(build_viewer_index(viewed), 0);
        attach_viewer_streams(dos_open("VIEW.PTR", "rb"), viewed);
        ListIndex last = viewer_line_count(viewer_index_file) - 1;
        ASSERT_EQ(last, 4000);
        set_window(1, 3, 79, 23);
        host.clear_log();
        host.fs.find(failing)->failing_reads = 1;
        host.type("NEEDLE\r").type("x");
        uint8_t key = 0;
        search_string[0] = '\0';
        EXPECT_EQ(find_in_file(0, last, key), 0);
        EXPECT_EQ(key, KEY_ESC);
        std::vector<Screen> screens = screens_before_keys(host.log);
        ASSERT_FALSE(screens.empty());
        EXPECT_EQ(screens.back().text(23), "Cannot read the file: Input/output error, press any key.");

        host.type("needle\r");
        search_string[0] = '\0';
        EXPECT_EQ(find_in_file(0, last, key), 4000);
        EXPECT_EQ(key, KEY_ENTER);
        EXPECT_TRUE(host.script_done());
        std::fclose(viewer_index_file);
        std::fclose(viewed_file);
        attach_viewer_streams(nullptr, nullptr);
    }
}

TEST_F(SearchTest, BlockSearchFindsWhatAPerLineSearchFinds)
{
    set_window(1, 1, 80, 25);
    int searches = 0;
    int hits = 0;
    for (unsigned seed = 1; seed <= 24; ++seed) {
        std::mt19937 rng(seed);
        std::string content = random_file(rng);
        host.fs.add_file("C:\\R.TXT", content);
        FILE* viewed = dos_open("C:\\R.TXT", "rb");
        ASSERT_EQ(build_viewer_index(viewed), 0);
        attach_viewer_streams(dos_open("VIEW.PTR", "rb"), viewed);
        ListIndex last = viewer_line_count(viewer_index_file) - 1;
        take_lines(content);
        ASSERT_EQ(searched.size(), static_cast<size_t>(last + 1));
        set_window(1, 3, 79, 23);
        for (int trial = 0; trial < 8; ++trial) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " trial " + std::to_string(trial));
            ListIndex start = static_cast<ListIndex>(rng() % static_cast<unsigned>(last + 2));
            std::string needle = random_needle(rng, content);
            bool restart = rng() % 3 != 0;
            Outcome expected = per_line_search(start, last, needle, restart);
            if (last > 0)
                host.type(needle).key(KEY_ENTER);
            if (expected.asked_restart)
                host.type(restart ? (rng() % 2 ? "Y" : "y") : "N");
            if (expected.said_not_found)
                host.type("x");
            search_string[0] = '\0';
            uint8_t key = 0;
            EXPECT_EQ(find_in_file(start, last, key), expected.line);
            EXPECT_EQ(key, expected.key);
            EXPECT_TRUE(host.script_done());
            ++searches;
            hits += expected.key == KEY_ENTER;
        }
        std::fclose(viewer_index_file);
        std::fclose(viewed_file);
        attach_viewer_streams(nullptr, nullptr);
    }
    EXPECT_EQ(host.screen_diff(), "");
    // The property means something only when both outcomes occur often.
    EXPECT_GT(hits, searches / 4);
    EXPECT_LT(hits, searches);
}

}  // namespace
