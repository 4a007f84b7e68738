/*
 * Keeps two lists of pages, newest at the back, and switches one toolbar button with the emptiness
 * of each. Push enables the button when its list gets a first entry; Pop and Clear disable it once
 * the list is empty. Without a toolbar the lists work the same and the button calls do nothing.
 */
#include "reader/document/page_history.h"

std::deque<int16_t>* CPageHistory::List(int list) {
    return list == kBack ? &m_back : list == kForward ? &m_forward : nullptr;
}

const std::deque<int16_t>* CPageHistory::List(int list) const {
    return list == kBack ? &m_back : list == kForward ? &m_forward : nullptr;
}

void CPageHistory::Disable(int button, bool disable) {
    if (m_pToolBar) m_pToolBar->DisableButton(button, disable);
}

void CPageHistory::Attach(IPageToolBar* toolbar) {
    // Stored first, so that the two Disable calls below reach the new toolbar.
    m_pToolBar = toolbar;
    m_back.clear();
    m_forward.clear();
    Disable(kBackButton, true);
    Disable(kForwardButton, true);
}

void CPageHistory::Push(int list, int page) {
    std::deque<int16_t>* entries = List(list);
    if (!entries) return;
    // At 129 entries the oldest page goes before the new one is added, so the size never passes
    // kMaxEntries.
    if (entries->empty()) Disable(list == kBack ? kBackButton : kForwardButton, false);
    else if (entries->size() >= kMaxEntries) entries->pop_front();
    entries->push_back(static_cast<int16_t>(page));
}

int CPageHistory::Pop(int list) {
    std::deque<int16_t>* entries = List(list);
    if (!entries || entries->empty()) return -1;
    int page = entries->back();
    entries->pop_back();
    if (entries->empty()) Disable(list == kBack ? kBackButton : kForwardButton, true);
    return page;
}

bool CPageHistory::IsEmpty(int list) const { return (list == kBack ? m_back : m_forward).empty(); }

void CPageHistory::Clear(int list) {
    std::deque<int16_t>* entries = List(list);
    if (!entries) return;
    entries->clear();
    Disable(list == kBack ? kBackButton : kForwardButton, true);
}

// A forced disable leaves the lists alone. A later Push onto a list with entries does not enable
// the button again; a call with force false does.
void CPageHistory::UpdateButtons(int which, bool force) {
    if (which == 0 || which == 2) Disable(kBackButton, force || m_back.empty());
    if (which == 1 || which == 2) Disable(kForwardButton, force || m_forward.empty());
}

size_t CPageHistory::Size(int list) const {
    const std::deque<int16_t>* entries = List(list);
    return entries ? entries->size() : 0;
}

int CPageHistory::At(int list, size_t i) const {
    const std::deque<int16_t>* entries = List(list);
    return entries && i < entries->size() ? (*entries)[i] : -1;
}
