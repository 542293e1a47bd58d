// The sign-in pairing on "vorna-sign-in": opens a pairing at the service,
// opens its page in the browser, polls until the user confirmed it, stores
// the device link and completes the account's name and avatar.
//
// Threads: runs on its own detached job thread with owned inputs and
// reports only through its sender. Nothing of the pairing (its token, the
// device secret) reaches a log line or a report; its page's address goes
// to the window alone, when no browser opened it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "jobs/job_msg.h"

namespace vorna {

// The pause before each status poll and the pairing deadline, counted from
// just after the browser was opened.
struct SignInTiming {
    std::chrono::milliseconds poll_pause{2000};
    std::chrono::milliseconds deadline{180000};
    // The clock the deadline is read on: the steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// Sends at most one status note, then SignInPage when the browser did not
// open, and then exactly one closing JobReport.
void run_sign_in(JobSender sender, std::string base);

// The same with other timings (tests).
void run_sign_in(JobSender sender, std::string base, const SignInTiming& timing);

}  // namespace vorna
