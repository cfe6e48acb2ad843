/*
 * Declares the Platform the real program runs on, covering dialogs, links, the clock, the
 * environment and desktop notices. Random numbers come from a RandomGenerator held by value, and
 * the desktop bus object is made only when first needed.
 */
#pragma once

#include "core/Platform.h"
#include "core/RandomGenerator.h"

#include <memory>

class DesktopBus;

// The platform of the real program: Qt's dialogs and the desktop's services.
class QtPlatform : public Platform
{
public:
    QtPlatform();
    ~QtPlatform() override;

    MessageAnswer messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                             const QString& title) override;
    QStringList openFileNames(QWidget* owner, const QString& title,
                              const QString& filter) override;
    QString browseForFolder(QWidget* owner, const QString& title, const QString& initial) override;
    void openUrl(const QUrl& url) override;
    double secondsSinceMidnight() override;
    void randomize(double seed) override { mRandom.randomize(seed); }
    double rnd() override { return mRandom.next(); }
    QString environment(const QString& name) override;
    // Flushes the C streams and exits without unwinding, so no destructor runs after the call.
    [[noreturn]] void endProgram() override;
    void notify(const QString& summary, const QString& body) override;
    void setLauncherProgress(std::optional<double> progress) override;
    void alert(QWidget* window) override;

private:
    DesktopBus& desktop();

    RandomGenerator mRandom;
    // Stays empty until desktop() first needs it, and notify and setLauncherProgress reach the bus
    // through that method.
    std::unique_ptr<DesktopBus> mDesktop;
};
