#pragma once

// The batch program run as a child with --json, as the tests of its options run it.
#include "support/TempTree.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>

// What one run said: its exit status, the JSON line of each file and its standard error.
struct CliRun
{
    int exitCode = -1;
    QList<QJsonObject> files;
    QString errors;

    // The first file's line.
    QJsonObject line() const { return files.value(0); }
};

// Runs velmora-cli --json -Q with the arguments, its temporary folder inside the tree.
inline CliRun RunCli(TempTree& tree, const QStringList& arguments)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TEMP"), tree.mkdir(QStringLiteral("temp")));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(VELMORA_PROGRAM_DIR "/velmora-cli"),
                QStringList{QStringLiteral("--json"), QStringLiteral("-Q")} + arguments);
    CliRun ran;
    if (!child.waitForFinished(120000))
        return ran;
    ran.exitCode = child.exitCode();
    for (const QByteArray& text : child.readAllStandardOutput().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(text).object();
        if (object.value(QStringLiteral("type")).toString() == QStringLiteral("file"))
            ran.files.append(object);
    }
    ran.errors = QString::fromLocal8Bit(child.readAllStandardError());
    return ran;
}
