// The relay that carries the caller's reporter to the threads of one call: the calling
// thread's warnings and notes pass at once, those of other threads wait for the relay's
// end and then come in the order they were made, warnings as warnings and notes as notes.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/reporter.hpp"
#include "../support/text_reporter.hpp"

namespace darvolune {
namespace {

TEST(ReporterRelay, OtherThreadsMessagesWaitForItsEndInTheirOrder) {
    TextReporter caller;
    {
        ReporterRelay relay(&caller);
        relay.note("first, from the caller");
        std::thread other([&] {
            relay.warning("a warning from a worker");
            relay.note("a note from a worker");
        });
        other.join();
        relay.warning("second, from the caller");
        EXPECT_EQ(caller.text(),
                  "darvolune: first, from the caller\n"
                  "darvolune: warning: second, from the caller\n");
    }
    EXPECT_EQ(caller.text(),
              "darvolune: first, from the caller\n"
              "darvolune: warning: second, from the caller\n"
              "darvolune: warning: a warning from a worker\n"
              "darvolune: a note from a worker\n");
}

TEST(ReporterRelay, WithoutACallersReporterNothingIsKept) {
    ReporterRelay relay(nullptr);
    std::thread other([&] { relay.note("dropped"); });
    other.join();
    relay.warning("dropped too");
    EXPECT_FALSE(relay.cancelled());
}

}  // namespace
}  // namespace darvolune
