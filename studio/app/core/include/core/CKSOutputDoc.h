// The text of one tab of the output window ("Build" or "Debug").  Writers
// may run on any thread; views are told of a change through a notification
// that the window layer delivers as a queued event, so no writer ever draws.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CKSOutputDoc {
public:
    using Listener = std::function<void()>;
    using ListenerId = int;

    // Replaces the text by the whole content of the file.  A file that
    // cannot be read leaves a line saying so.
    bool Load(const std::string& path);
    // Appends without notifying the views.
    void Append(const std::string& text);
    // Appends a line end and notifies the views.
    void EndLine();
    // Empties the text and notifies the views.
    void Clear();
    // Starts a new part of the text below what stands there (the lines of
    // the simulator, of an earlier session): a non-empty text gets `rule`
    // as a line of its own, after a line end if its last line has none.
    void StartSection(const std::string& rule);
    // Replaces the text and notifies the views.
    void SetText(const std::string& text);
    std::string GetText() const;

    // Every listener except `except` is called after a change.
    ListenerId AddListener(Listener listener);
    void RemoveListener(ListenerId id);
    void Notify(ListenerId except = -1);

private:
    mutable std::mutex m_mutex;
    std::string m_text;
    std::vector<std::pair<ListenerId, Listener>> m_listeners;
    ListenerId m_next = 1;
};
