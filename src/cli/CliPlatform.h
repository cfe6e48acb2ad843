#pragma once

#include "core/Platform.h"
#include "core/RandomGenerator.h"

#include <cstdio>
#include <functional>

// The platform of the batch program: nobody is there to answer, so every message goes to
// standard error and no dialog ever opens.
class CliPlatform : public Platform
{
public:
    // jobs > 0 stands in for VELMORA_JOBS.
    CliPlatform(std::FILE* errors, int jobs) : mErrors(errors), mJobs(jobs) {}

    MessageAnswer messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                             const QString& title) override;
    QStringList openFileNames(QWidget*, const QString&, const QString&) override { return {}; }
    QString browseForFolder(QWidget*, const QString&, const QString&) override { return {}; }
    void openUrl(const QUrl&) override {}
    double secondsSinceMidnight() override;
    void randomize(double seed) override { mRandom.randomize(seed); }
    double rnd() override { return mRandom.next(); }
    QString environment(const QString& name) override;
    [[noreturn]] void endProgram() override;

    // The first line of the last message: the reason given to files that a failed run left
    // without a result.
    const QString& lastMessage() const { return mLastMessage; }
    // Runs before a message is printed, so that a progress line can make room for it.
    void setBeforeMessage(std::function<void()> hook) { mBeforeMessage = std::move(hook); }

private:
    std::FILE* mErrors;
    int mJobs;
    RandomGenerator mRandom;
    QString mLastMessage;
    std::function<void()> mBeforeMessage;
};
