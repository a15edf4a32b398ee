#pragma once

#include "platform/ui/EPlatformError.h"

/// A text could not be converted to a number, e.g. "'$4G' is not a valid integer value".
class EConvertError : public EPlatformError
{
public:
    using EPlatformError::EPlatformError;
};
