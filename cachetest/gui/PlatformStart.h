// The toolkit's start on a display. When no platform it tries can start, the toolkit aborts with
// advice to reinstall; the program instead ends with one line naming the cause and what was given.
#pragma once

namespace kx {

// Called before the application object is made: the toolkit's messages are held from here on,
// and a platform that cannot start ends the program with "<aProgram>: <cause>" and exit status 1.
// aArgc and aArgv are the program's, before the toolkit takes its options from them.
void BeginPlatformStart(const char* aProgram, int aArgc, char** aArgv);

// Called once the application object exists: the held messages go out as the toolkit would have
// printed them, and so does every later one. The C library's numbers go back to the C locale,
// which the application object had set from the environment.
void EndPlatformStart();

} // namespace kx
