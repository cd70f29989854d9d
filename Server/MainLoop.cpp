#include "Server/BaseServer.h"

#include "Engine/CorvelContext.h"
#include "Scripting/ResourceManager.h"

namespace
{
	constexpr unsigned FRAME_SLEEP_MS = 5;
}

void CBaseServer::InitialiseFrameTiming()
{
	Corvel3D::OS::Initialise();
	m_FrameTimeInfo = FrameTimeInfo{};
	m_FrameTimer.Initialise(Corvel3D::OS::GetPerformanceFrequency(), Corvel3D::OS::GetPerformanceCounter());
}

void CBaseServer::MainLoop()
{
	while (ProcessFrame())
		Corvel3D::OS::Sleep(FRAME_SLEEP_MS);
}

bool CBaseServer::ProcessFrame()
{
	{
		Corvel3D::CAutoLock lock(m_ServerLock);

		m_FrameTimer.Advance(Corvel3D::OS::GetPerformanceCounter(), m_FrameTimeInfo);
		const double dDelta = m_FrameTimeInfo.m_dDelta;

		ProcessScriptTimers(dDelta);
		ProcessHTTPRequests();
		ProcessRemoteConsole();

		// A quit asked for by anything above takes effect in this frame; one asked for by the
		// network or game processing below takes effect at the next frame.
		if (m_bQuit || m_QuitSignal.Test())
			return false;

		PumpNetwork();
		if (m_Settings.m_bServerBrowser)
			ProcessServerListing(dDelta);
		StreamElements();
		if (m_Settings.m_SyncMethod == SYNC_METHOD_INTERVAL)
			SendElementSync();
		AssignSyncers();
		OnProcess(&m_FrameTimeInfo);
		UpdateQuerySnapshot();
	}

	// Console lines run without the server lock.
	ProcessConsoleInput();
	return true;
}

// Script timers: every live timer gains the frame time.
void CBaseServer::ProcessScriptTimers(double dDelta)
{
	m_pResourceMgr->GetTimers().Process(dDelta);
}

// Outgoing HTTP requests are advanced and completed here once the HTTP manager exists.
void CBaseServer::ProcessHTTPRequests() {}

// Remote console connections are processed here once the remote console exists.
void CBaseServer::ProcessRemoteConsole() {}

// The transport receives and dispatches pending datagrams and events here once it exists.
void CBaseServer::PumpNetwork() {}

// The server-listing connection state machine (connect, retry after 5 s or 30 s, report loss) runs here once the announcer exists.
void CBaseServer::ProcessServerListing(double) {}

// Elements are created for and deleted from each joined client by distance here once the element manager exists.
void CBaseServer::StreamElements() {}

// Element synchronisation is sent to each joined client here once the element manager exists.
void CBaseServer::SendElementSync() {}

// Elements that need a syncer get the first client they exist for here once the element manager exists.
void CBaseServer::AssignSyncers() {}

// The snapshot that queries are answered from is refreshed here once the query protocol exists.
void CBaseServer::UpdateQuerySnapshot() {}
