#pragma once
// The shared game world: clock, minute duration, weather, game timer and the Shoreside
// Vale bridge, with the packets that keep every client of the game in step.

#include <cstdint>

namespace Corvel3D {
class Packet;
}

class CNetMachine;

// How the world reaches clients; the game server implements it over its client table.
class IWorldNetwork {
public:
  virtual ~IWorldNetwork() = default;
  // To every client in the table whose game is `game`.
  virtual void SendToGameClients(Corvel3D::Packet* pPacket, int game) = 0;
  virtual void SendToClient(CNetMachine* pClient, Corvel3D::Packet* pPacket) = 0;
};

// The game clock: days, hours, minutes and thousandths of the current minute.
class CGameClock {
public:
  // Advances by real seconds (negative deltas are refused).
  void Process(double deltaSeconds);

  void SetHour(int value);
  void SetMinute(int value);
  void SetSecond(double value);
  void SetDay(int value) { m_iDay = value; }
  double GetSecond() const { return m_dMinuteFraction / 1000.0 * 60.0; }

  void SetMinuteDuration(double seconds) { m_dMinuteDuration = seconds; }
  double GetMinuteDuration() const { return m_dMinuteDuration; }

  std::int32_t m_iDay = 0;
  std::uint8_t m_ucHour = 0;
  std::uint8_t m_ucMinute = 0;
  double m_dMinuteFraction = 0.0;  // 0 <= value < 1000
  double m_dMinuteDuration = 1.0;  // real seconds per game minute

private:
  // Adds whole minutes (any sign) and carries into hours and days.
  void AddMinutes(std::int64_t minutes);
};

class CWorld : public CGameClock {
public:
  static constexpr double TIMER_SYNC_INTERVAL = 10.0;  // seconds between timer packets

  CWorld(IWorldNetwork* pNetwork, int game);

  void SetTimeSync(bool enabled) { m_bTimeSync = enabled; }
  void SetWeatherSync(bool enabled) { m_bWeatherSync = enabled; }
  int GetGame() const { return m_iGame; }
  // The configured game, once the configuration has been read.
  void SetGame(int game) { m_iGame = game; }

  // Per frame: advances the clock by the frame time and the timer by the milliseconds the
  // performance clock measured for the frame, then sends what is due.
  void Process(double deltaSeconds, std::uint64_t frameMilliseconds);

  // Script setters; the clock ones mark the clock for the next frame.
  void SetHour(int value);
  void SetMinute(int value);
  void SetSecond(double value);
  void SetMinuteDurationAndSync(double seconds);
  void SetWeather(std::uint8_t weather, bool forced);
  void SetSSVBridgeEnabled(bool enabled);
  bool IsSSVBridgeEnabled() const { return m_ullBridgeState != 0; }

  // One packet to one client.
  void SyncClock(CNetMachine* pClient);
  void SyncMinuteDuration(CNetMachine* pClient);
  void SyncWeather(CNetMachine* pClient, bool forced);
  void SyncTimer(CNetMachine* pClient);
  void SyncSSVBridge(CNetMachine* pClient);
  // What a joining client gets, in order: minute duration, clock, forced weather, timer, bridge.
  void SyncAll(CNetMachine* pClient);

  // Packet bodies.
  void WriteClock(Corvel3D::Packet& packet) const;
  void WriteWeather(Corvel3D::Packet& packet, bool forced) const;
  void WriteTimer(Corvel3D::Packet& packet) const;
  void WriteBridge(Corvel3D::Packet& packet) const;
  void WriteMinuteDuration(Corvel3D::Packet& packet) const;

  std::uint8_t m_ucWeather = 0;
  bool m_bWeatherForced = false;
  bool m_bWeatherChanged = false;
  bool m_bClockChanged = false;
  std::uint64_t m_ullGameTimer = 0;
  std::uint64_t m_ullBridgeState = 1;
  double m_dTimeSinceTimerSync = 0.0;

private:
  IWorldNetwork* m_pNetwork;
  int m_iGame;
  bool m_bTimeSync = true;
  bool m_bWeatherSync = true;
};
