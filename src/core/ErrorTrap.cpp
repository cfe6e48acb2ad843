/*
 * Turns a failed step into the warning box the user sees: report works out a description from
 * whatever the step threw, and ErrorReportText joins it with the handler's location, the step's
 * number and the support address.
 */
#include "core/ErrorTrap.h"

#include "core/Vendor.h"

Failure::Failure(QString description)
    : mDescription(std::move(description)), mWhat(mDescription.toUtf8())
{
}

QString ErrorReportText(const QString& description, const QString& location, int line)
{
    return description + QStringLiteral("\r\n") + location + QStringLiteral("at line ") +
           QString::number(line) + QStringLiteral("\r\r") +
           QStringLiteral("Please email screenshot of this message to ") + Vendor::SupportEmail;
}

QString ErrorLocation(const char* module, const char* procedure)
{
    return QStringLiteral("in Ostrevan2021/08/31.") + QLatin1String(module) + QLatin1Char('.') +
           QLatin1String(procedure) + QLatin1Char(' ');
}

void ErrorTrap::report(int line, const QString& description)
{
    mPlatform.messageBox(ErrorReportText(description, mLocation, line), MessageButtons::Ok,
                         MessageIcon::Warning, ErrorReportTitle);
}

void ErrorTrap::report(int line, std::exception_ptr failure)
{
    QString description;
    // Rethrowing is the only way to learn the exception's type: a Failure keeps its own text, and
    // other exceptions fall back to what() or to a fixed text.
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& f) {
        description = f.description();
    } catch (const std::exception& e) {
        description = QString::fromLocal8Bit(e.what());
    } catch (...) {
        description = QStringLiteral("Unexpected failure");
    }
    report(line, description);
}
