#pragma once

#include "core/Platform.h"
#include "core/RandomGenerator.h"

#include <QHash>
#include <QList>
#include <QUrl>

#include <deque>
#include <functional>

class DesktopBus;

// A platform for tests: records every question and answers it from a script.
class ScriptedPlatform : public Platform
{
public:
    struct Message
    {
        QString text;
        MessageButtons buttons;
        MessageIcon icon;
        QString title;
    };

    MessageAnswer messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                             const QString& title) override;
    QStringList openFileNames(QWidget* owner, const QString& title,
                              const QString& filter) override;
    QString browseForFolder(QWidget* owner, const QString& title, const QString& initial) override;
    void openUrl(const QUrl& url) override { openedUrls.append(url); }
    double secondsSinceMidnight() override { return clock; }
    void randomize(double seed) override;
    double rnd() override;
    QString environment(const QString& name) override;
    void endProgram() override { ++programEnds; }
    void notify(const QString& summary, const QString& body) override;
    void setLauncherProgress(std::optional<double> progress) override
    {
        launcherProgress.append(progress);
    }
    void alert(QWidget* window) override { alerts.append(window); }

    QList<Message> messages;
    std::deque<MessageAnswer> answers;          // Ok (or No) when the script runs out
    std::function<void(const Message&)> onMessage;

    std::deque<QStringList> fileDialogAnswers;  // cancelled when the script runs out
    std::deque<QString> folderAnswers;          // cancelled when the script runs out
    std::function<void()> onBrowse;             // runs first; may throw to make the browser fail
    QStringList fileDialogTitles;
    QStringList fileDialogFilters;
    QStringList folderTitles;
    QStringList folderInitials;
    QList<QUrl> openedUrls;

    double clock = 43200.0;
    std::deque<double> scriptedRandom;          // drawn first, then the real generator
    int failRandomize = 0;                       // the n-th re-seeding fails (0: none)
    int failRnd = 0;                             // the n-th draw fails (0: none)
    int randomizeCalls = 0;
    int rndCalls = 0;
    QHash<QString, QString> env;                // names not set here come from the process
    int programEnds = 0;
    QList<std::pair<QString, QString>> notifications; // summary, body
    DesktopBus* desktop = nullptr;               // also sends the notifications there when set
    QList<std::optional<double>> launcherProgress;
    QList<QWidget*> alerts;

private:
    RandomGenerator mRandom;
};
