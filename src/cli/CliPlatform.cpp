#include "cli/CliPlatform.h"

#include "cli/CliOptions.h"
#include "core/RandomGenerator.h"

#include <cstdlib>

MessageAnswer CliPlatform::messageBox(const QString& text, MessageButtons buttons, MessageIcon,
                                      const QString&)
{
    // An error report names the window's procedure and line and asks for a screenshot; on a
    // terminal only its description counts, on one line.
    mLastMessage =
        text.section(QStringLiteral("\r\r"), 0, 0).section(QStringLiteral("\r\n"), 0, 0).trimmed();
    QString shown = mLastMessage;
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (mBeforeMessage)
        mBeforeMessage();
    std::fputs((CliName + QStringLiteral(": ") + shown.trimmed() + QLatin1Char('\n'))
                   .toLocal8Bit()
                   .constData(),
               mErrors);
    std::fflush(mErrors);
    // A question is answered with the choice that changes nothing.
    return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
}

double CliPlatform::secondsSinceMidnight()
{
    return LocalSecondsSinceMidnight();
}

QString CliPlatform::environment(const QString& name)
{
    if (mJobs > 0 && name == QStringLiteral("VELMORA_JOBS"))
        return QString::number(mJobs);
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

void CliPlatform::endProgram()
{
    std::fflush(nullptr);
    std::_Exit(1);
}
