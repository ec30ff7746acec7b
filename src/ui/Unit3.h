/*
 * Declares an InfoWindow with public child pointers, null until the constructor in Unit3.cpp fills
 * them.
 */
#pragma once

#include "ui/InfoWindow.h"

class QFrame;
class QLabel;
class QPushButton;

// The How-to-use window.
class TForm3 : public InfoWindow {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    // The fields follow the order in which the constructor creates them, from the top of the
    // window down, not their numbers.
    QLabel* StaticText1 = nullptr;
    QLabel* StaticText2 = nullptr;
    QLabel* StaticText9 = nullptr;
    QLabel* StaticText8 = nullptr;
    QLabel* StaticText10 = nullptr;
    QLabel* StaticText3 = nullptr;
    QLabel* StaticText6 = nullptr;
    QLabel* StaticText4 = nullptr;
    QLabel* StaticText5 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* StaticText7 = nullptr;
    QPushButton* BitBtn1 = nullptr;
};
