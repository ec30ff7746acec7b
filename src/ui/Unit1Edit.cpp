// TForm1: the address key filter and the edit commands.
#include "ui/Unit1.h"

void TForm1::SetupEditCommands() {}
void TForm1::AdressIpServerKeyPress(QObject*, QChar&) {}
