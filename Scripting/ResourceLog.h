#pragma once

// Log lines of the resource services go to the process context (when there is one).

#include "Engine/CorvelContext.h"

#include <cstdarg>

inline void ResourceLog(Corvel3D::eLogType type, const char* pszFormat, ...) CORVEL_PRINTF(2, 3);

inline void ResourceLog(Corvel3D::eLogType type, const char* pszFormat, ...)
{
	Corvel3D::Context* pContext = Corvel3D::GetContext();
	if (pContext == nullptr)
		return;
	va_list args;
	va_start(args, pszFormat);
	pContext->LogMessageV(type, pszFormat, args);
	va_end(args);
}
