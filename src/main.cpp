#include "core/DesktopBus.h"
#include "core/FileHelpers.h"
#include "core/ProgramFolder.h"
#include "core/SettingsStore.h"
#include "reduce/ReduceRun.h"
#include "reduce/WorkFolder.h"
#include "windows/Form1.h"
#include "windows/QtPlatform.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// The shared facts of both application objects that main makes, one after the other.
void describeApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Marrowind"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
}

QString programFolder()
{
    return ProgramFolderFor(QCoreApplication::applicationDirPath(),
                            QStringLiteral(VELMORA_DATA_FROM_BIN));
}

// The program's own translation for the system's locale from the program folder's
// "translations", and Qt's own for its dialogs; without them the texts stay in English.
void installTranslations(QTranslator& own, QTranslator& qt)
{
    const QLocale locale;
    // The user's languages in order of preference; English, the program's own, ends the search,
    // so that "en_GB:de" never brings German.
    for (const QString& language : locale.uiLanguages()) {
        if (language.startsWith(QLatin1String("en")))
            break;
        if (own.load(QStringLiteral("velmora_") +
                         QString(language).replace(QLatin1Char('-'), QLatin1Char('_')),
                     programFolder() + QStringLiteral("/translations"))) {
            QCoreApplication::installTranslator(&own);
            break;
        }
    }
    if (qt.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qt);
}

