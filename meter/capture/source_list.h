// SPDX-License-Identifier: Apache-2.0
// The logic of the source list (NDIcombobox): polling the finder in its two phases,
// the items it shows, and finding the chosen source again after a rebuild. The widget
// only mirrors Items() and Selected().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ndi/ndi_runtime.h"

namespace tessaly::meter {

class SourceList {
public:
    static constexpr int kSearchingPeriodMs = 250;
    static constexpr int kSettledPeriodMs = 4000;
    static constexpr size_t kMaxSelNameChars = 255;

    SourceList();
    ~SourceList();
    SourceList(const SourceList&) = delete;
    SourceList& operator=(const SourceList&) = delete;

    // Start-up: first item, finder, one poll, first build. Returns the polling period.
    int Start();
    // One tick of the list's timer. Returns the period the timer must run at next.
    int Poll();
    void RefreshSourceList();
    int ResetSourceSelection();
    // The operator picked item `index` (m_selIndex). Returns the status text to show.
    std::string OnSelectionChanged(int index);
    // Exit: the finder is destroyed before the runtime shuts down.
    void Shutdown();

    const std::vector<std::string>& Items() const { return m_items; }
    // Below "No NDI sources detected", with our own runtime: why NDI equipment does not
    // show and how to make it show. Empty otherwise; never an item to choose.
    std::string EmptyHint() const;
    int Selected() const { return m_selected; } // -1: nothing selected
    bool Searching() const { return m_searching != 0; }
    bool HasFinder() const { return m_finder != nullptr; }

    // What a selection hands to ConnectSource: the array of the latest poll and the
    // chosen position in it (m_sourceList, m_sourceIndex).
    const NdiSource* m_sources = nullptr;
    uint32_t m_sourceCount = 0;
    uint32_t m_lastCount = 0;
    int m_searching = 0;
    int m_selIndex = -1;
    std::string m_selName; // UTF-8, at most 255 characters
    int m_resetShown = 0;
    NdiFinder* m_finder = nullptr;
    NdiFindSettings m_findSettings{};

private:
    uint32_t PollInto();
    void Select(int index) { m_selected = index; }
    std::vector<std::string> CurrentNames() const;

    std::vector<std::string> m_items;
    int m_selected = -1;
    // The names the items were last built from: a settled list is rebuilt when they
    // change, not only when their number does.
    std::vector<std::string> m_builtNames;
};

// The first characters of text, at most `count` code points of UTF-8.
std::string Utf8Prefix(const std::string& text, size_t count);
// Case-insensitive (ASCII letters) test that text begins with prefix.
bool StartsWithNoCase(const std::string& text, const std::string& prefix);

} // namespace tessaly::meter
