/*
 * Derives start-up values from the product name and from stored settings. A bad setting throws a
 * Failure whose text becomes the step's report.
 */
#include "core/Startup.h"

#include "core/ErrorTrap.h"

#include <cmath>

QString ApplicationTitleFor(const QString& productName)
{
    QString title = productName;
    // Because this is a do-while, a name with a blank always loses its last word, even a short
    // one: "Alpha Beta Gamma" gives "Alpha Beta".
    do {
        const qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
        if (blank < 0)
            break;
        title = title.left(blank);
    } while (title.size() > 40);
    return title;
}

int SliderValueFromSetting(const QString& stored)
{
    bool ok = false;
    const double number = stored.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        throw Failure(QStringLiteral("Type mismatch"));
    const double whole = std::nearbyint(number);
    // The wider range is checked first, so "40000" reports Overflow, while "0" and "0.4" (rounded
    // to 0) report an invalid value.
    if (whole < -32768 || whole > 32767)
        throw Failure(QStringLiteral("Overflow"));
    if (whole < 1 || whole > 100)
        throw Failure(QStringLiteral("Invalid property value"));
    return static_cast<int>(whole);
}
