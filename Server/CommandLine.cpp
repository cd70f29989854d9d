#include "Server/CommandLine.h"

#include "Engine/CorvelContext.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <strings.h>

int ParseLooseInteger(const char* text) {
  if (text == nullptr)
    return 0;
  // strtol instead of atoi: out-of-range text must not be undefined behaviour.
  return static_cast<int>(std::strtol(text, nullptr, 10));
}

bool ParseWholeNumber(std::string_view text, long minimum, long maximum, int& value) {
  const auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back()))
    text.remove_suffix(1);
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  long parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || parsed < minimum || parsed > maximum)
    return false;
  value = static_cast<int>(parsed);
  return true;
}

namespace {
bool Is(const char* argument, const char* option) { return strcasecmp(argument, option) == 0; }

// The option at i takes arguments[i + 1] as its value; returns null when there is none.
const char* ValueAfter(std::span<const char* const> arguments, std::size_t& i) {
  if (i + 1 >= arguments.size() || arguments[i + 1] == nullptr)
    return nullptr;
  return arguments[++i];
}

void SetNumber(std::span<const char* const> arguments, std::size_t& i, long minimum, long maximum, bool& present,
               int& value, std::vector<std::string>& errors) {
  const char* option = arguments[i];
  const char* text = ValueAfter(arguments, i);
  if (text == nullptr)
    return;
  if (ParseWholeNumber(text, minimum, maximum, value)) {
    present = true;
    return;
  }
  present = false;
  errors.push_back(std::string(option) + " needs a whole number from " + std::to_string(minimum) + " to " +
                   std::to_string(maximum) + ", not \"" +
                   Corvel3D::EscapeLogText(std::string_view(text).substr(0, 63)) + "\"");
}
}  // namespace

tCommandLineOptions ParseCommandLine(std::span<const char* const> arguments) {
  tCommandLineOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const char* argument = arguments[i];
    if (argument == nullptr)
      continue;

    if (Is(argument, "-config")) {
      if (const char* text = ValueAfter(arguments, i))
        options.m_strConfigPath = text;
    } else if (Is(argument, "-dumpdoc"))
      options.m_bDumpDocumentation = true;
    else if (Is(argument, "-noinput"))
      options.m_bNoInput = true;
    else if (Is(argument, "-nocolor"))
      options.m_bNoColour = true;
    else if (Is(argument, "-multithreaded")) {
      options.m_bHasMultithreaded = true;
      options.m_bMultithreaded = true;
    } else if (Is(argument, "-disablemultithreaded")) {
      options.m_bHasMultithreaded = true;
      options.m_bMultithreaded = false;
    } else if (Is(argument, "-port"))
      SetNumber(arguments, i, MIN_PORT, MAX_PORT, options.m_bHasPort, options.m_iPort, options.m_Errors);
    else if (Is(argument, "-httpport"))
      SetNumber(arguments, i, MIN_PORT, MAX_PORT, options.m_bHasHTTPPort, options.m_iHTTPPort, options.m_Errors);
    else if (Is(argument, "-rconport"))
      SetNumber(arguments, i, MIN_PORT, MAX_PORT, options.m_bHasRConPort, options.m_iRConPort, options.m_Errors);
    else if (Is(argument, "-maxplayers"))
      SetNumber(arguments, i, MIN_MAX_PLAYERS, MAX_MAX_PLAYERS, options.m_bHasMaxPlayers, options.m_iMaxPlayers,
                options.m_Errors);
    else if (Is(argument, "-bindip")) {
      if (const char* text = ValueAfter(arguments, i)) {
        options.m_bHasBindIP = true;
        options.m_strBindIP = text;
      }
    }
    // "-allowadmin" is accepted for compatibility and changes nothing; so is anything else.
  }
  return options;
}
