#pragma once

#include <QPixmap>

namespace dovarin {

// Pictures of the project's own making, drawn rather than shipped as files.
QPixmap WindowIconPicture();   // 60 x 40
QPixmap StopGlyph();           // 40 x 50, beside "Désactiver"
QPixmap SendGlyph();           // 60 x 40, the send button
QPixmap ExitGlyph();           // 50 x 50, the "&Exit" menu item

} // namespace dovarin
