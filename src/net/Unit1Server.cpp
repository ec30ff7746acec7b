// TForm1: the local server half.
#include "ui/Unit1.h"

// Defines server-side members of TForm1 with empty bodies: a call returns at once, neither reading
// from nor closing the connection passed.
void TForm1::SetupServer() {}
void TForm1::SpeedButton1Click() {}
void TForm1::SpeedButton2Click() {}
void TForm1::IdTCPServer1Connect(dovarin::PeerConnection&) {}
void TForm1::IdTCPServer1Execute(dovarin::PeerConnection&) {}
void TForm1::IdTCPServer1Disconnect(dovarin::PeerConnection&) {}
