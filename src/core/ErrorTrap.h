#pragma once

#include "core/Platform.h"

#include <QString>

#include <exception>
#include <utility>

// A failure of a step, with the description that the error report shows.
class Failure : public std::exception
{
public:
    explicit Failure(QString description);
    const QString& description() const { return mDescription; }
    const char* what() const noexcept override { return mWhat.constData(); }

private:
    QString mDescription;
    QByteArray mWhat;
};

inline const QString ErrorReportTitle = QStringLiteral("Application Error");

QString ErrorReportText(const QString& description, const QString& location, int line);

// Where a handler of a window or module reports from: "in Ostrevan2021/08/31.Form1.Form_Load ".
QString ErrorLocation(const char* module, const char* procedure);

// The error trap of a handler. Each numbered step runs through it; a step that fails is reported
// with its number and the handler goes on with the next step. A failure inside a helper that the
// step called ends that helper, so the rest of the helper is abandoned as well.
class ErrorTrap
{
public:
    ErrorTrap(Platform& platform, QString location)
        : mPlatform(platform), mLocation(std::move(location))
    {
    }

    template <class Step> void step(int line, Step&& body)
    {
        try {
            std::forward<Step>(body)();
        } catch (...) {
            report(line, std::current_exception());
        }
    }

    // A condition whose evaluation fails counts as true: the handler enters the block it guards.
    template <class Condition> bool test(int line, Condition&& condition)
    {
        try {
            return static_cast<bool>(std::forward<Condition>(condition)());
        } catch (...) {
            report(line, std::current_exception());
            return true;
        }
    }

    void report(int line, const QString& description);

private:
    void report(int line, std::exception_ptr failure);

    Platform& mPlatform;
    QString mLocation;
};
