/*
 * Answers the program's questions to the system from queues that a test fills. Each question is
 * recorded before it is answered, so tests can check titles, filters and texts even after the
 * script has run out. Random numbers, re-seeding and environment lookups can be scripted, or made
 * to fail on a chosen call.
 */
#include "ScriptedPlatform.h"

#include "core/DesktopBus.h"
#include "core/ErrorTrap.h"

MessageAnswer ScriptedPlatform::messageBox(const QString& text, MessageButtons buttons,
                                           MessageIcon icon, const QString& title)
{
    const Message message{text, buttons, icon, title};
    messages.append(message);
    if (onMessage)
        onMessage(message);
    if (!answers.empty()) {
        const MessageAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // With no scripted answer left, a box with only Ok returns Ok and any other box returns No.
    return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::No;
}

QStringList ScriptedPlatform::openFileNames(QWidget*, const QString& title, const QString& filter)
{
    fileDialogTitles.append(title);
    fileDialogFilters.append(filter);
    if (fileDialogAnswers.empty())
        return {};
    QStringList answer = fileDialogAnswers.front();
    fileDialogAnswers.pop_front();
    return answer;
}

QString ScriptedPlatform::browseForFolder(QWidget*, const QString& title, const QString& initial)
{
    folderTitles.append(title);
    folderInitials.append(initial);
    // The hook runs after the title and start folder are recorded, so a throwing hook still leaves
    // them in place.
    if (onBrowse)
        onBrowse();
    if (folderAnswers.empty())
        return {};
    QString answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
}

void ScriptedPlatform::randomize(double seed)
{
    // Calls count from 1, so the default of 0 never fails.
    if (++randomizeCalls == failRandomize)
        throw Failure(QStringLiteral("Fake failure in randomize"));
    mRandom.randomize(seed);
}

double ScriptedPlatform::rnd()
{
    if (++rndCalls == failRnd)
        throw Failure(QStringLiteral("Fake failure in rnd"));
    if (scriptedRandom.empty())
        return mRandom.next();
    const double value = scriptedRandom.front();
    scriptedRandom.pop_front();
    return value;
}

QString ScriptedPlatform::environment(const QString& name)
{
    const auto found = env.constFind(name);
    if (found != env.constEnd())
        return *found;
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

void ScriptedPlatform::notify(const QString& summary, const QString& body)
{
    // Recorded even when no desktop bus is attached.
    notifications.append({summary, body});
    if (desktop)
        desktop->notify(summary, body);
}
