// The main window's find commands: Find in Files with its dialog, Go to
// Line, and the jump from a "file(line)(column): " line of the output.
// Find and Replace in one source are the find bar's.
#include "CMainFrame.h"

#include "CKSOutputBar.h"
#include "CKSStudioView.h"
#include "KSQtUtil.h"
#include "KSStudioApp.h"
#include "core/CKSOutputDoc.h"
#include "core/KSFindInFiles.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <fstream>
#include <sstream>

namespace {

// The text of a file as an open editor holds it (unsaved changes
// included), else as stored.
std::string SourceText(const CMainFrame& frame, const std::string& path)
{
    // An open editor's text is used first, so unsaved edits are searched; a file that cannot be
    // opened gives an empty string.
    if (CKSStudioView* view = frame.FindView(path))
        return view->TextBytes();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

void CMainFrame::JumpToOutputLine(const QString& line, bool diagnosticsOnly)
{
    // The greedy file part takes the last "(line)(column): " that is followed by "error " or
    // "warning ".
    static const QRegularExpression diagnostic(R"(^(.+)\((\d+)\)\((\d+)\): (error|warning) )");
    // Here the lazy file part stops at the first "(line)(column): " in the line.
    static const QRegularExpression place(R"(^(.+?)\((\d+)\)\((\d+)\): )");
    const QRegularExpressionMatch m = (diagnosticsOnly ? diagnostic : place).match(line);
    if (m.hasMatch() && OpenSourceDocument(S(m.captured(1))))
        ShowSourcePosition(S(m.captured(1)), m.captured(2).toLong(), m.captured(3).toInt());
}

int CMainFrame::FindInFiles(const std::string& text, const KSFindOptions& options, const std::string& folder)
{
    CKSOutputDoc& out = m_output->FindDocument();
    // Each search replaces the earlier results.
    out.Clear();
    const KSTextSearch search(text, options);
    m_output->setCurrentIndex(CKSOutputBar::kFindTab);
    m_outputDock->show();
    // An invalid search, such as a bad regular expression, writes its error and reports 0 matches.
    if (!search.Valid()) {
        out.Append(search.Error());
        out.EndLine();
        return 0;
    }
    std::string mainSource = m_app.project.IsProjectFile() ? m_app.project.GetMainSourcePath() : std::string();
    // Without a project file, the active view's path is used; if both are empty, an empty source
    // and text are passed.
    if (mainSource.empty())
        if (CKSStudioView* v = ActiveView())
            mainSource = v->Path();
    const std::vector<std::string> files = KSFindInFilesList(
        mainSource, mainSource.empty() ? std::string() : SourceText(*this, mainSource),
        m_app.project.IsProjectFile() ? m_app.project.GetIncludePath() : std::string(), folder);
    int matches = 0;
    int filesWithMatches = 0;
    for (const std::string& path : files) {
        const std::vector<std::string> lines = KSFindInText(path, SourceText(*this, path), search);
        for (const std::string& line : lines) {
            out.Append(line);
            // Each found line ends with CR LF in the output.
            out.Append("\r\n");
        }
        matches += int(lines.size());
        filesWithMatches += lines.empty() ? 0 : 1;
    }
    // For example, 3 matches in 2 of 5 files gives "\"x\": 3 matches in 2 files, 5 searched".
    out.Append(matches == 0 ? "\"" + text + "\": no match"
                            : "\"" + text + "\": " + std::to_string(matches) + (matches == 1 ? " match" : " matches") +
                                  " in " + std::to_string(filesWithMatches) +
                                  (filesWithMatches == 1 ? " file" : " files") + ", " +
                                  std::to_string(files.size()) + " searched");
    out.EndLine();
    return matches;
}

void CMainFrame::FindInFilesDialog()
{
    QDialog dialog(this);
    dialog.setObjectName("FindInFilesDialog");
    dialog.setWindowTitle("Find in Files");
    auto* form = new QFormLayout(&dialog);
    // The find bar's text is the default; a single-line selection in the active view replaces it.
    auto* what = new QLineEdit(m_findBar->FindEdit()->text(), &dialog);
    what->setObjectName("findText");
    if (CKSStudioView* v = ActiveView())
        if (v->hasSelectedText() && !v->selectedText().contains('\n'))
            what->setText(v->selectedText());
    form->addRow("Find what:", what);
    auto* matchCase = new QCheckBox("Match &case", &dialog);
    auto* wholeWord = new QCheckBox("&Whole word", &dialog);
    auto* regex = new QCheckBox("Regular e&xpression", &dialog);
    matchCase->setChecked(m_findBar->MatchCaseBox()->isChecked());
    wholeWord->setChecked(m_findBar->WholeWordBox()->isChecked());
    regex->setChecked(m_findBar->RegexBox()->isChecked());
    form->addRow(matchCase);
    form->addRow(wholeWord);
    form->addRow(regex);
    auto* folderRow = new QHBoxLayout;
    auto* folder = new QLineEdit(&dialog);
    folder->setObjectName("findFolder");
    folder->setPlaceholderText("the main source and its includes only");
    auto* browse = new QPushButton("...", &dialog);
    // The lambda captures locals by reference, which holds because the dialog runs modally inside
    // this method.
    connect(browse, &QPushButton::clicked, &dialog, [&] {
        const QString dir = QFileDialog::getExistingDirectory(&dialog, "Also Search the Folder", folder->text());
        if (!dir.isEmpty())
            folder->setText(dir);
    });
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(browse);
    form->addRow("Also in folder:", folderRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText("Find");
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    what->selectAll();
    // A cancelled dialog or empty text searches nothing; the folder is trimmed before use.
    if (dialog.exec() != QDialog::Accepted || what->text().isEmpty())
        return;
    FindInFiles(S(what->text()), {matchCase->isChecked(), wholeWord->isChecked(), regex->isChecked()},
                S(folder->text().trimmed()));
}

void CMainFrame::GoToLineDialog()
{
    CKSStudioView* view = ActiveView();
    if (!view)
        return;
    bool ok = false;
    const int count = view->lines();
    // The allowed range is 1 to the view's line count, starting at the caret line.
    const int line = QInputDialog::getInt(this, "Go to Line", QString("Line number (1 - %1):").arg(count),
                                          view->CaretLine(), 1, count, 1, &ok);
    if (!ok)
        return;
    view->GoToLine(line);
    view->setFocus();
    UpdateCaret();
}
