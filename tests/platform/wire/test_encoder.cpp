#include <gtest/gtest.h>

#include "platform/wire/encoder.h"

TEST(Encoder, MovesAndColoursAreSentOnlyWhenTheyChange)
{
    Encoder e;
    encoder_goto(e, 2, 4);
    encoder_goto(e, 2, 4);
    encoder_set_color(e, 0x1F);
    encoder_set_color(e, 0x1F);
    encoder_put_char(e, 'A');
    encoder_goto(e, 3, 4);  // the cursor is already there after 'A'
    EXPECT_EQ(e.out, "\x1b[4;2H\x1b[0;1;37;44mA");
    encoder_invalidate(e);
    e.out.clear();
    encoder_goto(e, 3, 4);
    encoder_set_color(e, 0x1F);
    EXPECT_EQ(e.out, "\x1b[4;3H\x1b[0;1;37;44m");
}

TEST(Encoder, PcColoursMapToAnsi)
{
    struct Case {
        uint8_t attr;
        const char* sgr;
    } cases[] = {
        {0x0F, "\x1b[0;1;37;40m"}, {0x1E, "\x1b[0;1;33;44m"}, {0x5F, "\x1b[0;1;37;45m"},
        {0x70, "\x1b[0;30;47m"},   {0x14, "\x1b[0;31;44m"},   {0x36, "\x1b[0;33;46m"},
        {0x83, "\x1b[0;36;40;5m"},
    };
    for (const auto& c : cases) {
        Encoder e;
        encoder_set_color(e, c.attr);
        EXPECT_EQ(e.out, c.sgr) << int(c.attr);
    }
}

TEST(Encoder, CharsetsAndControls)
{
    Encoder cp;
    encoder_put_char(cp, 0xC9);
    encoder_put_char(cp, 0x18);  // CAN never goes out raw
    encoder_put_char(cp, 0x1B);
    EXPECT_EQ(cp.out, "\xC9  ");

    Encoder u;
    u.charset = Charset::utf8;
    encoder_put_char(u, 0xC9);
    encoder_put_char(u, 0xB3);
    encoder_put_char(u, 'x');
    EXPECT_EQ(u.out, "\u2554\u2502x");
}

TEST(Encoder, ScreenClearHomesTheCursor)
{
    Encoder e;
    encoder_put_string(e, "\f");
    encoder_goto(e, 1, 1);
    EXPECT_EQ(e.out, "\x1b[2J\x1b[H");
}

TEST(Encoder, PositionsOffTheScreenAreNotSent)
{
    Encoder e;
    encoder_goto(e, 0, 0);
    encoder_goto(e, -1, -1);
    encoder_goto(e, 81, 1);
    EXPECT_EQ(e.out, "");
    encoder_goto(e, 1, 1);
    EXPECT_EQ(e.out, "\x1b[1;1H");
}
