/*
 * Converts between the framework's conventions and Qt's: splits "|"-separated dialog filters into
 * Qt's form, resolves a font setting to an installed family and a point size, turns a chosen QFont
 * back into a setting with a negative pixel height, and shows help tool tips as escaped HTML at a
 * fixed width through one shared event filter that KSSetHelpText installs on each widget.
 */
#include "KSQtUtil.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QFontInfo>
#include <QHelpEvent>
#include <QStringList>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <cmath>

QString KSQtFileFilter(const std::string& framework)
{
    const QStringList parts = Q(framework).split('|');
    QStringList filters;
    // Parts come in text-pattern pairs and only the text is kept; the trailing "||" yields an
    // empty text that ends the loop. "A (*.a)|*.a|All (*.*)|*.*||" keeps parts 0 and 2 and stops
    // at part 4.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        QString text = parts[i];
        // Qt reads the patterns from the parentheses; "*.*" there means all files.
        text.replace("(*.*)", "(*)");
        filters << text;
    }
    return filters.join(";;");
}

KSFontInUse KSQtFontInUse(const KSFontSetting& setting)
{
    return KSResolveFont(
        setting, [](const std::string& family) { return !family.empty() && QFontDatabase::hasFamily(Q(family)); },
        S(QFontDatabase::systemFont(QFontDatabase::FixedFont).family()));
}

QFont KSQtFont(const KSFontSetting& setting)
{
    QFont font(Q(KSQtFontInUse(setting).font.name));
    font.setStyleHint(QFont::TypeWriter);
    // In points: the editor control takes a font's point size only.
    const int pixels = std::abs(setting.height);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    if (pixels > 0)
        font.setPointSizeF(std::max(1.0, std::round(pixels * 72.0 / dpi)));
    return font;
}

KSFontSetting KSFontSettingOf(const QFont& font, int pixelsPerInch)
{
    int pixels = font.pixelSize();
    // A font sized in points has no pixel size, so 10 points at 96 pixels per inch becomes 13.33,
    // rounded to 13, stored as -13.
    if (pixels <= 0)
        pixels = int(std::lround(font.pointSizeF() * pixelsPerInch / 72.0));
    return KSFontSetting{S(font.family()), -pixels};
}

QString KSToolTipFilter::Rendered(const QString& text)
{
    // Escaped first so markup in a help text shows as typed; "\r\n" is replaced before '\r' and
    // '\n' so it gives one break, not two.
    QString html = text.toHtmlEscaped();
    html.replace("\r\n", "<br>").replace('\r', "<br>").replace('\n', "<br>");
    html.replace('\t', "&nbsp;&nbsp;&nbsp;&nbsp;");
    return QString("<table width=\"%1\"><tr><td>%2</td></tr></table>").arg(kMaxWidth).arg(html);
}

bool KSToolTipFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && !widget->toolTip().isEmpty()) {
            const auto* help = static_cast<QHelpEvent*>(event);
            QToolTip::showText(help->globalPos(), Rendered(widget->toolTip()), widget);
            // Returning true keeps Qt from showing its own unwrapped tip.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void KSSetHelpText(QWidget* widget, const char* text)
{
    widget->setToolTip(QString::fromUtf8(text));
    // One filter is created on the first call and shared by every widget; it has no parent, so it
    // lasts as long as the process.
    static KSToolTipFilter* filter = new KSToolTipFilter();
    widget->installEventFilter(filter);
}
