// SPDX-License-Identifier: Apache-2.0
// The keys tessaly.conf knows, and the warnings for those it does not: a misspelt key
// would otherwise leave a rule or a hook silently unset.
#pragma once

#include <string_view>
#include <vector>

#include "common/tessaly_conf.h"

namespace tessaly::meter {

// Keys read before the first section (every meter of the machine).
bool IsGlobalConfKey(std::string_view key);
// Keys read inside a [meter N] section (that meter only).
bool IsMeterConfKey(std::string_view key);

// One warning per unknown key, and per key given in the wrong place, with its line.
std::vector<ConfError> UnknownConfKeys(const ConfFile& conf);

} // namespace tessaly::meter
