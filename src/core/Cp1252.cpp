#include "core/Cp1252.h"

#include <array>

namespace dovarin {

namespace {

// Windows-1252 bytes 0x80 to 0x9F. The five bytes it leaves undefined keep the C1 control of
// the same value, which also lets every byte survive a round trip.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

char encode(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == c) return static_cast<char>(0x80 + i);
    return '?';
}

} // namespace

std::string toCp1252(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    const QChar* p = text.constData();
    const QChar* const end = p + text.size();
    while (p < end) {
        const char16_t u = p->unicode();
        if (QChar::isHighSurrogate(u) && p + 1 < end && p[1].isLowSurrogate()) {
            // One character outside the BMP: one '?', not two.
            out.push_back('?');
            p += 2;
            continue;
        }
        out.push_back(QChar::isSurrogate(u) ? '?' : encode(u));
        ++p;
    }
    return out;
}

QString fromCp1252(std::string_view bytes) {
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    QChar* q = out.data();
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        *q++ = QChar(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b));
    }
    return out;
}

bool fitsCp1252(const QString& text) {
    return fromCp1252(toCp1252(text)) == text;
}

} // namespace dovarin
