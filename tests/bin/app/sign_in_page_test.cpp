// A sign-in whose browser did not open: the window holds the pairing page
// its job sent, says so on the card and in the status line, offers "Copy sign-in link" in place of
// the disabled "Signing in…", copies exactly that page through the frame on
// a click, and forgets the page when its pairing ends.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "bin/app/handlers.h"
#include "bin/app/job_control.h"
#include "bin/app/local_unlink.h"
#include "jobs/threads.h"
#include "store/device_link.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

using test::closing;

const std::string kPage = "http://127.0.0.1:8085/pair/pair-0123456789";
const std::string kNote = "Sign in with Quorvex in the browser…";

class SignInPageTest : public test::WindowTest {
protected:
    SignInPageTest() {
        app_.version_ok = true;
        app_.last_update_check = clock_->now();  // no automatic check due
    }
    // Sign in clicked; the job's note and its page arrive.
    void browser_did_not_open() {
        start_sign_in(app_);
        send_from(THREAD_SIGN_IN, status_note(kNote));
        send_from(THREAD_SIGN_IN, SignInPage{kPage});
        frame();
    }
    PrimaryButton primary() const { return primary_button(card_values(app_), app_); }
    bool offers_copy() const { return primary().action == PrimaryAction::CopySignInLink; }
};

TEST_F(SignInPageTest, TheCardSaysSoAndTheButtonCopiesExactlyThePage) {
    start_sign_in(app_);
    frame();
    EXPECT_EQ(card_status_line(card_values(app_), app_), "Opening sign-in…") << "while the browser opens";
    EXPECT_EQ(primary().label, "Signing in…");

    send_from(THREAD_SIGN_IN, status_note(kNote));
    send_from(THREAD_SIGN_IN, SignInPage{kPage});
    frame();
    EXPECT_TRUE(app_.busy) << "the pairing goes on waiting";
    EXPECT_EQ(card_status_line(card_values(app_), app_), "The browser did not open — copy the sign-in link.");
    EXPECT_EQ(app_.status_text, "The browser did not open — copy the sign-in link.")
        << "the status line no longer sends the user to the browser";
    EXPECT_EQ(home_status_line(app_), "The browser did not open — copy the sign-in link.");
    const PrimaryButton b = primary();
    EXPECT_EQ(b.kind, PrimaryKind::Accent);
    EXPECT_EQ(b.label, "Copy sign-in link");
    EXPECT_EQ(b.hover, "Copy the sign-in page's address to open it in a browser");
    EXPECT_TRUE(b.enabled) << "while the sign-in keeps the worker busy";
    EXPECT_FALSE(b.amber);
    EXPECT_FALSE(frame_.copied_text()) << "nothing on the clipboard before the click";

    frame_.next_frame();
    primary_button_clicked(app_, b, &frame_);
    EXPECT_EQ(frame_.copied_text(), kPage);
    EXPECT_EQ(app_.status_text, "Sign-in link copied — paste it into a browser");
    EXPECT_EQ(jobs_->count(THREAD_SIGN_IN), 1u) << "no second sign-in";
    EXPECT_TRUE(log_.has("sign-in link copied to clipboard"));
    for (const std::string& line : log_.lines()) {
        EXPECT_EQ(line.find("pair-0123456789"), std::string::npos) << line;
    }

    // Without a frame there is nowhere to copy to: nothing happens.
    app_.status_text = kNote;
    primary_button_clicked(app_, b);
    EXPECT_EQ(app_.status_text, kNote);
}

TEST_F(SignInPageTest, ThePageGoesWhenItsPairingEnds) {
    const struct Case {
        const char* what;
        std::function<void()> end;
    } cases[] = {
        {"timed out",
         [this] {
             send_from(THREAD_SIGN_IN, closing("Sign-in timed out — click Sign in again",
                                                 "Sign-in timed out — click Sign in again"));
         }},
        {"the watchdog freed the worker, then the pairing ended",
         [this] {
             after(75s);
             EXPECT_FALSE(app_.busy);
             EXPECT_TRUE(offers_copy()) << "the pairing still waits after the watchdog";
             send_from(THREAD_SIGN_IN, closing("Sign-in timed out — click Sign in again",
                                                 "Sign-in timed out — click Sign in again"));
         }},
        {"a new sign-in started", [this] { send(JobStarted{"sign-in", {}}); }},
        {"unlinked", [this] { unlink_this_pc_clicked(app_); }},
        {"signed in (last: the PC stays linked)",
         [this] {
             link_pc();
             send_from(THREAD_SIGN_IN, closing("Signed in as Ann", "Ready"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jobs_->clear();
        app_.release_busy();
        browser_did_not_open();
        ASSERT_TRUE(offers_copy());
        c.end();
        frame();
        EXPECT_FALSE(app_.sign_in_link) << "the page is forgotten";
        EXPECT_FALSE(offers_copy());
        EXPECT_NE(card_status_line(card_values(app_), app_), std::string(SIGN_IN_BROWSER_FAILED));
        frame_.next_frame();
        copy_sign_in_link_clicked(app_, frame_);
        EXPECT_FALSE(frame_.copied_text()) << "nothing left to copy";
    }
}

TEST_F(SignInPageTest, OtherReportsAndStalePagesLeaveItAlone) {
    browser_did_not_open();
    // The closing report of another job, and the profile job's report.
    send(closing("Could not create invite", "Could not create invite"), JobTag{999, 0, 0});
    send(plain_report(std::string(REPORT_PROFILE_DONE)));
    send_from(THREAD_SIGN_IN, status_note(kNote));
    frame();
    EXPECT_EQ(app_.sign_in_link, kPage);

    // A page from a sign-in started before an unlink is not taken.
    send_from(THREAD_SIGN_IN, closing("Sign-in timed out — click Sign in again"));
    frame();
    start_sign_in(app_);
    const JobTag before_unlink = tag_of(THREAD_SIGN_IN);
    advance_link_generation();
    send(SignInPage{kPage}, before_unlink);
    frame();
    EXPECT_FALSE(app_.sign_in_link);
}

}  // namespace
}  // namespace vorna
