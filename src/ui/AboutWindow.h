#pragma once

#include "ui/InfoWindow.h"

namespace dovarin {

// The About window: the program's name, version and credits.
class AboutWindow : public InfoWindow {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);
};

} // namespace dovarin
