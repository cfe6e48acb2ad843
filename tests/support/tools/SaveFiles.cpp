// Saves files as the programs save them, for the tests that watch a save's system calls from
// outside it. Every save starts at once (moves started together are synced together); then one
// line per save tells its failure, or "saved".
// Usage: save-files copy|move WORK SOURCE DESTINATION [WORK SOURCE DESTINATION]...
#include "core/ErrorTrap.h"
#include "results/Saving.h"

#include <QCoreApplication>
#include <QFuture>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 5 || (arguments.size() - 2) % 3 != 0)
        return 2;
    const SaveWay way =
        arguments[1] == QStringLiteral("move") ? SaveWay::MoveWorkCopy : SaveWay::CopyWorkCopy;
    QList<QFuture<SaveOutcome>> saves;
    QStringList refused;
    for (qsizetype i = 2; i < arguments.size(); i += 3) {
        try {
            saves.append(StartSavingReducedFile(arguments[i], arguments[i + 1], arguments[i + 2],
                                                false, way));
            refused.append(QString());
        } catch (const Failure& failure) {
            saves.append(QFuture<SaveOutcome>());
            refused.append(failure.description());
        }
    }
    for (qsizetype i = 0; i < saves.size(); ++i) {
        const QString failure = saves[i].isValid() ? AwaitSave(saves[i]).failure : refused[i];
        std::puts(failure.isEmpty() ? "saved" : failure.toLocal8Bit().constData());
    }
    return 0;
}
