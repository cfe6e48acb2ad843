#include "windows/QtPlatform.h"

#include "core/DesktopBus.h"
#include "core/RandomGenerator.h"
#include "windows/ShownTexts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

namespace {
// Qt breaks a wrapped line after a slash or a hyphen too, which split the help's web address
// after "https://". A word joiner (U+2060, drawn as nothing) after every sign of an address
// that is not a letter or a digit keeps the address whole: the line breaks before it instead.
QString KeepAddressesWhole(const QString& text)
{
    static const QRegularExpression address(QStringLiteral("https?://\\S+"));
    QString kept;
    qsizetype from = 0;
    for (const QRegularExpressionMatch& match : address.globalMatch(text)) {
        kept += text.mid(from, match.capturedStart() - from);
        const QString found = match.captured();
        for (qsizetype i = 0; i < found.size(); ++i) {
            kept += found[i];
            if (!found[i].isLetterOrNumber() && i + 1 < found.size())
                kept += QChar(0x2060);
        }
        from = match.capturedEnd();
    }
    return kept + text.mid(from);
}
} // namespace

MessageAnswer QtPlatform::messageBox(const QString& text, MessageButtons buttons,
                                     MessageIcon icon, const QString& title)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(Shown(title));
    // The texts keep their bare CR characters; on screen every break is a new line.
    QString shown = ShownWithParts(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box.setText(KeepAddressesWhole(shown));
    box.setTextFormat(Qt::PlainText);
    switch (icon) {
    case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    }
    if (buttons != MessageButtons::Ok) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        if (buttons == MessageButtons::YesNoDefaultNo)
            box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MessageAnswer::Ok;
}

QStringList QtPlatform::openFileNames(QWidget* owner, const QString& title, const QString& filter)
{
    // Each type of the list is translated on its own.
    QStringList types = filter.split(QStringLiteral(";;"));
    for (QString& type : types)
        type = Shown(type);
    return QFileDialog::getOpenFileNames(owner, Shown(title), QString(),
                                         types.join(QStringLiteral(";;")));
}

QString QtPlatform::browseForFolder(QWidget* owner, const QString& title, const QString& initial)
{
    return QFileDialog::getExistingDirectory(owner, Shown(title), initial);
}

void QtPlatform::openUrl(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

double QtPlatform::secondsSinceMidnight()
{
    return LocalSecondsSinceMidnight();
}

QString QtPlatform::environment(const QString& name)
{
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

QtPlatform::QtPlatform() = default;
QtPlatform::~QtPlatform() = default;

DesktopBus& QtPlatform::desktop()
{
    if (!mDesktop)
        mDesktop = std::make_unique<DesktopBus>(QDBusConnection::sessionBus());
    return *mDesktop;
}

void QtPlatform::notify(const QString& summary, const QString& body)
{
    desktop().notify(summary, body);
}

void QtPlatform::setLauncherProgress(std::optional<double> progress)
{
    desktop().setLauncherProgress(progress);
}

void QtPlatform::alert(QWidget* window)
{
    QApplication::alert(window);
}

void QtPlatform::endProgram()
{
    // Every setting is written the moment it changes, so nothing is lost by not unwinding.
    std::fflush(nullptr);
    std::_Exit(0);
}
