// For the latency harnesses: the control program velkrin itself, configured for F5 and a program,
// running on the harness's desktop until the object goes. Its hook is the one that the presses
// travel through.
#pragma once

#include "desktop_fixture.h"

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

namespace pm::bench {

class Velkrin {
public:
    Velkrin(pm::test::Desktop& desktop, const std::string& program)
        : desktop_(desktop),
          process_(std::make_unique<pm::test::TestProcess>(std::vector<std::string>{PM_BENCH_VELKRIN, "F5", program}))
    {
        ready_ = desktop_.Pmctl({"wait", "Generic Hook", "--timeout", "10"}).status == 0 &&
                 desktop_.Pmctl({"hooks"}).out.rfind("VELKRINP\tGENERICHOOKPROC\t", 0) == 0;
        if (!ready_)
            std::fprintf(stderr, "velkrin did not show its window with its hook installed\n");
    }
    ~Velkrin()
    {
        process_->Kill(SIGTERM);
        process_->Wait();
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return process_->pid(); }

private:
    pm::test::Desktop& desktop_;
    std::unique_ptr<pm::test::TestProcess> process_;
    bool ready_ = false;
};

} // namespace pm::bench
