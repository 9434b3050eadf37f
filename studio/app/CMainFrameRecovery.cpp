// The main window's recovery copies (written every few seconds and when
// KSStudio is made to end, offered at the next start), and the editor's
// zoom.
#include "CMainFrame.h"

#include "CKSDebugSession.h"
#include "CKSSimulatorBar.h"
#include "CKSStudioView.h"
#include "project/KSPath.h"
#include "KSQtUtil.h"
#include "KSStudioApp.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <fstream>
#include <sstream>

CMainFrame::RecoveryHook CMainFrame::s_recoveryHook;

namespace {

// The debug worker is given this long to end when KSStudio must end at once,
// then the simulator to end before it is killed, and to go once killed: all
// within the two seconds a session manager waits.
constexpr unsigned kEndAtOnceStopMs = 1000;
constexpr int kEndAtOnceSimulatorMs = 400;
constexpr int kEndAtOnceKillMs = 200;
// A compile of even a large program takes well under this.
constexpr int kEndAtOnceBuildMs = 2000;
// Scintilla's own bounds of the zoom.
constexpr int kMinZoom = -10;
constexpr int kMaxZoom = 20;

bool ReadSaved(const std::string& path, std::string& bytes)
{
    if (path.empty())
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    bytes = all.str();
    return true;
}

}  // namespace

std::string CMainFrame::RecoveryName(const CKSStudioView* view) const
{
    if (!view->Path().empty())
        return kspath::FileName(view->Path());
    return S(view->property("untitledName").toString());
}

void CMainFrame::DropRecoveryCopy(CKSStudioView* view)
{
    // Ending at once, the copies are all that is left of the changes.
    if (m_endingAtOnce)
        return;
    m_recovery.Remove(view->Path(), RecoveryName(view));
    m_copied.erase(view);
}

void CMainFrame::WriteRecoveryCopies()
{
    // After an ordinary exit every document was saved or given up.
    if (m_shutDown && !m_endingAtOnce)
        return;
    for (CKSStudioView* view : Views()) {
        if (!view->IsModifiedDoc()) {
            if (m_copied.erase(view))
                m_recovery.Remove(view->Path(), RecoveryName(view));
            continue;
        }
        const auto copied = m_copied.find(view);
        if (copied != m_copied.end() && copied->second == view->ChangeCount())
            continue;
        std::string error;
        if (m_recovery.Write(view->Path(), RecoveryName(view), view->Bytes(), error)) {
            m_copied[view] = view->ChangeCount();
        } else {
            // Said where it shows without stopping the user's typing every few seconds.
            statusBar()->showMessage(Q(error));
            std::fprintf(stderr, "KSStudio: %s\n", error.c_str());
        }
    }
}

void CMainFrame::EndAtOnce()
{
    if (m_endingAtOnce)
        return;
    // An ordinary exit that got as far as closing has nothing left to keep.
    const bool closed = m_shutDown;
    m_endingAtOnce = true;
    if (!closed) {
        WriteRecoveryCopies();
        m_shutDown = true;
        m_linkTimer->stop();
        m_idleTimer->stop();
        m_recoveryTimer->stop();
        // What an ordinary exit keeps, without a question; the project's
        // own settings are not written behind the user's back.
        SaveBarStates();
        StoreSession();
        if (m_app.debugSession)
            m_app.debugSession->Stop(kEndAtOnceStopMs);
        m_simulatorBar->StopAndWait(kEndAtOnceSimulatorMs, kEndAtOnceKillMs);
        std::string error;
        if (!m_app.workspace.Save(m_app.ProfilePath(), error))
            std::fprintf(stderr, "KSStudio: %s\n", error.c_str());
    }
    WaitForBuildOrEnd(kEndAtOnceBuildMs);
    // Open dialogs (a save question among them) give way.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    close();
    QCoreApplication::exit(CKSStudioApp::kExitOk);
}

void CMainFrame::OfferRecoveredFiles()
{
    for (const KSRecoveryCopy& copy : m_recovery.List()) {
        std::string saved;
        const bool exists = ReadSaved(copy.path, saved);
        if (KSDecideRecovery(copy, exists, saved) == KSRecoveryAction::DropSame) {
            m_recovery.RemoveCopy(copy.copyPath);
            continue;
        }
        const std::string diff = KSRecoveryDiff(saved, copy.bytes);
        RecoveryChoice choice = RecoveryChoice::Later;
        if (s_recoveryHook) {
            choice = s_recoveryHook(copy, diff);
        } else {
            const std::string name = copy.path.empty() ? copy.title : copy.path;
            QDialog dialog(this);
            dialog.setWindowTitle("Recover File");
            auto* layout = new QVBoxLayout(&dialog);
            layout->addWidget(new QLabel(
                Q("KSStudio ended before \"" + name + "\" was saved. Its last changes were kept" +
                  (exists ? ": the lines marked + are the kept ones, - the saved ones."
                          : "; the saved file is not there."))));
            auto* text = new QPlainTextEdit(Q(diff), &dialog);
            text->setReadOnly(true);
            text->setLineWrapMode(QPlainTextEdit::NoWrap);
            text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            layout->addWidget(text);
            auto* buttons = new QDialogButtonBox(&dialog);
            QPushButton* recover = buttons->addButton("Recover", QDialogButtonBox::AcceptRole);
            QPushButton* discard = buttons->addButton("Discard", QDialogButtonBox::DestructiveRole);
            buttons->addButton("Later", QDialogButtonBox::RejectRole);
            layout->addWidget(buttons);
            connect(buttons, &QDialogButtonBox::clicked, &dialog, [&](QAbstractButton* b) {
                choice = b == recover ? RecoveryChoice::Recover
                                      : b == discard ? RecoveryChoice::Discard : RecoveryChoice::Later;
                dialog.done(0);
            });
            dialog.resize(700, 450);
            dialog.exec();
            if (m_endingAtOnce)
                return;
        }
        if (choice == RecoveryChoice::Recover)
            RecoverFile(copy);
        else if (choice == RecoveryChoice::Discard)
            m_recovery.RemoveCopy(copy.copyPath);
    }
}

void CMainFrame::RecoverFile(const KSRecoveryCopy& copy)
{
    CKSStudioView* view = nullptr;
    if (copy.path.empty()) {
        view = NewFile();
    } else {
        view = FindView(copy.path);
        if (!view && OpenSourceDocument(copy.path))
            view = FindView(copy.path);
        if (!view) {  // the saved file is gone: the copy is all there is
            view = CreateView();
            AddView(view);
        }
    }
    view->LoadRecovered(copy.path, copy.bytes);
    view->setWindowTitle(Q(view->Title()));
    // Copied again under this run's name before the old copy goes, so the
    // text is never without one until it is saved.
    m_copied.erase(view);
    WriteRecoveryCopies();
    if (m_recovery.CopyPathFor(view->Path(), RecoveryName(view)) != copy.copyPath)
        m_recovery.RemoveCopy(copy.copyPath);
    UpdateCaret();
}

void CMainFrame::SetZoom(int points)
{
    m_zoom = std::clamp(points, kMinZoom, kMaxZoom);
    for (CKSStudioView* view : Views())
        if (view->SendScintilla(QsciScintillaBase::SCI_GETZOOM) != m_zoom)
            view->zoomTo(m_zoom);
}
