#include "Server/World.h"

#include "Server/GameConfig.h"

#include "Engine/CorvelContext.h"
#include "Network/NetTypes.h"
#include "Network/Packet.h"

#include <algorithm>
#include <cmath>

using Corvel3D::CBinaryWriter;
using Corvel3D::Packet;

namespace {
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if ((value % divisor != 0) && ((value < 0) != (divisor < 0)))
    --quotient;
  return quotient;
}

std::int64_t FloorMod(std::int64_t value, std::int64_t divisor) { return value - FloorDiv(value, divisor) * divisor; }
}  // namespace

void CGameClock::AddMinutes(std::int64_t minutes) {
  const std::int64_t total = m_ucMinute + minutes;
  m_ucMinute = static_cast<std::uint8_t>(FloorMod(total, 60));
  const std::int64_t hours = m_ucHour + FloorDiv(total, 60);
  m_ucHour = static_cast<std::uint8_t>(FloorMod(hours, 24));
  m_iDay = static_cast<std::int32_t>(m_iDay + FloorDiv(hours, 24));
}

void CGameClock::Process(double deltaSeconds) {
  const double fDeltaTime = deltaSeconds;
  if (!CORVEL_ASSERT(fDeltaTime >= 0.0))
    return;
  // A zero or broken duration would make the fraction infinite: the clock stands still.
  if (!(m_dMinuteDuration > 0.0) || !std::isfinite(m_dMinuteDuration))
    return;
  // A tiny duration (a script may set any) would make the minute count too large for an
  // integer; a frame never advances the clock by more than a bounded number of minutes.
  constexpr double MAX_MINUTES_PER_FRAME = 1.0e9;
  const double minutes = std::min(deltaSeconds / m_dMinuteDuration, MAX_MINUTES_PER_FRAME);
  m_dMinuteFraction += minutes * 1000.0;
  const double whole = std::floor(m_dMinuteFraction / 1000.0);
  m_dMinuteFraction = std::fmod(m_dMinuteFraction, 1000.0);
  AddMinutes(static_cast<std::int64_t>(whole));
}

void CGameClock::SetHour(int value) {
  m_ucHour = static_cast<std::uint8_t>(FloorMod(value, 24));
  m_iDay = static_cast<std::int32_t>(m_iDay + FloorDiv(value, 24));
}

void CGameClock::SetMinute(int value) {
  m_ucMinute = 0;
  AddMinutes(value);
}

void CGameClock::SetSecond(double value) {
  const double scaled = value / 60.0 * 1000.0;
  if (!std::isfinite(scaled) || std::fabs(scaled) > 9.0e15)
    return;
  const std::int64_t thousandths = static_cast<std::int64_t>(scaled);
  m_dMinuteFraction = static_cast<double>(FloorMod(thousandths, 1000));
  AddMinutes(FloorDiv(thousandths, 1000));
}

CWorld::CWorld(IWorldNetwork* pNetwork, int game) : m_pNetwork(pNetwork), m_iGame(game) {
  m_dMinuteDuration = GetDefaultMinuteDuration(game);
}

void CWorld::Process(double deltaSeconds, std::uint64_t frameMilliseconds) {
  CGameClock::Process(deltaSeconds);
  m_ullGameTimer += frameMilliseconds;

  m_dTimeSinceTimerSync += deltaSeconds > 0.0 ? deltaSeconds : 0.0;
  if (m_dTimeSinceTimerSync > TIMER_SYNC_INTERVAL) {
    Packet timer(Corvel3D::NETMSG_TIMER);
    WriteTimer(timer);
    if (m_pNetwork != nullptr)
      m_pNetwork->SendToGameClients(&timer, m_iGame);
    m_bClockChanged = true;
    m_bWeatherChanged = true;
    m_dTimeSinceTimerSync = 0.0;
  }
  if (m_bClockChanged && m_bTimeSync && m_pNetwork != nullptr) {
    Packet clock(Corvel3D::NETMSG_CLOCK);
    WriteClock(clock);
    m_pNetwork->SendToGameClients(&clock, m_iGame);
  }
  if (m_bWeatherChanged && m_bWeatherSync && m_pNetwork != nullptr) {
    Packet weather(Corvel3D::NETMSG_WEATHER);
    WriteWeather(weather, m_bWeatherForced);
    m_pNetwork->SendToGameClients(&weather, m_iGame);
  }
  m_bClockChanged = false;
  m_bWeatherChanged = false;
}

