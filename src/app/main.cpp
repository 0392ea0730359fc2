// Start-up: the command line, the application object, then the one main window, then the message loop
// until it closes.
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QIcon>

#include "Version.h"
#include "app/DemoMode.h"
#include "app/DialogService.h"
#include "app/FaceOpenDemo.h"
#include "simulator/Simulator.h"

namespace {

const char kProgram[] = "FaceOpenDemo";

// The options besides --help and --version.
struct TOptions {
    QCommandLineOption demo{
        QStringLiteral("demo"),
        QStringLiteral(
            "Start a simulated terminal on 127.0.0.1 inside the console and point the window at it.")};
    QCommandLineOption journal{
        QStringLiteral("journal"),
        QStringLiteral("Append every exchange, callback and link event to FILE as it happens, one JSON line "
                       "each, passwords and tokens masked."),
        QStringLiteral("FILE")};
    QCommandLineOption site{
        QStringLiteral("site"),
        QStringLiteral("Keep the site (terminals, callbacks) in FILE instead of site.sqlite in the "
                       "user's data folder."),
        QStringLiteral("FILE")};
};

void DescribeCommandLine(QCommandLineParser& parser, const TOptions& options) {
    parser.setApplicationDescription(
        QStringLiteral("Commissioning console for face-recognition access terminals on the local network."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(options.demo);
    parser.addOption(options.journal);
    parser.addOption(options.site);
}

bool AsksOnlyForText(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "-h" || arg == "-?" || arg == "--help" || arg == "--help-all" || arg == "-v" ||
            arg == "--version")
            return true;
    }
    return false;
}

// --help and --version print and end the program before a window system is needed, so they work without
// a display (packaging checks, manual pages). The usage line names the program, not the path it ran from.
void AnswerTextOnly(int argc, char* argv[], const TOptions& options) {
    std::string name = kProgram;
    std::vector<char*> args(argv, argv + argc);
    args[0] = name.data();
    int count = argc;
    QCoreApplication textOnly(count, args.data());
    QCommandLineParser parser;
    DescribeCommandLine(parser, options);
    parser.process(textOnly);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTOR_VERSION));
    const TOptions options;
    if (AsksOnlyForText(argc, argv)) AnswerTextOnly(argc, argv, options);

    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(VANTOR_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(VANTOR_APP_ID)));
    LoadQtChinese(app);  // without Qt's catalogue its own dialogs stay English; the window works the same
    QCommandLineParser parser;
    DescribeCommandLine(parser, options);
    parser.process(app);

    TfrmFaceOpenDemo window;
    frmFaceOpenDemo = &window;
    if (parser.isSet(options.site)) window.SetSitePath(parser.value(options.site));
    window.show();
    // --journal: a file that cannot be opened gets one error box; the console goes on without it.
    if (parser.isSet(options.journal)) window.OpenJournal(parser.value(options.journal));
    // --demo: a simulated terminal in this process, stopped before the window goes.
    const auto simulated =
        parser.isSet(options.demo) ? StartDemo(window, parser.isSet(options.site)) : nullptr;
    return app.exec();
}
