// Windows-1252 both ways: every byte string survives bytes -> text -> bytes unchanged, and any
// text encodes to one byte per character that is either that character's byte or '?'.

#include "net/Cp1252.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// The 256 characters Windows-1252 can hold.
const QString& CodePage() {
    static const QString all = [] {
        std::string b;
        for (int i = 0; i < 256; ++i)
            b.push_back(static_cast<char>(i));
        return dovarin::FromCp1252(b);
    }();
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const QString text = dovarin::FromCp1252(bytes);
    Check(text.size() == static_cast<qsizetype>(size));
    Check(dovarin::ToCp1252(text) == bytes);

    // The same input read as UTF-16, lone surrogates and all.
    const QString utf16(reinterpret_cast<const QChar*>(data), static_cast<qsizetype>(size / 2));
    const std::string encoded = dovarin::ToCp1252(utf16);
    const QList<uint> codePoints = utf16.toUcs4();
    Check(encoded.size() == static_cast<std::size_t>(codePoints.size()));
    for (qsizetype k = 0; k < codePoints.size(); ++k) {
        const QString back = dovarin::FromCp1252(std::string_view(&encoded[k], 1));
        const bool same = back.size() == 1 && back.at(0).unicode() == codePoints[k];
        Check(same || encoded[k] == '?');
        // Whatever the code page holds must not be replaced.
        if (codePoints[k] < 0x10000 && CodePage().contains(QChar(char16_t(codePoints[k])))) Check(same);
    }
    return 0;
}
