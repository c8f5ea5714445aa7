// Only in the program of the browser engine's tests: the engine's own prebuilt code frees some
// objects through a base of another size; that is no fault of ours, and the sanitizer would stop
// the program on it.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
