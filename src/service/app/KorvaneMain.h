#pragma once

class TFrmKorvane;

/// Korvane's main routine and its single-instance test.
namespace KorvaneMain
{

/// @return true when a Korvane already runs in this desktop session: its main form, found by the title,
///         answers WM_QXPRINT 1 with 2.
bool IsRunning();

/// Runs the message loop of @p form until Korvane quits; returns at once when a quit came before it started.
/// @return the loop's exit code
int RunMessageLoop(const TFrmKorvane& form);

/// Runs Korvane: creates the modules, ends at once and silently when another Korvane runs, otherwise
/// creates the hidden main form and runs the message loop until Korvane quits; then frees the modules and
/// the main form in that order.
/// @return the program's exit code
int Run(int argc, char** argv);

} // namespace KorvaneMain
