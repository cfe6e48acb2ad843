#include "windows/WindowLook.h"

#include "core/ErrorTrap.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <cmath>

namespace {
double RelativeLuminance(const QColor& colour)
{
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

QColor Mixed(const QColor& from, const QColor& to, double share)
{
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    const auto mix = [share](float x, float y) { return float(x + (y - x) * share); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
                            mix(a.blueF(), b.blueF()));
}

// The styles draw a check box's or an option button's indicator in shades of the background it
// stands on and of the base colour (Fusion's outline is the background a little darker), which
// on a dark face all but vanish: under the dark palette an unchecked box stood out at 1.4:1. On
// a dark background the indicator is filled with the text colour mixed in until the fill stands
// out at 4.5:1, and its mark takes the background's colour, which stands out from the fill as
// much. On a light background the palette's own colours stand out already.
void SetIndicatorColours(QPalette& palette, const QColor& background)
{
    QColor fill = QApplication::palette().color(QPalette::Base);
    QColor mark = QApplication::palette().color(QPalette::Text);
    if (RelativeLuminance(background) <= 0.18 && ContrastRatio(fill, background) < 3) {
        const QColor text = palette.color(QPalette::WindowText);
        for (int step = 1; step <= 20; ++step) {
            fill = Mixed(background, text, step / 20.0);
            if (ContrastRatio(fill, background) >= 4.5)
                break;
        }
        mark = background;
    }
    palette.setColor(QPalette::Base, fill);
    palette.setColor(QPalette::Text, mark);
}

// Outside a dialog a push button answers Space only; keyboard users expect Return as well.
class ReturnClicks : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
                !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
                static_cast<QPushButton*>(watched)->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Keeps a skinned window in step with the application's palette.
class SkinKeeper : public QObject
{
public:
    static constexpr const char* Name = "velmoraSkinKeeper";

    SkinKeeper(QWidget& window, QString sheet)
        : QObject(&window), mWindow(window), mSheet(std::move(sheet))
    {
        setObjectName(QLatin1String(Name));
        // The application hears of a new palette; a window with a palette of its own does not.
        qApp->installEventFilter(this);
        apply();
    }

    void setSheet(QString sheet)
    {
        mSheet = std::move(sheet);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        // Taking the sheet off first: it restores the colours it found when it was applied,
        // which would undo the new dialog face. Setting it again polishes every control for
        // the property's new value.
        mWindow.setStyleSheet(QString());
        ApplySystemBackColor(mWindow);
        mWindow.setProperty("dark", IsDarkPalette(QApplication::palette()));
        mWindow.setStyleSheet(mSheet);
    }

    QWidget& mWindow;
    QString mSheet;
};
} // namespace

QFont ArialBold(double points)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

void PaintBackground(QWidget* widget, const QColor& colour)
{
    // A frame draws its own ground, which most styles tint; a control inside it that filled its
    // own background would stand out from that ground as a patch of the untinted colour.
    widget->setAutoFillBackground(!qobject_cast<QGroupBox*>(widget->parentWidget()));
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    const QColor readable =
        RelativeLuminance(colour) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    palette.setColor(QPalette::WindowText, ContrastRatio(text, colour) >= 4.5 ? text : readable);
    if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget))
        SetIndicatorColours(palette, colour);
    widget->setPalette(palette);
}

void ApplySystemBackColor(QWidget& window)
{
    const QColor face = QApplication::palette().color(QPalette::Button);
    PaintBackground(&window, face);
    for (QWidget* child : window.findChildren<QWidget*>()) {
        if (qobject_cast<QRadioButton*>(child) || qobject_cast<QCheckBox*>(child) ||
            qobject_cast<QGroupBox*>(child) || qobject_cast<QLabel*>(child))
            PaintBackground(child, face);
    }
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption,
                        const QRect& geometry)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setFont(ArialBold(11.25));
    button->setGeometry(geometry);
    button->installEventFilter(new ReturnClicks(button));
    return button;
}

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool IsDarkPalette(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() <
           palette.color(QPalette::WindowText).lightness();
}

void ApplySkinSheet(QWidget& window, const QString& sheet)
{
    if (QObject* keeper =
            window.findChild<QObject*>(QLatin1String(SkinKeeper::Name), Qt::FindDirectChildrenOnly))
        static_cast<SkinKeeper*>(keeper)->setSheet(sheet);
    else
        new SkinKeeper(window, sheet);
}

QString ReadSkinFile(const QString& path)
{
    QFile sheet(path);
    if (!sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Failure(QStringLiteral("Permission denied: ") + path);
    return QString::fromUtf8(sheet.readAll());
}
