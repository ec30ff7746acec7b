/*
 * Checks the arguments before any window opens and prepares the list Qt is given afterwards.
 * answerCommandLine decodes the raw arguments, has parseCommandLine sort them into one request,
 * and either prints an answer with its exit code or returns nothing so that the program goes on.
 * ToolkitArguments works separately from the same argc and argv, rewriting them through
 * splitToolkitOptionValues. Both paths rely on kQtOptionsWithValue: a name listed there is
 * accepted by the parser and also has its "=value" form split for Qt.
 */
#include "app/CommandLine.h"

#include "core/AppInfo.h"
#include "ui/CommandLineTexts.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace dovarin {

namespace {

// The toolkit's own options, which QApplication takes out of the arguments once it exists. They
// are known here only so that they are not refused; they never show in our usage.
const char* const kQtOptionsWithValue[] = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qwindowgeometry",
    "qwindowicon",
    "qwindowtitle",
    "session",
    "display",
    "geometry",
    "title",
    "icon",
    "name",
    "visual",
    "style",
    "stylesheet",
    "qmljsdebugger",
    "fontengine",
    "dialogs",
};
const char* const kQtFlags[] = {"reverse", "widgetcount", "sync", "nograb", "dograb", "testability"};

// The value name is what makes the parser expect a value: without it, the word after the option
// would count as a positional argument and be refused.
void addQtOption(QCommandLineParser& parser, const char* name, bool takesValue) {
    QCommandLineOption option(QString::fromLatin1(name));
    if (takesValue) option.setValueName(QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
}

// The argument as typed that carries the option `name` (the parser reports names without dashes).
QString typedOption(const QStringList& arguments, const QString& name) {
    // The program's name is skipped. Only the part before "=" is compared, so for the unknown name
    // "colour" the typed "--colour=red" comes back whole.
    for (const QString& argument : arguments.mid(1)) {
        QString bare = argument;
        while (bare.startsWith(u'-'))
            bare.remove(0, 1);
        if (bare.section(u'=', 0, 0) == name) return argument;
    }
    return name;
}

} // namespace

QByteArrayList splitToolkitOptionValues(const QByteArrayList& arguments) {
    QByteArrayList split;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray& argument = arguments.at(i);
        const qsizetype equals = argument.indexOf('=');
        // The program's name, a word or a value is passed on as it is.
        if (i == 0 || !argument.startsWith('-') || equals < 0) {
            split << argument;
            continue;
        }
        const QByteArray option = argument.left(equals);
        QByteArray name = option;
        while (name.startsWith('-'))
            name.remove(0, 1);
        const bool isToolkitOptionWithValue =
            std::any_of(std::begin(kQtOptionsWithValue), std::end(kQtOptionsWithValue),
                        [&name](const char* known) { return name == known; });
        // One or two dashes are accepted, and only the first "=" cuts: "-stylesheet=a=b" becomes
        // "-stylesheet" and "a=b", while "---style=x" stays in one piece.
        if (isToolkitOptionWithValue && option.size() - name.size() <= 2)
            split << option << argument.mid(equals + 1);
        else
            split << argument;
    }
    return split;
}

ToolkitArguments::ToolkitArguments(int argc, char* argv[]) {
    QByteArrayList given;
    for (int i = 0; i < argc; ++i)
        given << QByteArray(argv[i]);
    arguments_ = splitToolkitOptionValues(given);
    // The pointers lead into the byte arrays held by arguments_, so that list must not change once
    // they are taken. Copying the object is disabled for the same reason.
    for (QByteArray& argument : arguments_)
        pointers_.push_back(argument.data());
    // argv ends with a null pointer by convention; argc_ does not count it.
    pointers_.push_back(nullptr);
    argc_ = int(arguments_.size());
}

CommandLineRequest parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // Qt's options are words after a single dash (-platform), as are ours when so typed.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(version);
    for (const char* name : kQtOptionsWithValue)
        addQtOption(parser, name, true);
    for (const char* name : kQtFlags)
        addQtOption(parser, name, false);

    // parse() only reports a failure, whereas process() would print its own message, exit, and
    // need an application object.
    const bool parsed = parser.parse(arguments);
    // A request for help or the version is answered even beside a mistake.
    if (parser.isSet(help)) return {CommandLineRequest::Kind::Help, {}};
    if (parser.isSet(version)) return {CommandLineRequest::Kind::Version, {}};
    // parse() also fails on an unknown option, so this test must precede the one on its result, or
    // the mistake would be reported as a missing value.
    if (!parser.unknownOptionNames().isEmpty())
        return {CommandLineRequest::Kind::UnknownOption,
                typedOption(arguments, parser.unknownOptionNames().constFirst())};
    if (!parsed) return {CommandLineRequest::Kind::MissingValue, arguments.constLast()};
    if (!parser.positionalArguments().isEmpty())
        return {CommandLineRequest::Kind::UnexpectedArgument, parser.positionalArguments().constFirst()};
    return {};
}

namespace {

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
}

int refuse(const QString& mistake) {
    print(stderr, mistake);
    print(stderr, usageText());
    return 2;
}

} // namespace

std::optional<int> answerCommandLine(int argc, char* argv[]) {
    // Decoded by hand because QCoreApplication::arguments() needs an application object, which
    // does not exist yet.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    const CommandLineRequest request = parseCommandLine(arguments);
    switch (request.kind) {
    case CommandLineRequest::Kind::Run:
        return std::nullopt;
    case CommandLineRequest::Kind::Help:
        print(stdout, usageText());
        return 0;
    case CommandLineRequest::Kind::Version:
        print(stdout, QStringLiteral("dovarin ") + QLatin1String(kAppVersion) + QLatin1Char('\n'));
        return 0;
    case CommandLineRequest::Kind::UnknownOption:
        return refuse(unknownOptionText(request.offending));
    case CommandLineRequest::Kind::UnexpectedArgument:
        return refuse(unexpectedArgumentText(request.offending));
    case CommandLineRequest::Kind::MissingValue:
        return refuse(missingValueText(request.offending));
    }
    // Every present kind returns inside the switch; a new one without a case would end here and
    // open the window.
    return std::nullopt;
}

} // namespace dovarin
