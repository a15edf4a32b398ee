#pragma once

class TFrmKorvane;

/// Korvane's main routine and its single-instance test.
namespace KorvaneMain
{

/// @return true when a Korvane already runs in this desktop session: its main form, found by the title,
///         answers WM_QXPRINT 1 with 2.
bool IsRunning();

/// Asks the running Korvane to show its window (WM_QXPRINT 3) when this desktop has no tray, so that a second
/// start is the way to reach the window there; with a tray it does nothing.
void ShowRunningWhenNoTray();

/// Runs the message loop of @p form until Korvane quits; returns at once when a quit came before it started.
/// @return the loop's exit code
int RunMessageLoop(const TFrmKorvane& form);

/// Runs Korvane: creates the modules, ends at once and silently when another Korvane runs (showing its window
/// when there is no tray), otherwise
/// creates the hidden main form and runs the message loop until Korvane quits; then frees the modules and
/// the main form in that order.
/// @return the program's exit code
int Run(int argc, char** argv);

} // namespace KorvaneMain
