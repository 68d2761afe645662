// Process stops and the host's flush hook.
#include "stop/process_stop.h"

#include <cstdio>
#include <cstdlib>


namespace {
eam_flush_hook_t flush_hook = nullptr;

void flush_streams() {
    std::fflush(stdout);
    std::fflush(stderr);
}
}  // namespace

void eam_flush_host_output() {
    // The host's buffered output was written before ours, so it goes first.
    // The hook runs once at most: a failing flush must not loop.
    eam_flush_hook_t hook = flush_hook;
    flush_hook = nullptr;
    if (hook != nullptr) hook();
}

extern "C" void eam_set_flush_hook(eam_flush_hook_t hook) { flush_hook = hook; }

void eam_terminate(int status) {
    eam_flush_host_output();
    flush_streams();
    std::exit(status);
}

void eam_fatal_error(int status, const char* message) {
    eam_flush_host_output();
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    eam_terminate(status);
}

void eam_stop_invalid(const char* who, const char* message) {
    char line[320];
    std::snprintf(line, sizeof line, "eam: %s: invalid configuration: %s", who, message);
    eam_fatal_error(eam_exit_invalid, line);
}
