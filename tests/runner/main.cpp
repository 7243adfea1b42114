// zib-auto-pick: runs the checks of the two check programs beside it against a zib.
#include "platform/interruption.h"
#include "platform/program.h"
#include "platform/self_path.h"
#include "runner.h"

int main(int argc, char** argv) {
  platform::remember_argv0(argc > 0 ? argv[0] : "");
  platform::handle_interruptions();
  // A second interruption kills the checks still running at once, rather than the runner alone:
  // what they left would outlive it otherwise.
  platform::hold_repeated_interruptions();
  platform::write_standard_streams_as_bytes();
  platform::guard_this_process();
  int status = 0;
  {
    // An interruption is passed on to the checks running; their working folder goes once they
    // have ended, then the runner ends by the same signal.
    const platform::InterruptibleScope interruptible;
    try {
      status = runner::run(platform::program_arguments(argc, argv), ZIB_AUTO_PICK_VERSION);
    } catch (const platform::Interrupted&) {
      status = 1;
    }
  }
  platform::end_by_pending_interruption();
  return status;
}
