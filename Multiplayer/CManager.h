#pragma once
// Root of the element manager hierarchy (the net object manager and the game
// server's manager derive from it).

class CManager {
public:
  CManager() = default;
  virtual ~CManager() = default;
  CManager(const CManager&) = delete;
  CManager& operator=(const CManager&) = delete;
};
