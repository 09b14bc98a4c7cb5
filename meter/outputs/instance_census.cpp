// SPDX-License-Identifier: Apache-2.0
#include "meter/outputs/instance_census.h"

#include "common/bus_messages.h"

namespace tessaly::meter {

void InstanceCensus::StartInstanceCensus(uint32_t processId) {
    m_instanceIndex = 0;
    // Clears the answers of an earlier census before the request goes out, or numbers since given
    // up would still count as taken.
    m_instanceTable.fill(0);
    m_processId = processId;
    post_(kBusRequest, int64_t(m_processId));
    m_numberingPending = 1;
}

void InstanceCensus::OnInstanceMessage(int64_t w, int64_t l) {
    // The request also reaches its sender; the process id keeps a meter from answering itself and
    // marking its own number as taken.
    if (w == kBusRequest && l != int64_t(m_processId)) {
        // A meter whose own census is pending answers 0.
        post_(kBusResponse, m_instanceIndex);
    } else if (w == kBusResponse && l >= 0 && l < kTableSize) {
        m_instanceTable[size_t(l)] = 1;
    }
}

int InstanceCensus::FinishInstanceCensus() {
    if (!m_numberingPending) return -1;
    m_instanceIndex = 0;
    m_numberingPending = 0;
    int i = 0;
    if (m_instanceTable[0]) {
        i = 19; // the search goes no further
        for (int n = 1; n < 19; ++n)
            if (!m_instanceTable[size_t(n)]) {
                i = n;
                break;
            }
    }
    // With 0 to 7 taken and 8 free, 8 is returned but m_instanceIndex stays 0.
    if (i == kMaxInstances) return i;
    m_instanceIndex = i;
    return i;
}

} // namespace tessaly::meter
