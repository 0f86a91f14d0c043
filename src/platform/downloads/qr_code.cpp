// QR codes as rows of half blocks.
#include "platform/downloads/qr_code.h"

#include <qrencode.h>

#include <memory>

std::vector<std::string> qr_rows(std::string_view text, size_t max_cols, size_t max_rows)
{
    std::string data(text);
    for (QRecLevel level : {QR_ECLEVEL_Q, QR_ECLEVEL_M, QR_ECLEVEL_L}) {
        std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(data.c_str(), 0, level),
                                                        QRcode_free);
        if (!code)
            return {};
        auto width = static_cast<size_t>(code->width);
        for (size_t margin : {size_t{4}, size_t{2}}) {
            size_t side = width + 2 * margin;
            if (side > max_cols || (side + 1) / 2 > max_rows)
                continue;
            auto dark = [&](size_t x, size_t y) {
                if (x < margin || y < margin || x >= margin + width || y >= margin + width)
                    return false;
                return (code->data[(y - margin) * width + (x - margin)] & 1) != 0;
            };
            std::vector<std::string> rows;
            for (size_t y = 0; y < side; y += 2) {
                std::string row;
                for (size_t x = 0; x < side; ++x) {
                    bool upper = dark(x, y);
                    bool lower = y + 1 < side && dark(x, y + 1);
                    row += static_cast<char>(upper && lower ? QR_BOTH
                                             : upper        ? QR_UPPER
                                             : lower        ? QR_LOWER
                                                            : ' ');
                }
                rows.push_back(std::move(row));
            }
            return rows;
        }
    }
    return {};
}
