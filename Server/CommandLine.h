#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// Options given on the command line. They are read before the configuration file and
// applied after it, so they override whatever server.xml says.
struct tCommandLineOptions {
  std::string m_strConfigPath = "server.xml";
  bool m_bDumpDocumentation = false;
  bool m_bNoInput = false;
  bool m_bNoColour = false;  // -nocolor: console lines without colour sequences

  bool m_bHasMultithreaded = false;
  bool m_bMultithreaded = false;

  bool m_bHasPort = false;
  int m_iPort = 0;

  bool m_bHasHTTPPort = false;
  int m_iHTTPPort = 0;

  bool m_bHasRConPort = false;
  int m_iRConPort = 0;

  bool m_bHasMaxPlayers = false;
  int m_iMaxPlayers = 0;

  bool m_bHasBindIP = false;
  std::string m_strBindIP;

  // Values that are no whole number in their option's range; such an option is not set.
  // Start-up reports each and stops.
  std::vector<std::string> m_Errors;
};

// Reads every element of argv (the program name included). Options are matched ignoring
// letter case; unknown elements and "-allowadmin" are ignored; an option that needs a value
// but comes last has no effect; a later occurrence overrides an earlier one.
tCommandLineOptions ParseCommandLine(std::span<const char* const> arguments);

// Strict base-10 conversion: optional blanks around decimal digits with an optional sign,
// nothing else, and the value within [minimum, maximum].
bool ParseWholeNumber(std::string_view text, long minimum, long maximum, int& value);

// Ports of the listeners: 0 would let the system pick one, which nobody could find.
inline constexpr long MIN_PORT = 1;
inline constexpr long MAX_PORT = 65535;
inline constexpr long MIN_MAX_PLAYERS = 1;
inline constexpr long MAX_MAX_PLAYERS = 127;

// Base-10 conversion without validation, as used for numeric options and settings:
// leading blanks and a sign are accepted, anything that is not a number gives 0.
int ParseLooseInteger(const char* text);
