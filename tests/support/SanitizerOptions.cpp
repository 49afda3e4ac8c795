// Options the sanitizers read at start-up when a program is built with them
// (the sanitizer lane and the fuzz targets); inert in other builds. They travel
// with the program, so a test run by hand behaves as it does under ctest: an
// undefined-behaviour report fails the run like an address error, and the
// project's suppression files are applied.

#ifndef VANTOR_SANITIZER_DIR
#error "VANTOR_SANITIZER_DIR names the folder of the suppression files"
#endif

extern "C"
{
    const char* __ubsan_default_options()
    {
        return "halt_on_error=1:print_stacktrace=1:suppressions=" VANTOR_SANITIZER_DIR "/ubsan.supp";
    }

    const char* __lsan_default_options()
    {
        return "suppressions=" VANTOR_SANITIZER_DIR "/lsan.supp";
    }
}
