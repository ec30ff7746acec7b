// Windows-1252 both ways: every byte string survives bytes -> text -> bytes unchanged, and any
// text encodes to one byte per character that is either that character's byte or '?'.

#include "core/Cp1252.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// What each byte decodes to, and which BMP characters Windows-1252 can hold: worked out once,
// so the per-character checks below allocate nothing.
struct CodePage {
    std::array<char16_t, 256> decoded{};
    std::array<bool, 0x10000> holds{};
    CodePage() {
        std::string b;
        for (int i = 0; i < 256; ++i)
            b.push_back(static_cast<char>(i));
        const QString all = dovarin::fromCp1252(b);
        Check(all.size() == 256);
        for (int i = 0; i < 256; ++i) {
            decoded[i] = all.at(i).unicode();
            holds[decoded[i]] = true;
        }
    }
};

const CodePage& Table() {
    static const CodePage table;
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const QString text = dovarin::fromCp1252(bytes);
    Check(text.size() == static_cast<qsizetype>(size));
    Check(dovarin::toCp1252(text) == bytes);

    // The same input read as UTF-16, lone surrogates and all.
    const QString utf16(reinterpret_cast<const QChar*>(data), static_cast<qsizetype>(size / 2));
    const std::string encoded = dovarin::toCp1252(utf16);
    const QList<uint> codePoints = utf16.toUcs4();
    Check(encoded.size() == static_cast<std::size_t>(codePoints.size()));
    const CodePage& page = Table();
    for (qsizetype k = 0; k < codePoints.size(); ++k) {
        const bool same = page.decoded[static_cast<unsigned char>(encoded[k])] == codePoints[k];
        Check(same || encoded[k] == '?');
        // Whatever the code page holds must not be replaced.
        if (codePoints[k] < 0x10000 && page.holds[codePoints[k]]) Check(same);
    }
    return 0;
}
