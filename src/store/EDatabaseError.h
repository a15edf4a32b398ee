#pragma once

#include "platform/ui/EPlatformError.h"

/// A database operation failed: the connection is missing, a statement did not compile or did not run.
/// The message is SQLite's error text (with the file name for open failures).
class EDatabaseError : public EPlatformError
{
public:
    using EPlatformError::EPlatformError;
};
