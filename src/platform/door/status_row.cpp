// The host's own messages on row 25, which the browser never draws on: a
// message shown at once and kept up until the browser's next key, a notice
// tied to the file being viewed, and the blank row once that viewing ends.
#include <cstddef>
#include <string>

#include "platform/door/session_state.h"
#include "platform/printable.h"

void paint_status_row(const std::string& text, uint8_t color)
{
    Encoder& e = session->encoder;
    const EncoderCursor browser = encoder_save_cursor(e);
    encoder_set_color(e, color);
    encoder_goto(e, 1, 25);
    for (size_t i = 0; i < 79; ++i) {
        auto ch = i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{' '};
        encoder_put_char(e, printable_byte(ch));
    }
    encoder_restore_cursor(e, browser);
}

void session_say(const std::string& text)
{
    if (!session)
        return;
    paint_status_row(text, MESSAGE_COLOR);
    session->notice_up = false;
    session->result_line = text;
    session_flush();
}

void session_notice(const std::string& text)
{
    if (!session)
        return;
    session_say(text);
    session->notice_up = true;
}

void session_viewing_ended()
{
    if (!session || !session->notice_up)
        return;
    session->notice_up = false;
    session->result_line.clear();
    paint_status_row("", BLANK_COLOR);
}

void session_hyperlink(int col, int row, const std::string& url, const std::string& text)
{
    if (!session || session->encoder.charset != Charset::utf8)
        return;
    session_flush();
    encoder_hyperlink(session->encoder, col, row, url, text);
    session_flush();
}
