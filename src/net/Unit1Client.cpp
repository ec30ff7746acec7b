// TForm1: the client half.
#include "ui/Unit1.h"

// Defines client-side members of TForm1 with empty bodies, so a call returns at once and the QChar
// passed by reference keeps its value.
void TForm1::SetupClient() {}
void TForm1::Edit1Exit() {}
void TForm1::SpeedButton3Click() {}
void TForm1::IdTCPClient1Connected() {}
void TForm1::SpeedButton4Click() {}
void TForm1::IdTCPClient1Disconnected() {}
void TForm1::SpeedButton5Click() {}
void TForm1::Memo2KeyPress(QObject*, QChar&) {}
