// SPDX-License-Identifier: Apache-2.0
#include "meter/model/threshold_validation.h"

#include <limits>

namespace tessaly::meter {

// Turns the typed text into a number by hand and then clamps it to the range of its field. Text
// that is no number gives back the old value with parsed false, while a number out of range gives
// the nearest limit and a message, with parsed still true.
ThresholdCheck CheckThreshold(ThresholdField field, const std::string& text, uint32_t old) {
    ThresholdCheck r;
    // An unsigned decimal number: digits only (an empty text is no number).
    uint64_t value = 0;
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; 9999999999 gets
    // through here and is refused by the range check below.
    bool number = !text.empty() && text.size() <= 10;
    for (char c : text) {
        if (c < '0' || c > '9') number = false;
        if (number) value = value * 10 + uint64_t(c - '0');
    }
    if (!number || value > std::numeric_limits<uint32_t>::max()) {
        r.value = old;
        r.parsed = false;
        r.message = "Enter a positive integer.";
        return r;
    }
    r.value = uint32_t(value);
    switch (field) {
    case ThresholdField::OkLow:
        if (r.value > 40) r = {40, "Please enter a value between 0 & 40."};
        break;
    case ThresholdField::LowNo:
        if (r.value > 60) r = {60, "Please enter a value between 20 & 60."};
        if (r.value < 20) r = {20, "Please enter a value between 20 & 60."};
        break;
    case ThresholdField::Timeout:
        if (r.value > 20) r = {20, "Please enter a value between 1 & 20."};
        if (r.value == 0) r = {1, "Please enter a value between 1 & 20."};
        break;
    case ThresholdField::OkHigh:
        if (r.value > 24) r = {24, "Please enter a value between 0 & 24."};
        break;
    }
    return r;
}

} // namespace tessaly::meter
