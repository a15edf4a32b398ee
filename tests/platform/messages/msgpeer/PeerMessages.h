#pragma once

#include "platform/messages/WindowMessages.h"

// Messages the test peer understands (sent to it unless noted).
namespace PeerMsg
{
inline constexpr WinMsg::UINT Add = 0x401; // answers wParam + lParam
inline constexpr WinMsg::UINT Block = 0x402; // waits for a line on stdin without serving anything, answers 1
inline constexpr WinMsg::UINT AskBack = 0x403; // sends Add(lParam, 1) to window wParam, answers its result + 1000
inline constexpr WinMsg::UINT Quit = 0x404; // ends the peer, answers 7
inline constexpr WinMsg::UINT SendLater =
    0x405; // posted: sends Add(lParam, 0) to window wParam, prints "SENT <result>"
inline constexpr WinMsg::UINT CopyBack = 0x406; // sends copy data "from peer" with dwData lParam to window wParam
inline constexpr quintptr EchoCopy = 1; // copy data with this dwData is sent back (dwData 0) to its sender
} // namespace PeerMsg
