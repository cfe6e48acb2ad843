#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QUrl;
class QWidget;

// YesNoDefaultNo: Yes and No, with No as the button that Enter presses.
enum class MessageButtons { Ok, YesNo, YesNoDefaultNo };
enum class MessageIcon { None, Warning, Question, Information };
enum class MessageAnswer { Ok, Yes, No };

// Everything the program asks of the person or of the desktop goes through here, so that tests
// can answer dialogs without showing them and nothing is opened during a test.
struct Platform
{
    virtual ~Platform() = default;

    virtual MessageAnswer messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                                     const QString& title) = 0;
    // The files picked in a multi-select open dialog, as full paths; empty when cancelled. The
    // filter lists the types the dialog offers, separated by ";;", the first chosen at the start.
    virtual QStringList openFileNames(QWidget* owner, const QString& title,
                                      const QString& filter) = 0;
    // The folder picked, without a trailing separator except for the root; empty when cancelled.
    virtual QString browseForFolder(QWidget* owner, const QString& title,
                                    const QString& initial) = 0;
    virtual void openUrl(const QUrl& url) = 0;

    virtual double secondsSinceMidnight() = 0;
    // Mixes the seed into the generator's state: re-seeding with an unchanged value does not
    // make the generator repeat itself.
    virtual void randomize(double seed) = 0;
    // Uniform in [0, 1).
    virtual double rnd() = 0;

    virtual QString environment(const QString& name) = 0;

    // The desktop's manners, through its session services; where there is no such service
    // nothing happens. A notification from the program:
    virtual void notify(const QString& /*summary*/, const QString& /*body*/) {}
    // The progress on the program's launcher entry, as a fraction from 0 to 1; none hides it.
    virtual void setLauncherProgress(std::optional<double> /*progress*/) {}
    // The window asks for the user's attention (the task bar flashes it).
    virtual void alert(QWidget* /*window*/) {}

    // Ends the program at once: no window's closing handlers run and no further code runs.
    virtual void endProgram() = 0;
};
