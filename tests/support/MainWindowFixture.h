#pragma once

// Creates the three windows as the program does at start and tears them down in its order.

#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <memory>

struct MainWindowFixture {
    TForm1* Form1 = nullptr;
    TForm2* Form2 = nullptr;
    TForm3* Form3 = nullptr;

    explicit MainWindowFixture(bool show = true) {
        Form1 = new TForm1;
        Form2 = new TForm2(Form1);
        Form3 = new TForm3(Form1);
        Form1->SetHelpWindows(Form2, Form3);
        if (show) {
            Form1->show();
            Form1->activateWindow();
            Form1->AdressIpServer->setFocus();
            (void)QTest::qWaitForWindowActive(Form1);
        }
    }
    ~MainWindowFixture() {
        if (Form1 && Form1->isVisible())
            Form1->close();
        delete Form3;
        delete Form2;
        delete Form1;
    }
    MainWindowFixture(const MainWindowFixture&) = delete;
    MainWindowFixture& operator=(const MainWindowFixture&) = delete;

    template <typename T> T* find(const char* name) const { return Form1->findChild<T*>(name); }
};
