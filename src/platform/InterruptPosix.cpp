#include "platform/Interrupt.h"

#include <signal.h>

#include <initializer_list>

namespace morvelin {

namespace {

// Written by the handler only; lock-free, so reading it from the run's thread is safe.
volatile sig_atomic_t g_signal = 0;

void NoteSignal(int signal_number) { g_signal = signal_number; }

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a read or a question on the terminal goes on as if nothing came, so that
  // nothing in the run sees an EINTR it would take for a failure. SA_RESETHAND: the second
  // signal takes the default way out.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (const int signal_number : {SIGINT, SIGTERM})
    (void)::sigaction(signal_number, &action, nullptr);
}

int InterruptSignal() { return g_signal; }

std::string_view InterruptSignalName(int signal_number) {
  return signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "";
}

}  // namespace morvelin