void printLine(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

// What the command line asks for: the paths to add, or an exit status when it is answered
// without a window.
// The exit status that stands for "--help-all", which is answered after the first look.
constexpr int HelpWithQtOptions = 1000;

struct CommandLine
{
    QStringList paths;
    int exitStatus = -1;
};

// A "file:" address as a file manager hands it over: any letter case, "file:/p", "file:///p"
// or "file://localhost/p", with "%" escapes. Such an address never carries a query or a fragment,
// so a bare "?" or "#" belongs to the name.
QString pathFromArgument(const QString& argument)
{
    if (!argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return argument;
    const QString rest = argument.mid(5);
    QString encoded;
    if (!rest.startsWith(QLatin1String("//"))) {
        encoded = rest;
    } else {
        const qsizetype slash = rest.indexOf(QLatin1Char('/'), 2);
        const QString host = rest.mid(2, slash < 0 ? -1 : slash - 2);
        // Another machine's file cannot be read here: the address is kept as it was given.
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            return argument;
        encoded = slash < 0 ? QStringLiteral("/") : rest.mid(slash);
    }
    return QFile::decodeName(QByteArray::fromPercentEncoding(encoded.toUtf8()));
}

void describeCommandLine(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QCoreApplication::translate("main", "Makes WebP images smaller."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(
        QCoreApplication::translate("main", "FILE|FOLDER"),
        QCoreApplication::translate(
            "main", "Files and folders to add to the list, as if they were dropped on it."),
        QCoreApplication::translate("main", "[FILE|FOLDER]..."));
}

// "--help-all" lists Qt's own options as well, and those of the window's toolkit come only with
// a GUI application object: it is made on the offscreen platform, which needs no display, and
// Qt's parser prints the text and ends the program.
[[noreturn]] void printHelpWithQtOptions(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication gui(argc, argv);
    describeApplication();
    QTranslator own;
    QTranslator qt;
    installTranslations(own, qt);
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.process(gui);
    std::exit(0);
}

CommandLine readCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    describeCommandLine(parser);

    CommandLine result;
    if (!parser.parse(arguments)) {
        printLine(stderr, QStringLiteral("velmora: ") + parser.errorText());
        result.exitStatus = 1;
        return result;
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        result.exitStatus = HelpWithQtOptions;
        return result;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        printLine(stdout, parser.helpText().trimmed());
        result.exitStatus = 0;
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        printLine(stdout, QStringLiteral("velmora ") + QCoreApplication::applicationVersion());
        result.exitStatus = 0;
        return result;
    }
    // A drop hands over full paths as they are: a relative one is put after the current folder
    // and not cleaned ("link/.." need not be "."), and one that names nothing is still added, as a
    // drop would add it, with a word on standard error.
    for (const QString& argument : parser.positionalArguments()) {
        // An empty argument would name the current folder and add everything below it.
        if (argument.isEmpty()) {
            printLine(stderr, QStringLiteral("velmora: ") +
                                  QCoreApplication::translate("main", "empty argument ignored"));
            continue;
        }
        QString path = pathFromArgument(argument);
        if (QFileInfo(path).isRelative())
            path = QDir::currentPath() + QLatin1Char('/') + path;
        if (!QFileInfo::exists(path))
            printLine(stderr, QStringLiteral("velmora: ") +
                                  QCoreApplication::translate("main", "no such file or folder: %1")
                                      .arg(argument));
        result.paths.append(path);
    }
    return result;
}

// Qt ends the program with a fatal message when no display can be opened. While the
// application object is made, that message becomes one line of our own and exit status 1;
// the warnings that come before it are held back and passed on only if the start succeeds.
std::string gNoDisplayMessage;
QtMessageHandler gPreviousHandler = nullptr;
QList<std::tuple<QtMsgType, QString>> gHeldMessages;

void startupMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message)
{
    if (type == QtFatalMsg) {
        std::fputs(gNoDisplayMessage.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    Q_UNUSED(context);
    gHeldMessages.append({type, message});
}
} // namespace

int main(int argc, char* argv[])
{
    CommandLine commandLine;
    {
        QCoreApplication core(argc, argv);
        describeApplication();
        QTranslator own;
        QTranslator qt;
        installTranslations(own, qt);
        commandLine = readCommandLine(QCoreApplication::arguments());
        gNoDisplayMessage =
            (QStringLiteral("velmora: ") +
             QCoreApplication::translate(
                 "main", "no display found: start Velmora from a desktop session or set DISPLAY.") +
             QLatin1Char('\n'))
                .toLocal8Bit()
                .toStdString();
    }
    if (commandLine.exitStatus == HelpWithQtOptions)
        printHelpWithQtOptions(argc, argv);
    if (commandLine.exitStatus >= 0)
        return commandLine.exitStatus;

    gPreviousHandler = qInstallMessageHandler(startupMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(gPreviousHandler);
    for (const auto& [type, message] : std::as_const(gHeldMessages))
        qt_message_output(type, QMessageLogContext(), message);
    gHeldMessages.clear();

    describeApplication();
    QApplication::setDesktopFileName(QStringLiteral("app.velmora.Velmora"));
    QTranslator own;
    QTranslator qt;
    installTranslations(own, qt);

    // A window of this user's is open already: it takes the paths, and this start ends.
    SingleInstance instance(QDBusConnection::sessionBus());
    if (!instance.becomeFirst() && instance.handOver(commandLine.paths))
        return 0;

    QtPlatform platform;
    if (const QString warning = ConverterJobsWarning(platform); !warning.isEmpty())
        printLine(stderr, QStringLiteral("velmora: ") + warning);
    // Working copies that a killed run left behind go at the next start.
    WorkFolder::RemoveAbandoned(TempFolder(platform));
    SettingsStore settings;
    Form1 window(platform, settings, programFolder());
    window.move(window.screen()->availableGeometry().center() - window.rect().center());
    window.show();
    QObject::connect(
        &instance, &SingleInstance::pathsHandedOver, &window,
        [&](const QStringList& paths, const QVariantMap& platformData) {
            // The desktop lets the window take the focus with the later start's token.
            for (const auto& [key, variable] :
                 {std::pair{"desktop-startup-id", "DESKTOP_STARTUP_ID"},
                  std::pair{"activation-token", "XDG_ACTIVATION_TOKEN"}}) {
                const QString token = platformData.value(QLatin1String(key)).toString();
                if (!token.isEmpty())
                    qputenv(variable, token.toUtf8());
            }
            window.addHandedOverPaths(paths);
            // VELMORA_QUIT_AFTER_HANDOVER=rows prints the rows and ends the program once a
            // later start has handed its paths over (for tests).
            if (qEnvironmentVariable("VELMORA_QUIT_AFTER_HANDOVER") == QStringLiteral("rows")) {
                for (int row = 1; row <= window.inputList().count(); ++row)
                    printLine(stdout, window.inputList().textAt(row));
                // The later start's answer leaves through the bus's own thread: the program
                // ends once it has gone, or the later start would take the handover as failed.
                QTimer::singleShot(250, &app, [&] { platform.endProgram(); });
            }
        });
    // The command line's paths are added once the window shows, as a drop of them would be.
    // VELMORA_QUIT_WHEN_SHOWN ends the program right after that (a benchmark times the start);
    // set to "rows", it first prints the list's rows, one per line, for the tests.
    QTimer::singleShot(0, &app, [&] {
        if (!commandLine.paths.isEmpty())
            window.ListView1_OLEDragDrop(commandLine.paths);
        if (!qEnvironmentVariableIsSet("VELMORA_QUIT_WHEN_SHOWN"))
            return;
        if (qEnvironmentVariable("VELMORA_QUIT_WHEN_SHOWN") == QStringLiteral("rows")) {
            for (int row = 1; row <= window.inputList().count(); ++row)
                printLine(stdout, window.inputList().textAt(row));
        }
        platform.endProgram();
    });
    // Paths handed over meanwhile come after the command line's own.
    instance.listen();
    return QApplication::exec();
}
