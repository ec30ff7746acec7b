#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace dovarin {

// Colours the window was designed with.
inline const QColor kSkyBlue(166, 202, 240);
// The Windows default colour of an active title bar; Linux has no such system colour.
inline const QColor kActiveTitleBar(153, 180, 209);

// Paints a widget's own background in `colour`.
void fillBackground(QWidget* widget, const QColor& colour);

// A font by family name at a character height in pixels.
QFont pixelFont(const QString& family, int pixelHeight, bool bold = false);

// Maps the Windows families the window asks for to installed ones of close metrics.
void installFontSubstitutes();

} // namespace dovarin
