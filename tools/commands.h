// SPDX-License-Identifier: Apache-2.0
// The sub-commands of tessaly-ndi. Each takes the arguments after its name and returns
// the process exit status.
#pragma once

#include <string>
#include <vector>

namespace tessaly::tools {

int RunList(const std::vector<std::string>& args);
int RunSend(const std::vector<std::string>& args);
int RunRecv(const std::vector<std::string>& args);

// Set by SIGINT and SIGTERM; the commands end their loops when it is set.
bool StopRequested();
void InstallStopHandlers();

} // namespace tessaly::tools
