#pragma once

#include "platform/ui/EPlatformError.h"

#include <QString>
#include <exception>

/// Runs @p body and hands the message of an error it raises to @p onError: the error convention of
/// Tessling's routines (each catches its own errors and records or shows them). Errors of the project's
/// exception class and of the standard library are caught; the routine's caller then goes on.
/// @return true when @p body ended without an error
template <typename OnError, typename Body> bool guarded(OnError&& onError, Body&& body)
{
    try {
        body();
        return true;
    } catch (const EPlatformError& e) {
        onError(e.message());
    } catch (const std::exception& e) {
        onError(QString::fromUtf8(e.what()));
    }
    return false;
}
