// A library that takes PLINTH_HOG_BYTES of static TLS when it is loaded: what a host's other
// late-loaded libraries may have left of the loader's reserve.
__attribute__((tls_model("initial-exec"))) thread_local char t_hog[PLINTH_HOG_BYTES];

extern "C" __attribute__((visibility("default"))) char* hogBlock() {
    return t_hog;
}
