#pragma once

#include <string_view>

class CServerConfiguration;

// Warns about every setting of the configuration file that the server does not know (read
// by nothing), naming the nearest known setting: a misspelled setting is otherwise ignored
// and its default silently stays. A known setting that the readers noted as without effect
// in this configuration gets one line saying so and why.
void WarnAboutIgnoredSettings(const CServerConfiguration& config, std::string_view fileName);
