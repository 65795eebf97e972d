#pragma once

namespace morvelin {

class RunHost;

// The frame of a run: the notebook is disabled from Begin on, and however the run ends it is
// enabled again and RunPhase::kFinished and "Операция завершена... " follow, before an error
// that ended the run is reported.
//
// The normal way out is Finish, where a host that fails throws out of the run as anything
// else would. A frame that began and is destroyed without Finish is being left by an
// exception: the destructor takes the same steps, each whatever the one before did, and
// swallows what the host throws, since the error on its way out is the one to report.
class RunFrame {
 public:
  explicit RunFrame(RunHost& host) : host_(host) {}
  RunFrame(const RunFrame&) = delete;
  RunFrame& operator=(const RunFrame&) = delete;
  ~RunFrame();

  // Disables the notebook. A frame that never began ends without a step.
  void Begin();
  // Requires: Begin was called, Finish was not.
  void Finish();

 private:
  RunHost& host_;
  bool open_ = false;
};

}  // namespace morvelin
