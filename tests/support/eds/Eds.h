#pragma once
// The Evolution Data Server client headers, safe to include after Qt's: GLib names a struct
// member "signals", which Qt defines as a keyword macro (the precompiled headers bring it in
// first).
#pragma push_macro("signals")
#undef signals
#include <libebook/libebook.h>
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>
#pragma pop_macro("signals")
