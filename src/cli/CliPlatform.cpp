#include "cli/CliPlatform.h"

#include "cli/CliOptions.h"
#include "core/RandomGenerator.h"

#include <cstdlib>

MessageAnswer CliPlatform::messageBox(const QString& text, MessageButtons buttons, MessageIcon,
                                      const QString&)
{
    // An error report ends with a request meant for a window's screenshot; on a terminal its
    // description and its location are what count, on one line.
    QString shown = text.section(QStringLiteral("\r\r"), 0, 0);
    mLastMessage = shown.section(QStringLiteral("\r\n"), 0, 0).trimmed();
    shown.replace(QStringLiteral("\r\n"), QStringLiteral(" "))
        .replace(QLatin1Char('\r'), QLatin1Char(' '));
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
