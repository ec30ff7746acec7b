#pragma once

#include "ui/InfoWindow.h"

namespace dovarin {

// The How-to-use window: what the two halves are for and what each needs.
class HowToUseWindow : public InfoWindow {
    Q_OBJECT
public:
    explicit HowToUseWindow(QWidget* parent = nullptr);
};

} // namespace dovarin
