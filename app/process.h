#pragma once

/// Hides the console window the program was started with, where the platform
/// gives the program one (Windows); does nothing elsewhere.
void hideConsole();

/// Ends the process at once with every window: a termination request to
/// itself, a forced kill when that did not end it within a second, and in any
/// case an immediate exit with status 1, without running exit handlers.
[[noreturn]] void kill_current_process();
