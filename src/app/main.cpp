#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/LogFormat.h"

int main(int argc, char* argv[]) {
    dovarin::useLogFormat();
    // --help, --version and mistakes are answered before a display is needed.
    if (const auto exitCode = dovarin::answerCommandLine(argc, argv)) return *exitCode;
    return dovarin::runApplication(argc, argv);
}