void CWorld::SetHour(int value) {
  CGameClock::SetHour(value);
  m_bClockChanged = true;
}

void CWorld::SetMinute(int value) {
  CGameClock::SetMinute(value);
  m_bClockChanged = true;
}

void CWorld::SetSecond(double value) {
  CGameClock::SetSecond(value);
  m_bClockChanged = true;
}

void CWorld::SetMinuteDurationAndSync(double seconds) {
  m_dMinuteDuration = seconds;
  if (m_pNetwork == nullptr)
    return;
  Packet packet(Corvel3D::NETMSG_MINUTE_DURATION);
  WriteMinuteDuration(packet);
  m_pNetwork->SendToGameClients(&packet, m_iGame);
}

void CWorld::SetWeather(std::uint8_t weather, bool forced) {
  m_ucWeather = weather;
  m_bWeatherForced = forced;
  m_bWeatherChanged = true;
}

void CWorld::SetSSVBridgeEnabled(bool enabled) {
  m_ullBridgeState = enabled ? (m_ullGameTimer != 0 ? m_ullGameTimer : 1) : 0;
  if (m_pNetwork == nullptr)
    return;
  Packet packet(Corvel3D::NETMSG_BRIDGE_STATE);
  WriteBridge(packet);
  m_pNetwork->SendToGameClients(&packet, GAME_GTA_III);
}

void CWorld::WriteClock(Packet& packet) const {
  CBinaryWriter writer(&packet);
  writer.WriteUInt8(m_ucHour);
  writer.WriteUInt8(m_ucMinute);
  writer.WriteUInt16(static_cast<std::uint16_t>(m_dMinuteFraction));
}

void CWorld::WriteWeather(Packet& packet, bool forced) const {
  CBinaryWriter writer(&packet);
  writer.WriteUInt8(forced ? 1 : 0);
  writer.WriteUInt8(m_ucWeather);
}

void CWorld::WriteTimer(Packet& packet) const { CBinaryWriter(&packet).WriteUInt64(m_ullGameTimer); }

void CWorld::WriteBridge(Packet& packet) const { CBinaryWriter(&packet).WriteUInt64(m_ullBridgeState); }

void CWorld::WriteMinuteDuration(Packet& packet) const {
  const double milliseconds = m_dMinuteDuration * 1000.0;
  const bool representable = std::isfinite(milliseconds) && milliseconds > -2147483648.0 && milliseconds < 2147483648.0;
  CBinaryWriter(&packet).WriteInt32(representable ? static_cast<std::int32_t>(milliseconds) : 0);
}

void CWorld::SyncClock(CNetMachine* pClient) {
  Packet packet(Corvel3D::NETMSG_CLOCK);
  WriteClock(packet);
  m_pNetwork->SendToClient(pClient, &packet);
}

void CWorld::SyncMinuteDuration(CNetMachine* pClient) {
  Packet packet(Corvel3D::NETMSG_MINUTE_DURATION);
  WriteMinuteDuration(packet);
  m_pNetwork->SendToClient(pClient, &packet);
}

void CWorld::SyncWeather(CNetMachine* pClient, bool forced) {
  Packet packet(Corvel3D::NETMSG_WEATHER);
  WriteWeather(packet, forced);
  m_pNetwork->SendToClient(pClient, &packet);
}

void CWorld::SyncTimer(CNetMachine* pClient) {
  Packet packet(Corvel3D::NETMSG_TIMER);
  WriteTimer(packet);
  m_pNetwork->SendToClient(pClient, &packet);
}

void CWorld::SyncSSVBridge(CNetMachine* pClient) {
  Packet packet(Corvel3D::NETMSG_BRIDGE_STATE);
  WriteBridge(packet);
  m_pNetwork->SendToClient(pClient, &packet);
}

void CWorld::SyncAll(CNetMachine* pClient) {
  if (m_pNetwork == nullptr)
    return;
  SyncMinuteDuration(pClient);
  SyncClock(pClient);
  SyncWeather(pClient, true);
  SyncTimer(pClient);
  if (m_iGame == GAME_GTA_III)
    SyncSSVBridge(pClient);
}
