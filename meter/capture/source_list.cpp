// SPDX-License-Identifier: Apache-2.0
#include "meter/capture/source_list.h"

#include <cctype>

#include "platform/ndi/runtime_selection.h"

namespace tessaly::meter {

namespace {
constexpr const char* kNoSources = "No NDI sources detected";
constexpr const char* kAvailable = "NDI sources available";
constexpr const char* kChanged = "Available NDI sources changed";
constexpr const char* kNoneSelected = "No source selected";
} // namespace

// Each lead byte tells how many bytes to step over, so a cut falls between characters: 0xC3 >> 5
// is 6, hence two bytes. A byte that fits no lead pattern counts as one character of one byte.
std::string Utf8Prefix(const std::string& text, size_t count) {
    size_t i = 0, chars = 0;
    while (i < text.size() && chars < count) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i += len;
        ++chars;
    }
    // A sequence cut short at the end of text can carry i past its size.
    return text.substr(0, std::min(i, text.size()));
}

// An empty prefix matches any text, so RefreshSourceList tests for an empty name before calling
// this.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

SourceList::SourceList() {
    m_findSettings.show_local_sources = true;
}

SourceList::~SourceList() {
    Shutdown();
}

int SourceList::Start() {
    m_items = {kNoSources};
    Select(0);
    m_selIndex = -1;
    if (m_finder) NDIlib_find_destroy(m_finder);
    m_findSettings = NdiFindSettings{};
    m_findSettings.show_local_sources = true;
    m_finder = NDIlib_find_create_v2(&m_findSettings);
    m_sourceCount = m_lastCount = 0;
    m_searching = 1;
    m_sourceCount = PollInto();
    RefreshSourceList();
    return kSearchingPeriodMs;
}

// The array belongs to the finder and holds only until its next poll or destruction. The caller
// stores the returned count, since Poll still needs the old one.
uint32_t SourceList::PollInto() {
    uint32_t count = 0;
    m_sources = NDIlib_find_get_current_sources(m_finder, &count);
    if (!m_sources) count = 0;
    return count;
}

std::vector<std::string> SourceList::CurrentNames() const {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < m_sourceCount && m_sources; ++i)
        names.push_back(m_sources[i].name ? m_sources[i].name : "");
    return names;
}

// Searching ends once two successive polls agree on a count. From none: a poll finding 2 leaves
// m_lastCount at 0, the next sets it to 2, and the third finds 2 again and settles at 4000 ms.
int SourceList::Poll() {
    if (!m_finder) return m_searching ? kSearchingPeriodMs : kSettledPeriodMs;
    if (m_searching) {
        if (m_sourceCount == 0) {
            m_sourceCount = PollInto();
            RefreshSourceList();
            return kSearchingPeriodMs;
        }
        m_sourceCount = PollInto();
        RefreshSourceList();
        if (m_sourceCount == m_lastCount) {
            m_searching = 0;
            return kSettledPeriodMs;
        }
        m_lastCount = m_sourceCount;
        return kSearchingPeriodMs;
    }
    m_lastCount = PollInto();
    uint32_t previous = m_sourceCount;
    // CurrentNames reads m_sourceCount, so the new count goes in before the names are compared;
    // the comparison catches one source replacing another.
    m_sourceCount = m_lastCount;
    if (m_lastCount != previous || CurrentNames() != m_builtNames) RefreshSourceList();
    return kSettledPeriodMs;
}

// Item 0 is a heading and sources follow from 1, so item i stands for m_sources[i - 1];
// OnSelectionChanged relies on that offset.
void SourceList::RefreshSourceList() {
    m_items.clear();
    Select(-1);
    m_builtNames = CurrentNames();
    if (m_sourceCount == 0) {
        m_items.push_back(kNoSources);
        Select(0);
        return;
    }
    if (m_selIndex < 1) {
        m_items.push_back(kAvailable);
        Select(0);
    } else {
        m_items.push_back(kChanged);
        if (m_resetShown == 1) Select(0);
    }
    for (const auto& name : m_builtNames)
        m_items.push_back(name);
    // After a reset m_selName holds a notice, not a source, so no search is made then.
    if (m_resetShown == 0 && !m_selName.empty()) {
        // Items 2 to the end, then 0 and 1.
        int n = int(m_items.size());
        for (int k = 0; k < n; ++k) {
            int i = (k + 2) % n;
            if (StartsWithNoCase(m_items[size_t(i)], m_selName)) {
                Select(i);
                break;
            }
        }
    }
}

int SourceList::ResetSourceSelection() {
    m_selName = kNoneSelected;
    if (m_items.empty())
        m_items.push_back(kNoneSelected);
    else
        m_items[0] = kNoneSelected;
    Select(0);
    m_resetShown = 1;
    return 1;
}

std::string SourceList::OnSelectionChanged(int index) {
    m_selIndex = index;
    Select(index);
    std::string status =
        index >= 0 && size_t(index) < m_items.size() ? m_items[size_t(index)] : std::string();
    // Picking the heading or an index past the sources keeps the remembered name; item 2 stores
    // the name of m_sources[1].
    if (m_selIndex >= 1 && uint32_t(m_selIndex - 1) < m_sourceCount && m_sources) {
        m_selName = Utf8Prefix(m_sources[m_selIndex - 1].name, kMaxSelNameChars);
        m_resetShown = 0;
    }
    return status;
}

std::string SourceList::EmptyHint() const {
    if (m_items.size() != 1 || m_items[0] != kNoSources) return {};
    return ndi::ActiveRuntime().Hint();
}

// Both pointers are cleared, so the destructor can call this again, and Poll and CurrentNames stop
// at their null tests.
void SourceList::Shutdown() {
    if (m_finder) NDIlib_find_destroy(m_finder);
    m_finder = nullptr;
    m_sources = nullptr;
}

} // namespace tessaly::meter
