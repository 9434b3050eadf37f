/*
 * Builds the project, build and debug pages, loads their values with KSLoadPreferences and fills
 * the controls. Most controls are not copied field by field; they are found by object name through
 * the setting table, so each control's object name must equal its row's control name. Values
 * starts from the loaded preferences and overwrites them with what the pages show. Apply hands the
 * result to KSApplyPreferences and reports a failure in a message box. OK and Apply both go
 * through Apply, and OK closes the sheet only on success.
 */
#include "CKSPreferencesSheet.h"

#include "project/CKSProjectDoc.h"
#include "KSQtUtil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <climits>

namespace {

// Puts the edit and its "..." button on one row without margins; the edit takes all the spare
// width.
QWidget* WithBrowse(QLineEdit* edit, QPushButton* button)
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(edit, 1);
    // The button is only as wide as its three dots plus a fixed 24 pixels of padding.
    button->setFixedWidth(button->fontMetrics().horizontalAdvance("...") + 24);
    row->addWidget(button);
    return box;
}

// Sets the object name that SetControl and ControlText use to look controls up, and sets the help
// text when a help entry is given.
template <typename W>
W* Named(W* widget, const char* name, const char* helpControl)
{
    widget->setObjectName(name);
    if (helpControl)
        KSSetHelpText(widget, KSPreferenceHelp(helpControl));
    return widget;
}

}  // namespace

