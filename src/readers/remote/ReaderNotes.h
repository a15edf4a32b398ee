#pragma once

#include <QString>

/// Where a running call is: the reader module tells Korvane which library it enters, so that a crash or a
/// hang names it. Inert unless a listener is installed (the reader module installs one).
namespace ReaderNotes
{

using Listener = void (*)(const QString& stem);

/// Installs the listener; nullptr removes it. Not thread-safe: install before the first call.
void setListener(Listener listener);
/// Tells the listener that the running call enters library @p stem.
void enter(const QString& stem);

} // namespace ReaderNotes
