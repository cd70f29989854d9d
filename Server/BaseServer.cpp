#include "Server/BaseServer.h"

#include "Server/Console.h"

#include "Engine/CorvelContext.h"
#include "LuaScripting/CLuaScripting.h"
#include "Scripting/ResourceCommands.h"
#include "Scripting/ResourceManager.h"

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

// The resource manager: the scripting layer, events, timers, key binds and the other script
// services, working on the server's command table.
void CBaseServer::CreateResourceManager()
{
	m_pResourceMgr = std::make_unique<CServerResourceMgr>(Corvel3D::GetContext(), &m_CommandHandlers);
}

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

void CBaseServer::CreateEventTypes()
{
	struct tEventType
	{
		const char* m_pszName;
		const char* m_pszDescription;
		int32_t m_iArguments;
		bool m_bCancellable;
	};
	static constexpr tEventType s_rgTypes[] = {
		{"OnPlayerConnect", "Called when a player is attempting to connect", 1, true},
		{"OnPlayerJoin", "Called when a player has connected and is joining", 1, false},
		{"OnPlayerJoined", "Called when the player has joined the game", 1, false},
		{"OnPlayerQuit", "Called when a player disconnects", 2, false},
		{"OnPlayerChat", "Called when a player chats", 2, true},
		{"OnPlayerCommand", "Called when a player types a command", 3, true},
		{"OnProcess", "Called every process", 1, false},
		{"OnServerStart", "Called when the server finished the start sequence", 0, false},
	};
	CEventHandlers& events = m_pResourceMgr->GetEventHandlers();
	for (const tEventType& type : s_rgTypes)
		events.CreateEventType(type.m_pszName, type.m_pszDescription, type.m_iArguments, type.m_bCancellable);
}

void CBaseServer::RegisterConsoleCommands()
{
	// "say", "start", "stop", "stopall", "restart", "refresh" and "dumpdoc" join these with
	// chat, the resource manager and the documentation dump.
	for (const char* name : {"quit", "exit"})
		m_CommandHandlers.AddCommandHandler(std::make_unique<CExitCommandHandler>(m_bQuit, m_QuitSignal), name);
	RegisterResourceCommands(m_CommandHandlers, *m_pResourceMgr);

	m_CommandHandlers.SetUnhandledCommandHandler(
		std::make_unique<CUnhandledCommandHandler2>([this]() -> const CNetMachine* { return m_pConsoleClient; }));
}

// httpGet, message, messageClient, messageAllExcept and the server namespace are registered here once reflection exists.
void CBaseServer::RegisterScriptFunctions() {}

// The Lua, JavaScript and Squirrel hosts are added here, in that order; an engine that does not
// start is left out.
void CBaseServer::AddScriptHosts()
{
	Corvel3D::CLuaScripting::Start(&m_pResourceMgr->GetScripting());
}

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

void CBaseServer::StartConfiguredResources()
{
	Corvel3D::Context* pContext = Corvel3D::GetContext();
	pContext->Log("Starting resources...");
	int iStarted = 0;
	int iFailed = 0;
	for (const std::string& name : m_ResourcesToStart)
	{
		Corvel3D::Strong<CResource> pResource = m_pResourceMgr->FindResourceByName(name);
		if (!pResource)
		{
			pContext->LogError("Error loading resource %s: resource not found!", name.c_str());
			++iFailed;
		}
		else if (!pResource->Start())
		{
			pContext->LogError("Error loading resource %s!", name.c_str());
			++iFailed;
		}
		else
			++iStarted;
	}
	const int iNamed = static_cast<int>(m_ResourcesToStart.size());
	pContext->LogMessage(iFailed == 0 ? Corvel3D::LOGTYPE_INFO : Corvel3D::LOGTYPE_WARN, "%i/%i Resources loaded, %i failed", iStarted, iNamed, iFailed);
	ClearResourcesToStart();
}

void CBaseServer::FireServerStart()
{
	if (CEventType* pType = m_pResourceMgr->GetEventHandlers().GetEventType("OnServerStart"))
		pType->Trigger(Corvel3D::CArgumentArray());
}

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
