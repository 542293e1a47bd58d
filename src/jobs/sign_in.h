// The sign-in pairing on "vorna-sign-in": opens a pairing at the service,
// opens its page in the browser, polls until the user confirmed it, stores
// the device link and completes the account's name and avatar.
#pragma once

#include <string>

#include "jobs/job_msg.h"

namespace vorna {

// Sends at most one status note and then exactly one closing JobReport.
void run_sign_in(JobSender sender, std::string base);

}  // namespace vorna
