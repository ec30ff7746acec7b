#pragma once

#include <QPixmap>

namespace dovarin {

// Pictures of the project's own making, drawn rather than shipped as files.
QPixmap windowIconPicture(); // 60 x 40
QPixmap stopGlyph();         // 40 x 50, beside "Désactiver"
QPixmap sendGlyph();         // 60 x 40, the send button
QPixmap exitGlyph();         // 50 x 50, the "&Exit" menu item

} // namespace dovarin
