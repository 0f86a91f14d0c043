// The link screen's layout.
#include "platform/downloads/link_screen.h"

#include "platform/downloads/listed_files.h"
#include "platform/downloads/qr_code.h"

namespace {

constexpr uint8_t TITLE_COLOR = 0x0F;  // bright white on black
constexpr uint8_t URL_COLOR = 0x0E;    // yellow
constexpr uint8_t TEXT_COLOR = 0x07;
constexpr uint8_t CODE_COLOR = 0x70;  // black on light grey: dark modules on light
constexpr int LAST_COL = 79;          // column 80 and row 25 are never written
constexpr int LAST_ROW = 24;
constexpr int TEXT_COLS = 36;

std::string local_time_text(int64_t when)
{
    time_t t = static_cast<time_t>(when);
    tm local{};
    char text[40];
    if (!localtime_r(&t, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", &local) == 0)
        return "-";
    return text;
}

}  // namespace

LinkPicture link_picture(const LinkScreen& s)
{
    LinkPicture p;
    p.texts.push_back({1, 1, TITLE_COLOR, "Your download link"});
    p.url_row = 2;
    for (size_t at = 0; at < s.url.size(); at += LAST_COL)
        p.url_pieces.push_back(s.url.substr(at, LAST_COL));
    for (size_t i = 0; i < p.url_pieces.size(); ++i)
        p.texts.push_back({1, p.url_row + static_cast<int>(i), URL_COLOR, p.url_pieces[i]});
    int top = p.url_row + static_cast<int>(p.url_pieces.size()) + 1;

    std::vector<std::string> code = qr_rows(s.url, static_cast<size_t>(LAST_COL - TEXT_COLS - 2),
                                            static_cast<size_t>(LAST_ROW - top + 1));
    std::vector<std::string> lines = {
        count_of(s.files, "file") + ", " + size_text(s.bytes) + ".",
        "",
        "The link works until",
        local_time_text(s.expires) + ".",
        "",
        "Open it in a browser, or with",
        "curl -OJ; a broken download",
        "goes on where it stopped.",
        "",
        code.empty() ? "The link is too long for a QR" : "Or scan the code with a phone.",
        code.empty() ? "code on this screen." : "",
        "",
        "Press any key to go back.",
    };
    for (size_t i = 0; i < lines.size() && top + static_cast<int>(i) <= LAST_ROW; ++i) {
        if (!lines[i].empty())
            p.texts.push_back({1, top + static_cast<int>(i), TEXT_COLOR, lines[i]});
    }
    int code_col = LAST_COL - (code.empty() ? 0 : static_cast<int>(code[0].size())) + 1;
    for (size_t i = 0; i < code.size(); ++i)
        p.texts.push_back({code_col, top + static_cast<int>(i), CODE_COLOR, code[i]});
    return p;
}
