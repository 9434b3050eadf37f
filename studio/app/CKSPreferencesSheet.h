// The Project Preferences and Default Project Preferences sheets: the
// project, build and debug pages over the window-free preference values.
#pragma once

#include "core/KSPreferences.h"

#include <QDialog>

#include <functional>

class CKSProjectDoc;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

class CKSPreferencesSheet : public QDialog {
    Q_OBJECT
public:
    // `serialPorts`: this machine's serial devices for the port list.
    CKSPreferencesSheet(CKSProjectDoc& doc, bool defaultMode, const std::string& profilePath,
                        const std::vector<std::string>& serialPorts, QWidget* parent = nullptr);

    // The values the pages show now.
    KSPreferences Values() const;
    // Applies them; false (after telling the user) when the profile could
    // not be written.
    bool Apply();
    QTabWidget* Pages() const { return m_pages; }

    // Called after a successful apply (the window refreshes the project's views).
    std::function<void()> onApplied;

    void accept() override;

private:
    void Fill(const KSPreferences& p);
    // A setting's control by the name its row gives, shown and read as the
    // text the project file holds.
    void SetControl(const KSProjectSetting& row, const KSProjectSettings& p);
    std::string ControlText(const KSProjectSetting& row) const;
    void UpdateBaudEnabled();

    CKSProjectDoc& m_doc;
    std::string m_profilePath;
    KSPreferences m_loaded;
    QTabWidget* m_pages;
    // Project page
    QLineEdit* m_projectFile;
    QPushButton* m_projectBrowse;
    QLineEdit* m_mainSource;
    QPushButton* m_mainSourceBrowse;
    // Build page
    QLineEdit* m_outputName;
    QLineEdit* m_includeDirs;
    QLineEdit* m_outputDir;
    QLineEdit* m_language;
    QSpinBox* m_charSet;
    QCheckBox* m_statistics;
    QCheckBox* m_debugInfo;
    // Debug page
    QComboBox* m_port;
    QComboBox* m_baud;
    QLineEdit* m_sysFun;
    QComboBox* m_entryPoint;
    QCheckBox* m_catchErrors;
    QSpinBox* m_numWVars;
    QSpinBox* m_wVarSpace;
};
