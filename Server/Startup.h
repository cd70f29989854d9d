#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace Corvel3D {
class CFileSystem;
}

// The whole life of the server process: start-up, the main loop and shutdown. Returns the
// exit status: 0 after an orderly shutdown, 1 after a failed start-up or an unexpected error.
int RunServer(int argc, char** argv);

// Runs the body; an exception that escapes it is logged as an error and gives status 1.
int RunCatchingExceptions(const std::function<int()>& body);

// The directory that holds the running executable, with its trailing '/'; empty when it
// cannot be determined.
std::string GetExecutableDirectory();

// Reads a tar archive held in memory and mounts it at the end of the file system. The bytes
// must outlive the file system; they are never copied. False (nothing mounted) when the
// archive does not read.
bool MountMemoryArchive(Corvel3D::CFileSystem& fileSystem, std::span<const std::uint8_t> bytes);

// Whether console lines carry colour sequences: not with -nocolor or NO_COLOR set, and only
// when standard output is a terminal unless CLICOLOR_FORCE asks for them anyway.
bool WantConsoleColours(bool bNoColourOption);

// Resolves the configured bind address: first as a host name (its first IPv4 address), then
// as a dotted IPv4 literal. An empty text means any address (0). The address is in network
// byte order.
bool ResolveBindAddress(const std::string& text, std::uint32_t& address);
