#pragma once

#include "readers/remote/ReaderCall.h"

#include <QString>

/// Runs reader calls on the vendor libraries of this process: in the reader module, and in-process for
/// measurements. Every failure becomes a result; nothing is thrown.
namespace ReaderOps
{

/// Runs @p call: membership-card calls under TQxOneCard::lock(), the others one at a time per kind.
/// @return the values, or the exception's text
ReaderResult run(const ReaderCall& call);

/// @return the stem of the library @p call works with first ("dcrf32", "SynIDCardAPI", "SRIDreadcard",
///         "OSVersion"); a call that moves on to another library says so through ReaderNotes (ReaderNotes.h).
QString library(const ReaderCall& call);

} // namespace ReaderOps
