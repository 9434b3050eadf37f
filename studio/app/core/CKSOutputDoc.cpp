/*
 * Holds the text of an output document under a mutex and calls registered listeners after changes.
 * Load, SetText, Clear, StartSection and EndLine notify after releasing the lock. Append does not
 * notify, leaving that to EndLine or a later change. Lines are ended with CR LF.
 */
#include "core/CKSOutputDoc.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

bool CKSOutputDoc::Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text;
    bool ok = false;
    if (in) {
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
        ok = true;
    } else {
        // On failure, the message built from errno becomes the document's text, and Load returns
        // false.
        text = "Cannot read \"" + path + "\": " + std::strerror(errno) + "\r\n";
    }
    SetText(text);
    return ok;
}

void CKSOutputDoc::Append(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_text += text;
}

void CKSOutputDoc::EndLine()
{
    Append("\r\n");
    Notify();
}

void CKSOutputDoc::Clear() { SetText(std::string()); }

void CKSOutputDoc::StartSection(const std::string& rule)
{
    {
        std::lock_guard lock(m_mutex);
        // An empty document gets no rule. Otherwise the text is ended first if needed: "a"
        // followed by rule R becomes "a\r\nR\r\n".
        if (m_text.empty())
            return;
        if (m_text.back() != '\n')
            m_text += "\r\n";
        m_text += rule + "\r\n";
    }
    Notify();
}

void CKSOutputDoc::SetText(const std::string& text)
{
    {
        std::lock_guard lock(m_mutex);
        m_text = text;
    }
    Notify();
}

std::string CKSOutputDoc::GetText() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

CKSOutputDoc::ListenerId CKSOutputDoc::AddListener(Listener listener)
{
    std::lock_guard lock(m_mutex);
    m_listeners.emplace_back(m_next, std::move(listener));
    // Each listener gets the current counter value, and the counter then increases, so ids are not
    // reused while it does not wrap.
    return m_next++;
}

void CKSOutputDoc::RemoveListener(ListenerId id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_listeners, [id](const auto& l) { return l.first == id; });
}

void CKSOutputDoc::Notify(ListenerId except)
{
    std::vector<std::pair<ListenerId, Listener>> listeners;
    {
        std::lock_guard lock(m_mutex);
        // The listeners are copied under the lock and called after it is released. The mutex is
        // not recursive, so a listener can call GetText without blocking itself. A listener
        // removed during the call may still be called from the copy.
        listeners = m_listeners;
    }
    // Outside the lock: a listener reads the text.
    for (auto& [id, listener] : listeners)
        if (id != except)
            listener();
}
