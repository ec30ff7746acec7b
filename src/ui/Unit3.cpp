#include "ui/Unit3.h"

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
    setObjectName("Form3");
    setWindowTitle("Comment utiliser?");
    setFixedSize(647, 285);
}
