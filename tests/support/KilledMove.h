#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Steps.h"
#include "support/StepListeners.h"

namespace morvelin::test {

// Moves source to target in a forked child that is killed at the first pass of step, and
// leaves the files as the kill left them. False when the child could not be started or ended
// otherwise (the move never reached the step).
inline bool MoveKilledAtStep(Step step, const std::string& source, const std::string& target) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const KillAtStep kill(step, 1);
    (void)MoveFileNoReplace(source, target);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace morvelin::test
