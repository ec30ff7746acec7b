#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace dovarin {

// Wire text is Windows-1252, as peers on Windows speak it. These convert at the boundary
// between the window's Unicode text and the codec's bytes.

// A character that Windows-1252 cannot hold becomes '?'.
std::string toCp1252(const QString& text);

// Bytes left undefined by Windows-1252 (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
// control of the same value, as Windows itself does; nothing is ever rejected.
QString fromCp1252(std::string_view bytes);

// True when every character of `text` has a Windows-1252 byte, so it survives the wire.
bool fitsCp1252(const QString& text);

} // namespace dovarin
