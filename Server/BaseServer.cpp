#include "Server/BaseServer.h"

#include "Server/Console.h"

#include "Engine/CorvelContext.h"

#include <algorithm>

CBaseServer* g_pServer = nullptr;

CBaseServer::CBaseServer() : m_InputQueue(FinaliseInputEvent)
{
	CreateTransport();
	CreateResourceManager();
	CreateRemoteConsole();
	CreateServerListing();
	CreateQuerySnapshot();
	CreateHTTPFileServer();
	CreateClientTable();
	CreateEventTypes();
	RegisterConsoleCommands();
	RegisterScriptFunctions();
	AddScriptHosts();
	m_CommandHandlers.SetServerSide(true);
}

CBaseServer::~CBaseServer()
{
	if (g_pServer == this)
		g_pServer = nullptr;
	StopInputThread();
	m_InputQueue.Clear();
}

// The transport (CENetSystem) is created and published here once the network layer exists.
void CBaseServer::CreateTransport() {}

// The resource manager (which will own the command table, timers and key binds) is created here once it exists.
void CBaseServer::CreateResourceManager() {}

// The remote console server object is created here once the remote console exists.
void CBaseServer::CreateRemoteConsole() {}

// The server-listing announcer is created here once it exists.
void CBaseServer::CreateServerListing() {}

// The query snapshot block is created here once the query protocol exists.
void CBaseServer::CreateQuerySnapshot() {}

// The HTTP file server object is created here once the web connections exist.
void CBaseServer::CreateHTTPFileServer() {}

// The 256-slot client table is created here once net machines exist.
void CBaseServer::CreateClientTable() {}

// The eight server event types ("OnPlayerConnect" ... "OnServerStart") are created here once events exist.
void CBaseServer::CreateEventTypes() {}

void CBaseServer::RegisterConsoleCommands()
{
	// "say", "start", "stop", "stopall", "restart", "refresh" and "dumpdoc" join these with
	// chat, the resource manager and the documentation dump.
	for (const char* name : {"quit", "exit"})
		m_CommandHandlers.AddCommandHandler(std::make_unique<CExitCommandHandler>(m_bQuit, m_QuitSignal), name);

	m_CommandHandlers.SetUnhandledCommandHandler(
		std::make_unique<CUnhandledCommandHandler2>([this]() -> const CNetMachine* { return m_pConsoleClient; }));
}

// httpGet, message, messageClient, messageAllExcept and the server namespace are registered here once reflection exists.
void CBaseServer::RegisterScriptFunctions() {}

// The Lua, JavaScript and Squirrel hosts are added here, in that order, once the scripting layer exists.
void CBaseServer::AddScriptHosts() {}

void CBaseServer::RequestQuit()
{
	m_bQuit = true;
	m_QuitSignal.Signal();
}

bool CBaseServer::IsQuitRequested()
{
	return m_bQuit || m_QuitSignal.Test();
}

void CBaseServer::SetRule(std::string_view name, std::string_view value)
{
	const auto it = std::find_if(m_Rules.begin(), m_Rules.end(), [&](const tServerRule& rule) { return rule.m_Name == name; });
	if (it != m_Rules.end())
		it->m_Value.assign(value);
	else
		m_Rules.push_back({std::string(name), std::string(value)});
}

const std::string* CBaseServer::GetRule(std::string_view name) const
{
	const auto it = std::find_if(m_Rules.begin(), m_Rules.end(), [&](const tServerRule& rule) { return rule.m_Name == name; });
	return it != m_Rules.end() ? &it->m_Value : nullptr;
}

void CBaseServer::OnProcess(const FrameTimeInfo*) {}

// The UDP host, the query intercept, compression, the network thread and the "now listening"
// message arrive with the transport; until then the server opens no game port.
bool CBaseServer::StartGameListener()
{
	return true;
}

bool CBaseServer::StartRemoteConsole()
{
	if (!m_Settings.m_bRCon)
		return true;
	// The remote console listener is bound here once the remote console exists.
	return true;
}

bool CBaseServer::StartHTTPServer()
{
	if (!m_Settings.m_bHTTPServer)
		return true;
	// The HTTP file server is bound and its "HttpMgr" thread started here once web connections exist.
	return true;
}

// The console client (index 255, "Console", administrator and console flags) is made here once net machines exist.
void CBaseServer::CreateConsoleClient() {}

// The configured resources are started here, with their summary line, once the resource manager exists.
void CBaseServer::StartConfiguredResources()
{
	ClearResourcesToStart();
}

// "OnServerStart" is fired here once events exist.
void CBaseServer::FireServerStart() {}

ZIDARovodo::ZIDARovodo() = default;

ZIDARovodo::~ZIDARovodo() = default;

bool ZIDARovodo::ParseConfig(const CServerConfiguration& config)
{
	if (!CBaseServer::ParseConfig(config))
		return false;
	// The game keys are read here once the game settings exist.
	return true;
}

void ZIDARovodo::OnProcess(const FrameTimeInfo* pFrameTimeInfo)
{
	CBaseServer::OnProcess(pFrameTimeInfo);
	// The world advances, clock and weather are synchronised and "OnProcess" fires here once the world and events exist.
}
