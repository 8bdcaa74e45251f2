/*
 * Empties the cookies, then frees the state only if its pool has already stopped.
 */
#include "app/exit_routine.h"

#include <mutex>

namespace qv {

bool ReleaseProgramState(std::unique_ptr<ProgramState>& state) {
  if (!state) return true;
  {
    // Scoped so the mutex is unlocked before reset() destroys it.
    std::lock_guard lock(state->siteCookiesLock);
    Text().swap(state->siteCookies);
  }
  if (state->publishPool.GetState() == WorkerPool::kStopped) {
    state.reset();
    return true;
  }
  state->publishPool.Stop(2);
  return false;
}

}  // namespace qv
