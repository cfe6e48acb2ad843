#pragma once

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

// Writes a translation source into the .qm file that Qt loads, with the project's lrelease.
// False when lrelease is not installed or the source does not compile.
inline bool CompileTranslation(const QString& qmPath, const QByteArray& tsText)
{
    const QString lrelease = QStringLiteral(VELMORA_LRELEASE);
    if (!QFileInfo(lrelease).isExecutable())
        return false;
    const QString source = qmPath + QStringLiteral(".ts");
    QFile out(source);
    if (!out.open(QIODevice::WriteOnly) || out.write(tsText) != tsText.size())
        return false;
    out.close();
    QProcess child;
    child.start(lrelease, {QStringLiteral("-silent"), source, QStringLiteral("-qm"), qmPath});
    return child.waitForFinished(60000) && child.exitStatus() == QProcess::NormalExit &&
           child.exitCode() == 0 && QFileInfo(qmPath).isFile();
}

inline bool HasLrelease()
{
    return QFileInfo(QStringLiteral(VELMORA_LRELEASE)).isExecutable();
}

// One translated message of a translation source.
inline QByteArray TsMessage(const char* context, const char* source, const char* translation)
{
    return QByteArray("<context><name>") + context + "</name><message><source>" + source +
           "</source><translation>" + translation + "</translation></message></context>\n";
}

inline QByteArray TsFile(const char* language, const QByteArray& contexts)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n"
                      "<TS version=\"2.1\" language=\"") +
           language + "\">\n" + contexts + "</TS>\n";
}
