/*
 * Keeps one process-wide listener and passes each library-entry report to it; with none installed,
 * enter does nothing.
 */
#include "readers/remote/ReaderNotes.h"

namespace
{
ReaderNotes::Listener s_listener = nullptr;
} // namespace

namespace ReaderNotes
{

void setListener(Listener listener)
{
    s_listener = listener;
}

void enter(const QString& stem)
{
    if (s_listener) {
        s_listener(stem);
    }
}

} // namespace ReaderNotes
