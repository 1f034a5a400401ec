// AddressSanitizer's defaults for the programs that open the store over and over.

#ifdef __SANITIZE_ADDRESS__
// Every opening of the store derives its key in 64 000 rounds that each allocate, and with
// AddressSanitizer's default 256 MB quarantine each of them lands on fresh pages: opening took
// several times longer than the rest of a round. A smaller quarantine still catches a use of
// anything freed recently.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif
