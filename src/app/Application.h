#pragma once

#include <functional>

class TForm1;

namespace dovarin {

// The start-up order: the application titled "Dovarin", Form1 (whose creation handler runs),
// then the hidden Form2 and Form3, the main window shown with the focus in its first field,
// events until it closes, the windows destroyed last created first. `created` runs once the
// three windows exist, before the main window is shown. Returns the exit code, 0.
int RunApplication(int argc, char* argv[], const std::function<void(TForm1*)>& created = {});

} // namespace dovarin
