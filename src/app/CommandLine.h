#pragma once

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace dovarin {

// What the command line asks for. The program itself takes only --help and --version; Qt's own
// options (-platform, -style, -qwindowgeometry…) are accepted here and left to QApplication.
struct CommandLineRequest {
    enum class Kind {
        Run,                // open the window
        Help,               // -h, --help
        Version,            // -v, --version
        UnknownOption,      // `offending` is the option as typed
        UnexpectedArgument, // `offending` is the argument; the program takes none
        MissingValue,       // `offending` is the option whose value is missing
    };
    Kind kind = Kind::Run;
    QString offending;
};

// Reads the arguments (the program's name first) without any application object, so that it
// works before a display is opened.
CommandLineRequest parseCommandLine(const QStringList& arguments);

// Answers --help and --version (on stdout, exit code 0) and a mistake (the mistake and the usage
// on stderr, exit code 2) before any window or display exists. Returns nothing when the window
// is to open.
std::optional<int> answerCommandLine(int argc, char* argv[]);

// Qt takes the value of its own options only as the next argument, while the parser above also
// takes "-platform=offscreen". So such an option goes on split in two ("-platform", "offscreen");
// everything else goes on as it is.
QByteArrayList splitToolkitOptionValues(const QByteArrayList& arguments);

// The arguments QApplication is given (splitToolkitOptionValues), kept for its whole life.
class ToolkitArguments {
public:
    ToolkitArguments(int argc, char* argv[]);
    ToolkitArguments(const ToolkitArguments&) = delete;
    ToolkitArguments& operator=(const ToolkitArguments&) = delete;

    int& argc() { return argc_; }
    char** argv() { return pointers_.data(); }

private:
    QByteArrayList arguments_;
    std::vector<char*> pointers_;
    int argc_ = 0;
};

} // namespace dovarin
