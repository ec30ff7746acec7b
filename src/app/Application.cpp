#include "app/Application.h"

#include "core/LocalTime.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"

#include <QApplication>
#include <QLineEdit>

namespace dovarin {

int RunApplication(int argc, char* argv[], const std::function<void(TForm1*)>& created) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Dovarin");
    QGuiApplication::setDesktopFileName("dovarin");
    reloadTimeSettings();

    auto* Form1 = new TForm1;
    auto* Form2 = new TForm2(Form1);
    auto* Form3 = new TForm3(Form1);
    Form1->SetHelpWindows(Form2, Form3);
    if (created) created(Form1);

    Form1->show();
    Form1->activateWindow();
    Form1->AdressIpServer->setFocus();
    app.exec();

    delete Form3;
    delete Form2;
    delete Form1;
    return 0;
}

} // namespace dovarin
