#include "platform/Steps.h"

#include <atomic>

namespace morvelin {

namespace {

// Read on every step, set only by tests: one relaxed load is all a step costs.
std::atomic<StepListener*> g_listener{nullptr};

}  // namespace

void SetStepListener(StepListener* listener) { g_listener.store(listener); }

void PassStep(Step step, std::string_view path) {
  StepListener* const listener = g_listener.load(std::memory_order_acquire);
  if (listener != nullptr) listener->Reached(step, path);
}

}  // namespace morvelin
