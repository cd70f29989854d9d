#pragma once

// The tar archive compiled into the server: the game enumeration headers and the vehicle
// colour tables. Start-up mounts it after the executable directory, so a file placed beside
// the executable shadows the archive's copy. Built from the folder Server/Archive.

#include <cstdint>
#include <span>

// The archive bytes; they live for the whole run and are never written.
std::span<const std::uint8_t> GetEmbeddedArchive();
