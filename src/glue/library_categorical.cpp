// The library's categorical.cpp, built into TarvokExt.so with its exported
// routines hidden (frame/tarvok.h): the extension calls them directly but
// does not export them beside its registration routine.
#define TARVOK_EXT_BUILD
#include "../objects/categorical.cpp"
