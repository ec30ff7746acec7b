/*
 * Declares an InfoWindow whose child widgets are public pointers, null until the constructor in
 * Unit2.cpp creates them.
 */
#pragma once

#include "ui/InfoWindow.h"

class QLabel;
class QPushButton;

// The About window.
class TForm2 : public InfoWindow {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    QLabel* StaticText1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* StaticText2 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* StaticText3 = nullptr;
    QLabel* StaticText4 = nullptr;
    QLabel* StaticText5 = nullptr;
    QLabel* StaticText6 = nullptr;
    QPushButton* BitBtn1 = nullptr;
};