CKSPreferencesSheet::CKSPreferencesSheet(CKSProjectDoc& doc, bool defaultMode,
                                         const std::string& profilePath,
                                         const std::vector<std::string>& serialPorts,
                                         QWidget* parent)
    : QDialog(parent), m_doc(doc), m_profilePath(profilePath), m_pages(new QTabWidget(this))
{
    setWindowTitle(defaultMode ? "Default Project Preferences" : "Project Preferences");
    // m_loaded keeps the values as loaded; Values and ControlText fall back to it for anything the
    // pages do not change.
    m_loaded = KSLoadPreferences(doc, defaultMode, profilePath, serialPorts);

    // ---- project page
    auto* project = new QWidget;
    auto* pf = new QFormLayout(project);
    m_projectFile = Named(new QLineEdit, "projectFileName", "project file name");
    m_projectBrowse = Named(new QPushButton("..."), "projectBrowse", nullptr);
    m_mainSource = Named(new QLineEdit, "mainSource", "main source file");
    m_mainSourceBrowse = Named(new QPushButton("..."), "mainSourceBrowse", nullptr);
    pf->addRow("Project file:", WithBrowse(m_projectFile, m_projectBrowse));
    pf->addRow("Main source file:", WithBrowse(m_mainSource, m_mainSourceBrowse));
    connect(m_projectBrowse, &QPushButton::clicked, this, [this] {
        // A new project names a file that does not exist yet.
        QString path = QFileDialog::getSaveFileName(this, "Project File", m_projectFile->text(),
                                                    KSQtFileFilter(kProjectFilter), nullptr,
                                                    QFileDialog::DontConfirmOverwrite);
        if (path.isEmpty())
            return;
        // A name without an extension gets ".ksp", so "demo" becomes "demo.ksp"; a name with any
        // suffix is kept as it is.
        if (QFileInfo(path).suffix().isEmpty())
            path += ".ksp";
        m_projectFile->setText(path);
    });
    connect(m_mainSourceBrowse, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, "Main Source File", m_mainSource->text(),
                                                          KSQtFileFilter(kSourceFilter));
        if (!path.isEmpty())
            m_mainSource->setText(path);
    });
    // In default mode the project page's controls are disabled, and Values ignores them there as
    // well.
    for (QWidget* w : {static_cast<QWidget*>(m_projectFile), static_cast<QWidget*>(m_projectBrowse),
                       static_cast<QWidget*>(m_mainSource), static_cast<QWidget*>(m_mainSourceBrowse)})
        w->setEnabled(!defaultMode);

    // ---- build page
    auto* build = new QWidget;
    auto* bf = new QFormLayout(build);
    m_outputName = Named(new QLineEdit, "outputFileName", "output file name");
    m_includeDirs = Named(new QLineEdit, "includeDirectories", "include directories");
    m_outputDir = Named(new QLineEdit, "outputDirectory", "output directory");
    m_language = Named(new QLineEdit, "language", "language");
    m_language->setMaxLength(19);  // the token database's language field
    m_charSet = Named(new QSpinBox, "charSet", "character set");
    // The spin box accepts any value in the range of a short.
    m_charSet->setRange(SHRT_MIN, SHRT_MAX);
    m_statistics = Named(new QCheckBox("Statistics"), "statistics", "statistics");
    m_debugInfo = Named(new QCheckBox("Debug information"), "debugInfo", "debug information");
    auto* includeBrowse = new QPushButton("...");
    auto* outputBrowse = new QPushButton("...");
    bf->addRow("Output file name:", m_outputName);
    bf->addRow("Include directories:", WithBrowse(m_includeDirs, includeBrowse));
    bf->addRow("Output directory:", WithBrowse(m_outputDir, outputBrowse));
    bf->addRow("Language:", m_language);
    bf->addRow("Character set:", m_charSet);
    bf->addRow(m_statistics);
    bf->addRow(m_debugInfo);
    connect(includeBrowse, &QPushButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, "Browse for Include Path");
        if (dir.isEmpty())
            return;
        QString list = m_includeDirs->text();
        // Each chosen directory is appended with ':' as the separator: choosing "/inc" and then
        // "/lib" gives "/inc:/lib".
        m_includeDirs->setText(list.isEmpty() ? dir : list + ":" + dir);
    });
    connect(outputBrowse, &QPushButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, "Browse for Output Path",
                                                              m_outputDir->text());
        if (!dir.isEmpty())
            m_outputDir->setText(dir);
    });

    // ---- debug page
    auto* debug = new QWidget;
    auto* df = new QFormLayout(debug);
    m_port = Named(new QComboBox, "debugPort", "debug port");
    m_baud = Named(new QComboBox, "baudRate", "baud rate");
    // There is one entry per speed setting, in setting order, so an entry's index equals the
    // setting passed to BaudOfSetting.
    for (int setting = 0; setting < kSpeedSettingCount; ++setting)
        m_baud->addItem(QString::number(BaudOfSetting(setting)));
    m_sysFun = Named(new QLineEdit, "sysFunFileName", "system symbol file");
    auto* sysFunBrowse = new QPushButton("...");
    m_entryPoint = Named(new QComboBox, "entryPoint", "entry point");
    m_entryPoint->setEditable(true);
    m_catchErrors = Named(new QCheckBox("Catch errors"), "catchErrors", "catch errors");
    m_numWVars = Named(new QSpinBox, "numWVars", "number of watch variables");
    m_numWVars->setRange(0, SHRT_MAX);
    m_wVarSpace = Named(new QSpinBox, "wVarSpace", "watch variable space");
    m_wVarSpace->setRange(0, INT_MAX);
    df->addRow("Debug port:", m_port);
    df->addRow("Baud rate:", m_baud);
    df->addRow("System symbol file:", WithBrowse(m_sysFun, sysFunBrowse));
    df->addRow("Entry point:", m_entryPoint);
    df->addRow(m_catchErrors);
    df->addRow("Watch variables:", m_numWVars);
    df->addRow("Watch variable space:", m_wVarSpace);
    // The baud rate list is enabled or disabled again whenever the port text changes.
    connect(m_port, &QComboBox::currentTextChanged, this, [this] { UpdateBaudEnabled(); });
    connect(sysFunBrowse, &QPushButton::clicked, this, [this] {
        // When no file is named yet, the dialog opens on kSymbolDefaultName.
        QString start = m_sysFun->text().isEmpty() ? QString(kSymbolDefaultName) : m_sysFun->text();
        const QString path = QFileDialog::getOpenFileName(this, "System Symbol File", start,
                                                          KSQtFileFilter(kSymbolFilter));
        if (!path.isEmpty())
            m_sysFun->setText(path);
    });

    m_pages->addTab(project, "Project");
    m_pages->addTab(build, "Build");
    m_pages->addTab(debug, "Debug");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                         QDialogButtonBox::Apply, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CKSPreferencesSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Apply keeps the sheet open; OK goes through accept, which also applies first.
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            [this] { Apply(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addWidget(buttons);

    setMinimumWidth(520);
    // Filling comes last, when every named control exists for findChild to find.
    Fill(m_loaded);
}

void CKSPreferencesSheet::Fill(const KSPreferences& p)
{
    m_projectFile->setText(Q(p.projectFileName));
    m_mainSource->setText(Q(p.mainSource));
    // The lists first, so that their current entries can be chosen.
    m_port->clear();
    for (const std::string& port : p.ports)
        m_port->addItem(Q(port));
    // An empty list of entry points leaves the combo box's items as they were; the box stays
    // editable, so a name can still be typed.
    if (!p.entryPoints.empty()) {
        m_entryPoint->clear();
        for (const std::string& e : p.entryPoints)
            m_entryPoint->addItem(Q(e));
    }
    // Only rows shown on the pages are set, and each row finds its control by name.
    for (const KSProjectSetting& row : KSProjectSettingTable())
        if (row.OnPreferencePages())
            SetControl(row, p);
    // Runs once the port has been chosen, so the baud list's enabled state matches that port.
    UpdateBaudEnabled();
}

void CKSPreferencesSheet::SetControl(const KSProjectSetting& row, const KSProjectSettings& p)
{
    // A name with no matching child gives null; every cast below then fails, and the row is left
    // unshown.
    QWidget* control = findChild<QWidget*>(row.control);
    const QString text = Q(row.Text(p));
    // The control's type decides the conversion: a line edit takes the text as it is, "True"
    // checks a box, and a spin box reads the text as a number.
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(text);
    else if (auto* box = qobject_cast<QCheckBox*>(control))
        box->setChecked(row.Text(p) == "True");
    else if (auto* spin = qobject_cast<QSpinBox*>(control))
        spin->setValue(text.toInt());
    else if (auto* list = qobject_cast<QComboBox*>(control)) {
        // A text row picks the list entry by its text; any other kind reads the text as the
        // entry's index, so "2" selects the third entry.
        if (row.Kind() == KSSettingKind::Text)
            list->setCurrentText(text);
        else
            list->setCurrentIndex(text.toInt());  // a number chooses the entry
    }
}

std::string CKSPreferencesSheet::ControlText(const KSProjectSetting& row) const
{
    QWidget* control = findChild<QWidget*>(row.control);
    // Mirrors SetControl: a check box gives "True" or "False", and a spin box gives its number as
    // decimal text.
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return S(edit->text());
    if (auto* box = qobject_cast<QCheckBox*>(control))
        return box->isChecked() ? "True" : "False";
    if (auto* spin = qobject_cast<QSpinBox*>(control))
        return std::to_string(spin->value());
    if (auto* list = qobject_cast<QComboBox*>(control)) {
        if (row.Kind() == KSSettingKind::Text)
            return S(list->currentText());
        // With nothing chosen (index -1), the value is written as 0, the first entry.
        return std::to_string(list->currentIndex() < 0 ? 0 : list->currentIndex());
    }
    // A row whose control is not found keeps its loaded value.
    return row.Text(m_loaded);
}

void CKSPreferencesSheet::UpdateBaudEnabled()
{
    // KSBaudRateEnabled decides from the port's name alone.
    m_baud->setEnabled(KSBaudRateEnabled(S(m_port->currentText())));
}

KSPreferences CKSPreferencesSheet::Values() const
{
    // Starting from the loaded values keeps every field that the pages do not show.
    KSPreferences p = m_loaded;
    p.projectFileName = S(m_projectFile->text());
    p.mainSource = S(m_mainSource->text());
    // Goes through the same rows as Fill, so each field read back is one that was shown.
    for (const KSProjectSetting& row : KSProjectSettingTable())
        if (row.OnPreferencePages())
            row.SetText(p, ControlText(row));
    if (p.defaultMode) {
        // The project page is not the default project's.
        p.projectFileName = m_loaded.projectFileName;
        p.mainSource = m_loaded.mainSource;
    }
    return p;
}

bool CKSPreferencesSheet::Apply()
{
    std::string error;
    // Values is taken afresh, so Apply writes whatever the pages show now, even after an earlier
    // Apply.
    if (!KSApplyPreferences(Values(), m_doc, m_profilePath, error)) {
        QMessageBox::warning(this, windowTitle(), Q(error));
        return false;
    }
    // onApplied runs only after the profile was written.
    if (onApplied)
        onApplied();
    return true;
}

void CKSPreferencesSheet::accept()
{
    // A failed apply keeps the sheet open, with the warning already shown.
    if (Apply())
        QDialog::accept();
}
