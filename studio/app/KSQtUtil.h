// Small bridges between the window-free layers and Qt: strings, the
// framework's file dialog filters, fonts, and tool tips with their help
// texts kept exactly as given.
#pragma once

#include "editor/KSEditorSettings.h"
#include "core/KSFonts.h"

#include <QFont>
#include <QObject>
#include <QString>

#include <string>

class QWidget;

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

// "KSP Files (*.ksp)|*.ksp|All Files (*.*)|*.*||" -> "KSP Files (*.ksp);;All Files (*)".
QString KSQtFileFilter(const std::string& framework);

// The font of a setting.  A family this machine lacks (the Windows
// "Fixedsys") becomes the system's fixed-pitch font; a negative height is a
// character height in pixels.
QFont KSQtFont(const KSFontSetting& font);
// The font a setting is drawn with on this machine.
KSFontInUse KSQtFontInUse(const KSFontSetting& font);
// The setting of a font the user chose.
KSFontSetting KSFontSettingOf(const QFont& font, int pixelsPerInch);

// Sets `text` as the widget's tool tip and shows it wrapped at 200 pixels,
// with the help text's carriage returns and tabs as line breaks and gaps.
void KSSetHelpText(QWidget* widget, const char* text);

// Shows the help tool tips of KSSetHelpText at their width.
class KSToolTipFilter : public QObject {
public:
    using QObject::QObject;
    static constexpr int kMaxWidth = 200;
    static QString Rendered(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
