#pragma once
// CPageHistory: the back and forward lists of pages reached by jumps, and the page
// toolbar's back (0) and forward (5) buttons that follow them.
#include <cstddef>
#include <cstdint>
#include <deque>

// The page toolbar as the history drives it.
class IPageToolBar {
public:
    virtual ~IPageToolBar() = default;
    virtual void DisableButton(int button, bool disable) = 0;
};

class CPageHistory {
public:
    static constexpr int kBack = 0;
    static constexpr int kForward = 1;
    static constexpr int kBackButton = 0;
    static constexpr int kForwardButton = 5;
    static constexpr size_t kMaxEntries = 129;

    virtual ~CPageHistory() = default;

    // Stores the toolbar (not owned; null detaches), empties both lists, disables both buttons.
    void Attach(IPageToolBar* toolbar);
    void Push(int list, int page);
    // The newest entry of the list, removed; -1 for an unknown list or an empty one.
    int Pop(int list);
    bool IsEmpty(int list) const;
    void Clear(int list);
    // which 0 back, 1 forward, 2 both; force disables.
    void UpdateButtons(int which, bool force);
    size_t Size(int list) const;
    // Entry i of a list, oldest first (tests and the history menu).
    int At(int list, size_t i) const;

private:
    std::deque<int16_t>* List(int list);
    const std::deque<int16_t>* List(int list) const;
    void Disable(int button, bool disable);

    IPageToolBar* m_pToolBar = nullptr;
    std::deque<int16_t> m_back;
    std::deque<int16_t> m_forward;
};
